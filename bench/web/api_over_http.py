#!/usr/bin/python3
"""/metrics and /api/v1/status of a running KVService over HTTP, for a large installation:
from the request to the last byte of the answer, on loopback, with the service idle
(its monitors switched off, so no cycle competes). Timed by curl, so that the client's
own reading costs little.

usage: api_over_http.py PATH/TO/KVService [monitors] [runs]      (default 10000 20)
"""
import datetime
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web", "browser"))
from webservice import WebService  # noqa: E402

SERVICE = sys.argv[1]
MONITORS = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 20


def seed(db):
    groups = max(1, MONITORS // 50)
    for g in range(groups):
        db.execute("INSERT INTO Groups (UID, GroupName, Description) VALUES (?, ?, ?)",
                   (1000 + g, f'Site "{g}"', f"Rack {g % 9}"))
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    rows = []
    for i in range(MONITORS):
        state = 3 if (i * 7) % 11 == 0 else 2 if (i * 3) % 13 == 0 else 1
        name = f'svc {i} "edge"\nline' if i % 5 == 0 else f"service {i}"
        rows.append((1000 + i % groups, f"host-{i // 4}.example\\dc", name, i % 8, state, state == 1 and -1 or 0,
                     state == 3 and -1 or 0, state == 2 and -1 or 0, state == 3 and -1 or 2,
                     "Connection established" if state == 1 else "Connection failure, Retry(s) left 1", now, now))
    db.executemany(
        "INSERT INTO Monitors (GroupUID, Monitor, Server, FriendlyName, ServiceType, StatusIcon, StateUP, StateDOWN,"
        " StateFAIL, ErrorCount, ErrorCountLeft, LastStatus, LastCheck, LastOk)"
        " VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, 2, ?, ?, ?, ?)",
        rows)


def timed(url, accept=None):
    """min, median, max milliseconds and the size of the answer."""
    command = ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download} %{http_code}"]
    if accept:
        command += ["-H", f"Accept: {accept}"]
    took, size = [], 0
    for _ in range(RUNS):
        seconds, size, code = subprocess.run(command + [url], capture_output=True, text=True, check=True).stdout.split()
        if code != "200":
            raise SystemExit(f"{url}: HTTP {code}")
        took.append(float(seconds) * 1000)
    took.sort()
    return took[0], took[len(took) // 2], took[-1], int(size)


def main():
    service = WebService(SERVICE, [], web="RequestsPerSecond=1000\n", verbose=False, seed_sql=seed)
    try:
        service.start()
        if not service.url:
            print("the web endpoint did not start")
            return 1
        print(f"{MONITORS} monitors, {RUNS} requests each over loopback HTTP")
        for what, path, accept in (("/metrics (Prometheus text 0.0.4)", "/metrics", None),
                                   ("/metrics (OpenMetrics 1.0)", "/metrics", "application/openmetrics-text"),
                                   ("/api/v1/status", "/api/v1/status", None)):
            low, median, high, size = timed(service.url + path, accept)
            print(f"{what:<44} min {low:9.3f}  median {median:9.3f}  max {high:9.3f} ms  ({size} bytes)")
    finally:
        service.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
