#!/usr/bin/env python3
"""Time for a running KVService to notice a damaged database.

Starts KVService in a home of its own (one enabled monitor, 300 disabled ones,
a cycle a minute), damages the SQLite file under it at a random moment of the
cycle, and prints the seconds from the damage to the service's first stderr
line about it, per kind of damage.

    bench/damage_notice.py build/bin/KVService [runs per kind] [give up after s]
"""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time


def overwrite_middle_page(path, page=4096):
    size = os.path.getsize(path)
    with open(path, 'r+b') as f:
        f.seek(size // page // 2 * page)
        f.write(b'\xff' * page)


def truncate_to_half(path):
    os.truncate(path, os.path.getsize(path) // 2)


class Service:
    def __init__(self, binary, home):
        env = dict(os.environ, KORVANE_HOME=home, KORVANE_RUNTIME_DIR=os.path.join(home, 'run'))
        self.proc = subprocess.Popen([binary, '--foreground'], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = []  # (time, line)
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip('\n')))
                self.cond.notify_all()

    def wait_for(self, text, since=0.0, timeout=120):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, line in self.lines:
                    if at >= since and text in line:
                        return at
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def prepare(binary, home):
    port = random.randint(20000, 29999)
    with open(os.path.join(home, 'Korvane.ini'), 'w') as ini:
        ini.write('[Web]\nListen=\n[Network]\nSlotPort=%d\n' % port)
    first = Service(binary, home)  # lays out the file
    first.wait_for('started', timeout=30)
    first.stop()
    db = sqlite3.connect(os.path.join(home, 'Korvane.mdb'))
    db.execute('DELETE FROM Settings')
    db.execute('INSERT INTO Settings (LOGDB, LOGMESS, SECONDWAIT) VALUES (1, 1, 0)')
    db.execute("INSERT INTO Monitors (Monitor, ServiceType, Server, Port, FriendlyName, MonitorInterval, ErrorInterval,"
               " MonitorCount, StatusIcon, LastIcon, ErrorCount, ErrorCountLeft) VALUES (1, 0, '127.0.0.1', 1, 'm', 0, 0, 0, 0, 0, 0, 0)")
    for _ in range(300):
        db.execute('INSERT INTO Monitors (Monitor, FriendlyName) VALUES (0, ?)', ('m' * 200,))
    db.commit()
    db.close()


def one_run(binary, damage, give_up):
    home = tempfile.mkdtemp(prefix='kv-damage-')
    try:
        prepare(binary, home)
        service = Service(binary, home)
        try:
            if service.wait_for('Cycle: ', timeout=60) is None:
                return 'no first cycle'
            time.sleep(random.uniform(0, 60))
            damage(os.path.join(home, 'Korvane.mdb'))
            damaged_at = time.monotonic()
            said = service.wait_for('cannot be used', since=damaged_at, timeout=give_up)
            return None if said is None else said - damaged_at
        finally:
            service.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    give_up = float(sys.argv[3]) if len(sys.argv) > 3 else 180.0
    for name, damage in (('middle page overwritten', overwrite_middle_page), ('truncated to half', truncate_to_half)):
        figures = [one_run(binary, damage, give_up) for _ in range(runs)]
        shown = ['not within %.0f s' % give_up if f is None else (f if isinstance(f, str) else '%.1f s' % f) for f in figures]
        print('%-24s %s' % (name + ':', ', '.join(shown)), flush=True)


if __name__ == '__main__':
    main()
