"""KVService with its web endpoint, in a Korvane home of its own, for the web board's tests
and benchmarks: a database with groups of loopback connection monitors, the service's log
lines as they come, and the requests of a console (run a cycle now)."""
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from processlines import ProcessLines  # noqa: E402
import slotwire  # noqa: E402


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PortListener:
    """A loopback TCP port that takes connections while it runs: a monitored service that is up."""

    def __init__(self, host="127.0.0.1", port=0):
        self.host = host
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]
        self.sock.listen(64)
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def restart(self):
        """The service comes back on the same port."""
        self.__init__(self.host, self.port)
        return self

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
                conn.close()
            except OSError:
                return

    def stop(self):
        """The service goes down: the port refuses connections from now on."""
        self.running = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread and closes the port at once
        except OSError:
            pass
        self.sock.close()


class WebService:
    """KVService in a fresh home. groups: list of (group name, [(server, friendly name, port)]).
    web: extra lines of section [Web] (Listen is set to a free loopback port unless given)."""

    def __init__(self, binary, groups, web="", verbose=True, seed_sql=None):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="kv-web-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime)
        self.port = free_port()
        listen = "" if "Listen=" in web else f"Listen=127.0.0.1:{self.port}\n"
        with open(os.path.join(self.home, "Korvane.ini"), "w") as f:
            f.write(f"[Service]\nVerbose={1 if verbose else 0}\n[Network]\nSlotPort={free_port(socket.SOCK_DGRAM)}\n"
                    f"[Web]\n{listen}{web}")
        self.env = dict(os.environ, KORVANE_HOME=self.home, KORVANE_RUNTIME_DIR=self.runtime,
                        KORVANE_COMPUTERNAME="KVWEBTEST")
        self.database = os.path.join(self.home, "Korvane.mdb")
        self.proc = None
        self.url = None
        # The service creates the database; the monitors are added while it is stopped.
        self.start()
        self.stop()
        self._seed(groups, seed_sql)

    def _seed(self, groups, seed_sql):
        db = sqlite3.connect(self.database)
        db.execute("DELETE FROM Settings")
        db.execute("INSERT INTO Settings (SECONDWAIT, ALLPAUSED, RUNALL) VALUES (0, 0, -1)")
        self.cells = {}  # friendly name -> (group uid, monitor uid)
        for name, monitors in groups:
            cur = db.execute("INSERT INTO Groups (GroupName, Description) VALUES (?, ?)", (name, "web test"))
            group = cur.lastrowid
            for server, friendly, port in monitors:
                cur = db.execute(
                    "INSERT INTO Monitors (GroupUID, Monitor, ServiceType, Server, Port, FriendlyName, StatusIcon,"
                    " LastIcon, MonitorInterval, MonitorCount, ErrorInterval, ErrorCount, ErrorCountLeft)"
                    " VALUES (?, -1, 0, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0)", (group, server, port, friendly))
                self.cells[friendly] = (group, cur.lastrowid)
        if seed_sql:
            seed_sql(db)
        db.commit()
        db.close()

    def start(self):
        self.proc = ProcessLines([self.binary, "--foreground"], self.env, stderr=subprocess.STDOUT)
        self._scanned = 0  # lines of proc.seen that wait_cycles has looked at
        # The endpoint is said (or what is wrong with its section) right after the start line.
        self.proc.wait_for(lambda l: " started on " in l, 15)
        line = self.proc.wait_for(lambda l: "Web endpoint: the board is at " in l or "[Web]" in l, 3)
        m = re.search(r"the board is at (\S+)", line or "")
        self.url = m.group(1).rsplit("/board", 1)[0] if m else None
        return line

    def stop(self):
        if self.proc and self.proc.proc.poll() is None:
            self.proc.proc.terminate()
            try:
                self.proc.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.proc.kill()
                self.proc.proc.wait()

    def run_cycle_now(self):
        """Request 81 on the local slot, as the console's "run now" sends it."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(slotwire.envelope(3, 81), os.path.join(self.runtime, "kvcore"))

    def wait_cycles(self, count, seconds):
        """The durations (seconds) of the next count cycles, from the service's log lines."""
        took = []
        deadline = time.monotonic() + seconds
        while len(took) < count and time.monotonic() < deadline:
            if self._scanned < len(self.proc.seen):
                line = self.proc.seen[self._scanned]
                self._scanned += 1
            else:
                line = self.proc.next_line(deadline - time.monotonic())
                if line is None:
                    break
                self._scanned += 1
            m = re.search(r"Cycle: .*; took ([0-9.]+) s", line)
            if m:
                took.append(float(m.group(1)))
        return took

    def cpu_seconds(self):
        """User and system CPU time the service process has used so far."""
        with open(f"/proc/{self.proc.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)
