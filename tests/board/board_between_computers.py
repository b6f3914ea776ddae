#!/usr/bin/python3
"""A board and a service on two computers: two network namespaces joined by a veth pair.

Computer KVHOSTA (10.213.9.1) runs the board, computer KVHOSTB (10.213.9.2) runs KVService.
Names resolve through /etc/netns/<ns>/hosts; nothing leaves the two namespaces. The board
reads the service's database file (both namespaces share the file system). Needs root.

usage: board_between_computers.py PATH/TO/kv_board_peer PATH/TO/KVService PATH/TO/kv_slot_peer
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checklist import Checklist  # noqa: E402
from netns import TwoComputers  # noqa: E402
from processlines import ProcessLines  # noqa: E402

BOARD, SERVICE, SLOT_PEER = (os.path.abspath(p) for p in sys.argv[1:4])
NET = TwoComputers(f"kvb{os.getpid()}", subnet=9)
NS_A, NS_B = NET.ns_a, NET.ns_b
# A third computer on KVHOSTB's network, where forged datagrams come from.
FORGER = "10.213.9.3"
SLOTWIRE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "slotwire.py")

check = Checklist()


def computer(root, name, ini):
    env = TwoComputers.environment(root, name)
    env["QT_QPA_PLATFORM"] = "offscreen"
    with open(os.path.join(env["KORVANE_HOME"], "Korvane.ini"), "w") as f:
        f.write(ini)
    return env


class Board(ProcessLines):
    """kv_board_peer inside a namespace; its report lines are collected."""

    def __init__(self, ns, env):
        super().__init__(NET.command(ns, BOARD), env, stdin=True)
        ready = self.wait_for(lambda l: l.startswith("READY ") or l.startswith("ERROR"), 10)
        if not ready or not ready.startswith("READY "):
            raise RuntimeError(f"board in {ns} did not start: {ready!r}")
        self.address = ready[len("READY "):]


def start_service(env):
    proc = subprocess.Popen(NET.command(NS_B, SERVICE, "--foreground"), env=env,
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
        NET.set_up()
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
        subprocess.run(NET.command(NS_B, SLOT_PEER, "send", "KVHOSTA", "Monitor1", "17", "stray"),
                       env=env_b, timeout=20)
        subprocess.run(NET.command(NS_B, SLOT_PEER, "send", "KVHOSTA", "Monitor1", "338", "started"),
                       env=env_b, timeout=20)
        got = board.wait_for(lambda l: l == "MSG 338", 5)
        check(got is not None, "a 338 from KVHOSTB reached the board")
        check("MSG 17" not in board.seen, "a 17 from KVHOSTB was dropped")

        # Only the configured server is heard: 34s from another computer open nothing.
        subprocess.run(["ip", "-n", NS_B, "addr", "add", f"{FORGER}/24", "dev", f"{NET.tag}vb"], check=True)
        subprocess.run(NET.command(NS_B, "/usr/bin/python3", SLOTWIRE, FORGER, NET.addr_a, "7138", "34", "3",
                                   "forged", "popup", "50"), check=True, timeout=20)
        subprocess.run(NET.command(NS_B, "/usr/bin/python3", SLOTWIRE, NET.addr_b, NET.addr_a, "7138", "34", "3",
                                   "from the server", "popup"), check=True, timeout=20)
        got = board.wait_for(lambda l: l == "POPUP 3 from the server", 5)
        check(got is not None, "a 34 from KVHOSTB opened its popup")
        forged = [l for l in board.seen if l == "POPUP 3 forged"]
        check(not forged, f"50 forged 34s from {FORGER} opened nothing ({len(forged)} popups)")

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
        NET.tear_down()
        shutil.rmtree(root, ignore_errors=True)
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
