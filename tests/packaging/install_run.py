#!/usr/bin/python3
"""Installs the packages korvane and korvane-desktop into a throwaway root, runs the installed
KVService as its unit runs it (user korvane, the unit's groups, capability and umask) through one
cycle against a loopback listener, runs the installed KVMonitor under Xvfb as a desktop user in
group korvane, then removes and purges the packages.

usage: install_run.py DEB_DIR
"""
import glob
import json
import os
import pwd
import grp
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checklist import Checklist  # noqa: E402

HOME = "/var/lib/korvane"
SLOTS = "/run/korvane"
UNIT = "/lib/systemd/system/QRL_Korvane.service"
BOARD_USER = "kvboardviewer"
check = Checklist()


def unit_settings(path):
    """The [Service] keys of the installed unit; repeated keys are joined by blanks."""
    settings = {}
    section = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                settings[key] = (settings[key] + " " + value) if key in settings else value
    return settings


def as_unit(unit, argv):
    """argv as systemd would start it for the unit: its user, groups, ambient capabilities and
    no-new-privileges (setpriv), with the unit's umask and a clean environment."""
    user, group = unit["User"], unit["Group"]
    groups = ",".join([group] + unit.get("SupplementaryGroups", "").split())
    caps = ",".join("+" + c.lower().removeprefix("cap_") for c in unit.get("AmbientCapabilities", "").split())
    command = ["setpriv", f"--reuid={user}", f"--regid={group}", f"--groups={groups}"]
    if caps:
        command += [f"--inh-caps={caps}", f"--ambient-caps={caps}"]
    if unit.get("NoNewPrivileges") == "yes":
        command.append("--no-new-privs")
    return command + argv


def as_member(user, argv):
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups"] + argv


def unit_environment(user):
    entry = pwd.getpwnam(user)
    return {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
            "HOME": entry.pw_dir, "USER": user, "LOGNAME": user, "SHELL": entry.pw_shell}


def sql(argv_prefix, statement, params=()):
    """Runs one statement on the installed database through argv_prefix (a user); its rows or None."""
    code = ("import json, sqlite3, sys\n"
            f"db = sqlite3.connect({HOME + '/Korvane.mdb'!r}, timeout=5)\n"
            "rows = db.execute(sys.argv[1], json.loads(sys.argv[2])).fetchall()\n"
            "db.commit()\n"
            "print(json.dumps(rows))\n")
    done = subprocess.run(argv_prefix + ["/usr/bin/python3", "-c", code, statement, json.dumps(list(params))],
                          capture_output=True, text=True, timeout=30, env=unit_environment("root"))
    return json.loads(done.stdout) if done.returncode == 0 else None


def dpkg(*args):
    done = subprocess.run(["dpkg"] + list(args), capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return done.returncode, done.stdout + done.stderr


def newer_release(debs, work):
    """Copies of the packages one Debian revision up (-1 to -2, the desktop's dependency too)."""
    os.makedirs(work)
    newer = []
    for deb in debs:
        tree = os.path.join(work, os.path.basename(deb) + ".d")
        subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
        control = os.path.join(tree, "DEBIAN", "control")
        text = open(control).read()
        version = next(l.split(": ", 1)[1] for l in text.splitlines() if l.startswith("Version: "))
        upgraded = version.rsplit("-", 1)[0] + "-2"
        text = text.replace(f"Version: {version}", f"Version: {upgraded}").replace(f"(= {version})", f"(= {upgraded})")
        open(control, "w").write(text)
        target = os.path.join(work, os.path.basename(deb).replace(f"_{version}_", f"_{upgraded}_"))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, target], check=True, capture_output=True)
        newer.append(target)
    return newer


def mode_owner(path):
    st = os.stat(path)
    return stat.S_IMODE(st.st_mode), pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name


class Listener:
    """A TCP server on loopback that counts the connections it accepts."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()


def wait_until(predicate, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def green_pixels(png):
    """Pixels of the board's success colour 00BB00 in a screenshot."""
    done = subprocess.run(["convert", png, "-alpha", "off", "-fill", "black", "+opaque", "#00BB00",
                           "-fill", "white", "-opaque", "#00BB00", "-format", "%[fx:round(mean*w*h)]", "info:"],
                          capture_output=True, text=True, timeout=60)
    return int(done.stdout or 0)


