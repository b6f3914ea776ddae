#!/usr/bin/python3
"""A board and a service on two computers: two network namespaces joined by a veth pair.

Computer KVHOSTA (10.213.9.1) runs the board, computer KVHOSTB (10.213.9.2) runs KVService.
Names resolve through /etc/netns/<ns>/hosts; nothing leaves the two namespaces. The board
reads the service's database file (both namespaces share the file system). Needs root.

usage: board_between_computers.py PATH/TO/kv_board_peer PATH/TO/KVService PATH/TO/kv_slot_peer
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BOARD, SERVICE, SLOT_PEER = (os.path.abspath(p) for p in sys.argv[1:4])
TAG = f"kvb{os.getpid()}"
NS_A, NS_B = f"{TAG}a", f"{TAG}b"
ADDR_A, ADDR_B = "10.213.9.1", "10.213.9.2"
HOSTS = f"127.0.0.1 localhost\n{ADDR_A} kvhosta\n{ADDR_B} kvhostb\n"

failures = []


def run(*args):
    subprocess.run(args, check=True)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def set_up():
    for ns in (NS_A, NS_B):
        os.makedirs(f"/etc/netns/{ns}", exist_ok=True)
        with open(f"/etc/netns/{ns}/hosts", "w") as f:
            f.write(HOSTS)
        run("ip", "netns", "add", ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")
    run("ip", "link", "add", f"{TAG}va", "netns", NS_A, "type", "veth", "peer", "name", f"{TAG}vb", "netns", NS_B)
    for ns, dev, addr in ((NS_A, f"{TAG}va", ADDR_A), (NS_B, f"{TAG}vb", ADDR_B)):
        run("ip", "-n", ns, "addr", "add", f"{addr}/24", "broadcast", "+", "dev", dev)
        run("ip", "-n", ns, "link", "set", dev, "up")


def tear_down():
    for ns in (NS_A, NS_B):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)


def computer(root, name, ini):
    env = dict(os.environ)
    env["KORVANE_HOME"] = os.path.join(root, "home")
    env["KORVANE_RUNTIME_DIR"] = os.path.join(root, "run")
    env["KORVANE_COMPUTERNAME"] = name
    env["QT_QPA_PLATFORM"] = "offscreen"
    os.makedirs(env["KORVANE_HOME"], exist_ok=True)
    with open(os.path.join(env["KORVANE_HOME"], "Korvane.ini"), "w") as f:
        f.write(ini)
    return env


class Board:
    """kv_board_peer inside a namespace; its report lines are collected."""

    def __init__(self, ns, env):
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, BOARD], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.address = None
        ready = self.wait_for(lambda l: l.startswith("READY ") or l.startswith("ERROR"), 10)
        if not ready or not ready.startswith("READY "):
            raise RuntimeError(f"board in {ns} did not start: {ready!r}")
        self.address = ready[len("READY "):]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, match, seconds):
        """The first report line (seen before or arriving within seconds) that matches."""
        for line in self.seen:
            if match(line):
                return line
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            self.seen.append(line)
            if match(line):
                return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_service(env):
    proc = subprocess.Popen(["ip", "netns", "exec", NS_B, SERVICE, "--foreground"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(env["KORVANE_RUNTIME_DIR"], "kvcore")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not os.path.exists(socket):
        time.sleep(0.05)
    if not os.path.exists(socket):
        raise RuntimeError("KVService did not open KVCORE")
    return proc


def stop_service(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def seed_database(path):
    """Two groups: one server with two monitors, and two servers with one each. The
    service keeps them paused, so no check reaches out."""
    import sqlite3
    db = sqlite3.connect(path)
    db.execute("DELETE FROM Settings")
    db.execute("INSERT INTO Settings (ALLPAUSED) VALUES (-1)")
    db.execute("INSERT INTO Groups (GroupName, Description) VALUES ('Web', 'Front')")
    db.execute("INSERT INTO Groups (GroupName, Description) VALUES ('Mail', 'Back')")
    rows = [(1, "web1", "HTTP", 1), (1, "web1", "HTTPS", 2), (2, "mx1", "SMTP", 3), (2, "mx2", "IMAP", 1)]
    db.executemany("INSERT INTO Monitors (GroupUID, Monitor, Server, FriendlyName, StatusIcon) VALUES (?, -1, ?, ?, ?)",
                   rows)
    db.commit()
    db.close()


def main():
    if os.geteuid() != 0:
        print("FAIL this test creates network namespaces and must run as root")
        return 1
    root = tempfile.mkdtemp(prefix="kv-board-")
    boards, service = [], None
    try:
        set_up()
        env_b = computer(os.path.join(root, "b"), "KVHOSTB", "[Service]\nVerbose=0\n")
        database = os.path.join(env_b["KORVANE_HOME"], "Korvane.mdb")

        # The service creates the database; the monitors are added while it is stopped.
        service = start_service(env_b)
        stop_service(service)
        seed_database(database)
        service = start_service(env_b)

        def board_ini(server):
            return (f"[Monitor]\nKorvane Server={server}\nMDBFile={database}\n"
                    "[Monitor Window]\nH=300\nW=600\n[Monitor Alert]\nPopFail=1\n")

        env_a = computer(os.path.join(root, "a"), "KVHOSTA", board_ini("KVHOSTB"))
        board = Board(NS_A, env_a)
        boards.append(board)
        check(board.address == "KVHOSTA\\Monitor1", f"the board's address is KVHOSTA\\Monitor1: {board.address}")
        got = board.wait_for(lambda l: l == "PANEL 0  Connected to: KVHOSTB", 15)
        check(got is not None, "the board named the service's computer after registering by name")
        page = board.wait_for(lambda l: l.startswith("PAGE 2 "), 5)
        check(page == "PAGE 2 4", f"the board drew the service's database: {page}")

        # Over the network the board takes only its own codes.
        subprocess.run(["ip", "netns", "exec", NS_B, SLOT_PEER, "send", "KVHOSTA", "Monitor1", "17", "stray"],
                       env=env_b, timeout=20)
        subprocess.run(["ip", "netns", "exec", NS_B, SLOT_PEER, "send", "KVHOSTA", "Monitor1", "338", "started"],
                       env=env_b, timeout=20)
        got = board.wait_for(lambda l: l == "MSG 338", 5)
        check(got is not None, "a 338 from KVHOSTB reached the board")
        check("MSG 17" not in board.seen, "a 17 from KVHOSTB was dropped")

        # Service stops: the board hears about it from the other computer.
        stop_service(service)
        got = board.wait_for(lambda l: l == "PANEL 1  Service Stopped", 10)
        check(got is not None, "the board showed that the service on KVHOSTB stopped")
        board.stop()

        # "*": the registration is broadcast on the board's network and the first service answers.
        service = start_service(env_b)
        env_a = computer(os.path.join(root, "a"), "KVHOSTA", board_ini("*"))
        board = Board(NS_A, env_a)
        boards.append(board)
        got = board.wait_for(lambda l: l == "PANEL 0  Connected to: KVHOSTB", 15)
        check(got is not None, "with \"*\" the board found the service on KVHOSTB")
        page = board.wait_for(lambda l: l.startswith("PAGE 2 "), 5)
        check(page == "PAGE 2 4", f"and drew its database: {page}")
        check(not any(l.startswith("POPUP") for l in board.seen), "no failure popup on the way")
    finally:
        for b in boards:
            b.stop()
        if service is not None:
            stop_service(service)
        tear_down()
        shutil.rmtree(root, ignore_errors=True)
    print("FAILED" if failures else "PASSED", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
