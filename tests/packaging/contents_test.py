#!/usr/bin/python3
"""The two packages built by cpack: what they hold (dpkg-deb -c) and their control fields (-f).

usage: contents_test.py DEB_DIR VERSION
"""
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checklist import Checklist  # noqa: E402

check = Checklist()

# Path in the package, and its kind: f file (mode), l link (target), d directory.
CONTENTS = {
    "korvane": [
        ("./usr/lib/korvane/KVService", "f", "-rwxr-xr-x"),
        ("./usr/lib/korvane/kvctl", "f", "-rwxr-xr-x"),
        ("./usr/bin/KVService", "l", "../lib/korvane/KVService"),
        ("./usr/bin/kvctl", "l", "../lib/korvane/kvctl"),
        ("./lib/systemd/system/QRL_Korvane.service", "f", "-rw-r--r--"),
        ("./usr/share/polkit-1/rules.d/korvane.rules", "f", "-rw-r--r--"),
        ("./usr/lib/tmpfiles.d/korvane.conf", "f", "-rw-r--r--"),
        ("./usr/share/man/man8/KVService.8.gz", "f", "-rw-r--r--"),
        ("./usr/share/man/man1/kvctl.1.gz", "f", "-rw-r--r--"),
        ("./usr/share/bash-completion/completions/kvctl", "f", "-rw-r--r--"),
        ("./usr/share/korvane/Korvane.html", "f", "-rw-r--r--"),
        ("./usr/lib/korvane/Korvane.html", "l", "../../share/korvane/Korvane.html"),
        ("./usr/share/doc/korvane/copyright", "f", "-rw-r--r--"),
        ("./usr/share/doc/korvane/changelog.Debian.gz", "f", "-rw-r--r--"),
    ],
    "korvane-desktop": [
        ("./usr/lib/korvane/Korvane", "f", "-rwxr-xr-x"),
        ("./usr/lib/korvane/KVMonitor", "f", "-rwxr-xr-x"),
        ("./usr/lib/korvane/KVTray", "f", "-rwxr-xr-x"),
        ("./usr/bin/Korvane", "l", "../lib/korvane/Korvane"),
        ("./usr/bin/KVMonitor", "l", "../lib/korvane/KVMonitor"),
        ("./usr/bin/KVTray", "l", "../lib/korvane/KVTray"),
        ("./usr/share/applications/korvane.desktop", "f", "-rw-r--r--"),
        ("./usr/share/applications/kvmonitor.desktop", "f", "-rw-r--r--"),
        ("./usr/share/applications/kvtray.desktop", "f", "-rw-r--r--"),
        ("./usr/share/icons/hicolor/scalable/apps/korvane.svg", "f", "-rw-r--r--"),
        ("./usr/share/icons/hicolor/scalable/apps/kvmonitor.svg", "f", "-rw-r--r--"),
        ("./usr/share/icons/hicolor/scalable/apps/kvtray.svg", "f", "-rw-r--r--"),
        ("./usr/share/man/man1/Korvane.1.gz", "f", "-rw-r--r--"),
        ("./usr/share/man/man1/KVMonitor.1.gz", "f", "-rw-r--r--"),
        ("./usr/share/man/man1/KVTray.1.gz", "f", "-rw-r--r--"),
        ("./usr/share/doc/korvane-desktop/copyright", "f", "-rw-r--r--"),
    ],
}

# Programs that must not land in a package: each belongs to the other one.
ELSEWHERE = {"korvane": ["Korvane", "KVMonitor", "KVTray"], "korvane-desktop": ["KVService", "kvctl"]}


def listing(deb):
    """path -> (kind, mode or link target, owner)."""
    entries = {}
    for line in subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout.splitlines():
        perms, owner, _size, _date, _time, rest = line.split(None, 5)
        if perms.startswith("l"):
            path, target = rest.split(" -> ")
            entries[path] = ("l", target, owner)
        else:
            entries[rest.rstrip("/")] = ("d" if perms.startswith("d") else "f", perms, owner)
    return entries


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout.strip()


def main(deb_dir, version):
    for package, expected in CONTENTS.items():
        found = glob.glob(os.path.join(deb_dir, f"{package}_*.deb"))
        check(len(found) == 1, f"one package {package}: {found}")
        if len(found) != 1:
            continue
        deb = found[0]
        entries = listing(deb)
        for path, kind, detail in expected:
            got = entries.get(path)
            check(got is not None and got[:2] == (kind, detail), f"{package} holds {path} as {kind} {detail}: {got}")
        owners = {owner for _kind, _detail, owner in entries.values()}
        check(owners == {"root/root"}, f"{package}: every entry belongs to root: {owners}")
        for program in ELSEWHERE[package]:
            check(f"./usr/lib/korvane/{program}" not in entries, f"{package} leaves {program} to the other package")

        check(field(deb, "Package") == package, f"{package}: Package field")
        check(field(deb, "Version") == f"{version}-1", f"{package}: Version {field(deb, 'Version')} is {version}-1")
        check(field(deb, "Architecture") == subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                           text=True).stdout.strip(), f"{package}: Architecture")
        check(bool(field(deb, "Maintainer")) and bool(field(deb, "Description")), f"{package}: Maintainer, Description")
        depends = [d.strip() for d in re.split(r",", field(deb, "Depends"))]
        names = {re.split(r"[ (]", d)[0] for d in depends}
        # Found from the binaries by dpkg-shlibdeps, with versions.
        for library in ("libqt6core6", "libc6", "libstdc++6"):
            check(any(d.startswith(library + " (>=") for d in depends), f"{package} depends on {library} with a version: {depends}")
        check("libqt6sql6-sqlite" in names, f"{package} depends on the SQLite driver of Qt")
        if package == "korvane":
            for library in ("libcurl4", "libssh-4", "libsystemd0"):
                check(library in names, f"korvane depends on {library}")
            check("adduser" in names, "korvane depends on adduser (its postinst makes the account)")
            control = subprocess.run(f"dpkg-deb --ctrl-tarfile {deb} | tar -tv", shell=True, capture_output=True,
                                     text=True, check=True).stdout.splitlines()
            for script in ("postinst", "prerm", "postrm"):
                modes = [line.split()[0] for line in control if line.endswith("./" + script)]
                check(modes == ["-rwxr-xr-x"], f"korvane carries an executable {script}: {modes}")
        else:
            check(f"korvane (= {version}-1)" in depends, f"korvane-desktop depends on this very korvane: {depends}")
            check("libqt6widgets6" in names, "korvane-desktop depends on libqt6widgets6")
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