def run_board(unit):
    """KVMonitor of a desktop user in group korvane under Xvfb; the picture it shows."""
    # Its place on the screen, as the administrator sets it up once for every board of this computer.
    subprocess.run(as_unit(unit, ["sh", "-c", f"printf '[Monitor Window]\\nH=400\\nW=700\\n' >> {HOME}/Korvane.ini"]),
                   check=True)
    subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", "-G", "korvane", BOARD_USER], check=True)
    work = "/tmp/kv-board"
    os.makedirs(work, mode=0o700)
    shutil.chown(work, BOARD_USER, BOARD_USER)
    # The desktop session takes a picture of the screen every half second until told to stop.
    picture, stop = f"{work}/board.png", f"{work}/stop"
    script = f"""
set -e
. {os.path.join(HERE, '..', 'support', 'xserver.sh')}
pids=()
trap 'kill "${{pids[@]}}" 2>/dev/null || true' EXIT
start_xserver {work} 1024x700x24
KVMonitor > {work}/board.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool search --name 'Korvane Monitor' >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 60); do
  [ -e {stop} ] && break
  sleep 0.5
  import -window root png:{picture}.new && mv {picture}.new {picture}
done
"""
    env = unit_environment(BOARD_USER)
    env.update(HOME=work, XDG_RUNTIME_DIR=work, QT_QPA_PLATFORM="xcb")
    session = subprocess.Popen(as_member(BOARD_USER, ["bash", "-c", script]), env=env, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # The board asks the service and draws from the database: green cells once it has.
    green = wait_until(lambda: os.path.exists(picture) and green_pixels(picture), 40, step=0.5)
    open(stop, "w").close()
    output, _ = session.communicate(timeout=60)
    log = open(f"{work}/board.log").read() if os.path.exists(f"{work}/board.log") else ""
    return session.returncode, green or 0, picture, output + log


def main(deb_dir):
    debs = sorted(glob.glob(os.path.join(deb_dir, "korvane*.deb")))
    check(len(debs) == 2, f"two packages to install: {[os.path.basename(d) for d in debs]}")
    if len(debs) != 2:
        return check.verdict()

    status, output = dpkg("-i", *debs)
    check(status == 0, "dpkg -i installs both packages" + ("" if status == 0 else ":\n" + output))
    if status != 0:
        return check.verdict()

    # The account, the home and the slot directory.
    user = pwd.getpwnam("korvane")
    check(user.pw_dir == HOME and user.pw_shell == "/usr/sbin/nologin" and user.pw_uid < 1000,
          f"system user korvane with home {HOME} and no login: {user}")
    check(grp.getgrgid(user.pw_gid).gr_name == "korvane", "its primary group is korvane")
    check(mode_owner(HOME) == (0o2770, "korvane", "korvane"), f"{HOME} is 2770 korvane:korvane: {mode_owner(HOME)}")
    check(mode_owner(HOME + "/.ssh") == (0o700, "korvane", "korvane"), "its .ssh is 0700 korvane")
    check(os.path.isdir(SLOTS) and mode_owner(SLOTS) == (0o770, "korvane", "korvane"),
          f"{SLOTS} is 0770 korvane:korvane" + (f": {mode_owner(SLOTS)}" if os.path.isdir(SLOTS) else ", missing"))
    check(os.path.islink("/etc/systemd/system/multi-user.target.wants/QRL_Korvane.service"),
          "the unit is enabled for multi-user.target")
    for program in ("KVService", "kvctl", "Korvane", "KVMonitor", "KVTray"):
        check(os.path.realpath(f"/usr/bin/{program}") == f"/usr/lib/korvane/{program}",
              f"/usr/bin/{program} leads to /usr/lib/korvane/{program}")
    check(os.path.isfile("/usr/lib/korvane/Korvane.html"), "the guide lies beside the programs")

    unit = unit_settings(UNIT)
    check(unit.get("User") == "korvane" and unit.get("ExecStart", "").startswith("/usr/bin/KVService"),
          f"the unit runs /usr/bin/KVService as korvane: {unit.get('User')} {unit.get('ExecStart')}")

    listener = Listener()
    log_path = "/tmp/kvservice.log"
    umask = int(unit.get("UMask", "0022"), 8)
    service = subprocess.Popen(as_unit(unit, unit["ExecStart"].split()), env=unit_environment("korvane"),
                               stdout=subprocess.DEVNULL, stderr=open(log_path, "w"),
                               preexec_fn=lambda: os.umask(umask))
    try:
        started = wait_until(lambda: os.path.exists(SLOTS + "/kvcore") and sql(as_unit(unit, []), "SELECT COUNT(*) FROM Monitors"), 30)
        log = open(log_path).read()
        check(bool(started), "the service made its database and its slot" + ("" if started else ":\n" + log))
        check(f"home {HOME}," in log and f"slots in {SLOTS}," in log,
              f"without settings it found the home {HOME} and the slots {SLOTS}: {log.splitlines()[:1]}")
        check(os.path.isfile(HOME + "/Korvane.ini"), "it wrote its INI file into the home")
        if not started:
            return check.verdict()
        db_mode = mode_owner(HOME + "/Korvane.mdb")
        check(db_mode[1:] == ("korvane", "korvane") and not db_mode[0] & 0o007,
              f"the database belongs to korvane and is closed to others: {oct(db_mode[0])} {db_mode[1:]}")

        # One monitor, on the loopback listener; a desktop user of group korvane asks for a cycle.
        added = sql(as_unit(unit, []),
                    "INSERT INTO Groups (GroupName, Description) VALUES ('Web', 'Front')") is not None
        added = added and sql(as_unit(unit, []),
                              "INSERT INTO Monitors (Monitor, Server, Port, ServiceType, MonitorCount, StatusIcon,"
                              " LastIcon, ErrorCount, ErrorCountLeft, GroupUID, FriendlyName) VALUES"
                              " (-1, '127.0.0.1', ?, 0, 0, 0, 0, 0, 0, (SELECT MAX(UID) FROM Groups), 'web front')",
                              (listener.port,)) is not None
        check(added, "a group and a monitor added as the service's user")
        subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", "-G", "korvane", "kvoperator"], check=True)
        ran = subprocess.run(as_member("kvoperator", ["kvctl", "run"]), env=unit_environment("root"), timeout=20)
        check(ran.returncode == 0, "kvctl run by a member of korvane was handed over")
        state = wait_until(lambda: (sql(as_unit(unit, []), "SELECT StatusIcon, LastStatus FROM Monitors") or [[0]])[0][0] == 1
                           and sql(as_unit(unit, []), "SELECT StatusIcon, LastStatus FROM Monitors"), 30)
        check(listener.accepted >= 1, f"the check connected to the loopback listener ({listener.accepted} times)")
        check(bool(state), f"the cycle marked the monitor up: {state or sql(as_unit(unit, []), 'SELECT StatusIcon, LastStatus FROM Monitors')}")

        status, green, picture, output = run_board(unit)
        check(status == 0 and green > 0,
              f"KVMonitor of a member of korvane drew the monitor green from the same database ({green} pixels)"
              + ("" if green else ":\n" + output))
        if os.path.exists(picture) and os.environ.get("KV_PACKAGING_SHOTS"):
            shutil.copy(picture, os.path.join(os.environ["KV_PACKAGING_SHOTS"], "installed-board.png"))
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
    check(service.returncode == 0, f"the service stopped on SIGTERM with status 0: {service.returncode}")

    # An upgrade keeps the data, remove keeps it, a reinstall finds it, purge removes it after saying so.
    ini_before = open(HOME + "/Korvane.ini").read()
    status, output = dpkg("-i", *newer_release(debs, "/tmp/newer"))
    kept = sql(as_unit(unit, []), "SELECT FriendlyName FROM Monitors")
    check(status == 0 and kept == [["web front"]], f"an upgrade keeps the database: {kept}"
          + ("" if status == 0 else ":\n" + output))
    check(open(HOME + "/Korvane.ini").read() == ini_before, "an upgrade keeps the INI file as it was")
    check(mode_owner(HOME) == (0o2770, "korvane", "korvane"), f"and the home as it was: {mode_owner(HOME)}")
    status, output = dpkg("--remove", "korvane-desktop", "korvane")
    check(status == 0 and os.path.isfile(HOME + "/Korvane.mdb") and os.path.isfile(HOME + "/Korvane.ini"),
          "remove keeps the database and the INI file")
    check(f"stay in {HOME}" in output, f"remove says where the data stays: {output.strip().splitlines()[-1:]}")
    check(not os.path.exists("/usr/bin/KVService"), "remove takes the programs away")
    status, output = dpkg("-i", *debs)
    kept = sql(as_unit(unit, []), "SELECT FriendlyName FROM Monitors")
    check(status == 0 and kept == [["web front"]], f"installed again, the monitor is still there: {kept}")
    status, output = dpkg("--purge", "korvane-desktop", "korvane")
    check(status == 0 and not os.path.exists(HOME), f"purge removes {HOME}")
    check(f"removing {HOME}" in output, f"purge says what it removes: {[l for l in output.splitlines() if 'korvane:' in l]}")
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
