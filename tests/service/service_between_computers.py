#!/usr/bin/python3
"""KVService on KVHOSTB, boards on KVHOSTA: registration over UDP, by name and by "*".

Forged registrations from KVHOSTA name other computers; the service answers KVHOSTA alone,
with a cookie and nothing else until the cookie comes back.

usage: service_between_computers.py KVService kvctl kv_slot_peer
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checklist import Checklist  # noqa: E402
from netns import TwoComputers  # noqa: E402
from processlines import ProcessLines  # noqa: E402

SERVICE, KVCTL, SLOT_PEER = (os.path.abspath(p) for p in sys.argv[1:4])
SLOTWIRE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "slotwire.py")
NET = TwoComputers(f"kvs{os.getpid()}", subnet=9)
check = Checklist()


def fields_of(argv, env):
    """A process whose stdout lines are collected as tab-separated fields."""
    return ProcessLines(argv, env, parse=lambda line: line.split("\t"))


def seed(home):
    """A database with one monitor that fails: a closed port on KVHOSTB's loopback."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    with open(os.path.join(home, "Korvane.ini"), "w") as f:
        f.write(f"[Database]\nMDBFile={home}/Korvane.mdb\n")
    return port


def main():
    if os.geteuid() != 0:
        print("FAIL this test creates network namespaces and must run as root")
        return 1
    root = tempfile.mkdtemp(prefix="kv-svc-")
    procs = []
    try:
        NET.set_up()
        env_a = NET.environment(os.path.join(root, "a"), "KVHOSTA")
        env_b = NET.environment(os.path.join(root, "b"), "KVHOSTB")
        port = seed(env_b["KORVANE_HOME"])

        # The service creates its database; the test adds a monitor and a short settings row.
        service = subprocess.Popen(NET.command(NET.ns_b, SERVICE, "--foreground"), env=env_b,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(service)
        db = None
        for _ in range(200):
            try:
                db = sqlite3.connect(os.path.join(env_b["KORVANE_HOME"], "Korvane.mdb"))
                db.execute("SELECT UID FROM Monitors")
                if os.path.exists(os.path.join(env_b["KORVANE_RUNTIME_DIR"], "kvcore")):
                    break
            except sqlite3.Error:
                pass
            time.sleep(0.05)
        db.execute("INSERT INTO Monitors (Monitor, Server, Port, ServiceType, MonitorCount, StatusIcon, LastIcon,"
                   " ErrorCount, ErrorCountLeft, GroupUID, FriendlyName) VALUES (-1, '127.0.0.1', ?, 0, 0, 0, 0, 0, 0, 4,"
                   " 'web front')", (port,))
        db.commit()
        db.close()

        board = fields_of(NET.command(NET.ns_a, KVCTL, "listen", "board", "--server", "kvhostb"), env_a)
        procs.append(board)
        got = board.wait_for(lambda f: f[0] == "32", 10)
        check(got is not None and got[3] == "KVHOSTB", f"board on KVHOSTA registered by name and got 32: {got}")

        run = subprocess.run(NET.command(NET.ns_b, KVCTL, "run"), env=env_b, timeout=10)
        check(run.returncode == 0, "run-now sent on KVHOSTB")
        popup = board.wait_for(lambda f: f[0] == "34", 10)
        check(popup is not None and popup[1:4] == ["3", "web front", "Connection went down!"],
              f"board on KVHOSTA got the popup of the failure: {popup}")
        cell = board.wait_for(lambda f: f[0] == "33", 10)
        check(cell is not None and cell[1:3] == ["3", "4"], f"board on KVHOSTA got the cell update: {cell}")

        # Forged registrations from KVHOSTA naming this computer's loopback and "*": the
        # service sends only to KVHOSTA's own address, never on KVHOSTB or as a broadcast.
        listeners = {}
        for ns, env in ((NET.ns_a, env_a), (NET.ns_b, env_b)):
            listeners[ns] = ProcessLines(NET.command(ns, SLOT_PEER, "listen", "Monitor5", "Monitor6"), env,
                                         stdin=True)
            procs.append(listeners[ns])
            check(listeners[ns].next_line(10) == "READY", f"listener in {ns} started")
        for address in ("127.0.0.1\\Monitor5", "*\\Monitor6"):
            subprocess.run(NET.command(NET.ns_a, "/usr/bin/python3", SLOTWIRE, NET.addr_a, NET.addr_b, "7137",
                                       "17", "0", "", address), check=True, timeout=20)
        listeners[NET.ns_a].gather(2)
        heard_a = sorted(line.split(" ")[1] for line in listeners[NET.ns_a].seen[1:] if line.split(" ")[2] == "35")
        check(heard_a == ["Monitor5", "Monitor6"], f"the forger's own address got the cookies: {heard_a}")
        others = [line for line in listeners[NET.ns_a].seen[1:] if line.split(" ")[2] != "35"]
        check(others == [], f"nothing but the cookies went to slots that never echoed them: {others}")
        listeners[NET.ns_b].gather(0.5)
        check(listeners[NET.ns_b].seen[1:] == [], f"nothing went to KVHOSTB's own slots: {listeners[NET.ns_b].seen[1:]}")

        # Another board's registration is answered alone: the first board hears nothing of it.
        paused = subprocess.run(NET.command(NET.ns_b, KVCTL, "pause"), env=env_b, timeout=10)
        check(paused.returncode == 0, "monitors paused on KVHOSTB, so no cycle starts meanwhile")
        board.gather(1)
        before = len([f for f in board.seen if f[0] == "32"])
        everyone = fields_of(NET.command(NET.ns_a, KVCTL, "listen", "board", "--server", "*"), env_a)
        procs.append(everyone)
        got = everyone.wait_for(lambda f: f[0] == "32", 10)
        check(got is not None and got[3] == "KVHOSTB", f"board registered through \"*\" got 32: {got}")
        board.gather(1)
        after = len([f for f in board.seen if f[0] == "32"])
        check(after == before, f"the first board was not told to rebuild by it ({after - before} more messages 32)")

        service.terminate()
        service.wait(timeout=15)
        stopped = board.wait_for(lambda f: f[0] == "337", 5)
        check(stopped is not None, f"board on KVHOSTA heard the service stop: {stopped}")
    finally:
        for p in procs:
            if isinstance(p, ProcessLines):
                p.stop()
            elif p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        NET.tear_down()
        shutil.rmtree(root, ignore_errors=True)
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
