#!/usr/bin/python3
"""Figures of the web board, against the real KVService:
1. GET /board (and /board/page) for a board of 5,000 monitors, over one kept-alive connection;
2. the service's CPU with 100 browsers following the live board while one monitor changes
   state every second, against the same changes with no browser following.

usage: web_board_bench.py PATH/TO/KVService [monitors] [followers] [seconds]
"""
import http.client
import os
import socket
import sqlite3
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web", "browser"))
from webservice import PortListener, WebService  # noqa: E402

UNBOUND = "RequestsPerSecond=100000\nMaxConnectionsPerAddress=1000\nMaxConnections=2000\n"


def figures(what, ms):
    ms = sorted(ms)
    print(f"{what:<52} min {ms[0]:8.2f}  median {statistics.median(ms):8.2f}  "
          f"p95 {ms[int(len(ms) * 0.95) - 1]:8.2f}  max {ms[-1]:8.2f} ms", flush=True)


def board_page(binary, monitors):
    groups_n = 50
    per_group = monitors // groups_n

    def many(db):
        # Paused: the bench measures the page, not checks of 5,000 ports.
        db.execute("UPDATE Settings SET ALLPAUSED = -1")
        for g in range(groups_n):
            cur = db.execute("INSERT INTO Groups (GroupName, Description) VALUES (?, 'bench')", (f"Group {g:02d}",))
            rows = [(cur.lastrowid, f"server{g:02d}-{i % 10}", f"monitor {g}-{i}", 1 + (i % 7 == 0) + (i % 13 == 0))
                    for i in range(per_group)]
            db.executemany("INSERT INTO Monitors (GroupUID, Monitor, ServiceType, Server, Port, FriendlyName,"
                           " StatusIcon, LastIcon) VALUES (?, -1, 0, ?, 1, ?, ?, 0)", rows)

    service = WebService(binary, [], web=UNBOUND, verbose=False, seed_sql=many)
    try:
        service.start()
        port = int(service.url.rsplit(":", 1)[1])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for path in ("/board", "/board/page"):
            ms, size = [], 0
            for i in range(60):
                begun = time.perf_counter()
                conn.request("GET", path)
                r = conn.getresponse()
                body = r.read()
                if i >= 10:  # the first ones warm up caches
                    ms.append((time.perf_counter() - begun) * 1000)
                size = len(body)
                assert r.status == 200, r.status
            cells = body.count(b"suid=") + body.count(b"SUID=")
            figures(f"GET {path}: {cells} monitors, {size // 1024} KiB", ms)
        conn.close()
    finally:
        service.close()


class Follower(threading.Thread):
    """A browser following the live board: reads its events and fetches the page when it was rebuilt."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.cells = 0
        self.pages = 0
        self.ready = threading.Event()
        self.sock = None

    def run(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        self.sock.sendall(b"GET /board/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while b"\n\n" in buf:
                event, buf = buf.split(b"\n\n", 1)
                if b"event: hello" in event:
                    self.ready.set()
                elif b"event: cell" in event:
                    self.cells += 1
                elif b"event: page" in event:
                    self.pages += 1
                    c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                    c.request("GET", "/board/page")
                    c.getresponse().read()
                    c.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def live_cost(binary, followers, seconds):
    for count in (0, followers):
        flapping = PortListener("127.0.0.2")
        service = WebService(binary, [("Live", [("127.0.0.2", "flapping", flapping.port)])], web=UNBOUND,
                             verbose=False)
        try:
            service.start()
            port = int(service.url.rsplit(":", 1)[1])
            service.wait_cycles(1, 20)
            readers = [Follower(port) for _ in range(count)]
            for r in readers:
                r.start()
            for r in readers:
                r.ready.wait(20)
            cpu0, wall0 = service.cpu_seconds(), time.monotonic()
            changes = 0
            while time.monotonic() - wall0 < seconds:
                # One change a second: the port goes down or comes back, and a cycle sees it.
                if flapping.running:
                    flapping.stop()
                else:
                    flapping.restart()
                service.run_cycle_now()
                changes += 1
                time.sleep(1.0)
            cpu = service.cpu_seconds() - cpu0
            wall = time.monotonic() - wall0
            got = [r.cells for r in readers]
            for r in readers:
                r.close()
            print(f"{count:3d} live boards, {changes} changes in {wall:.0f} s: service CPU {cpu:.2f} s = "
                  f"{100 * cpu / wall:.2f} % of one core"
                  + (f"; cell events per board min {min(got)} max {max(got)}" if got else ""), flush=True)
        finally:
            flapping.stop()
            service.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    monitors = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    followers = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    board_page(binary, monitors)
    live_cost(binary, followers, seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
