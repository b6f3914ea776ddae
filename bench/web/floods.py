#!/usr/bin/python3
"""KVService's web endpoint under two floods, with figures:
1. clients that pipeline /metrics requests (2000 monitors: some 1.3 MB each) and never
   read: the service's resident memory before, each second of the flood, and after the
   clients are gone;
2. live board streams from 9 addresses, 32 each: what /healthz answers from another
   address meanwhile, and how fast.

usage: floods.py PATH/TO/KVService [flood seconds]      (default 10)
"""
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web", "browser"))
from bad_clients import connect, request, status  # noqa: E402
from flooding_clients import seed_monitors  # noqa: E402
import flooding_clients  # noqa: E402
from webservice import WebService  # noqa: E402

SERVICE = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10
ADDRESSES, PER_ADDRESS = 4, 4


def rss_mb(service):
    with open(f"/proc/{service.proc.proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def pipelined_metrics():
    flooding_clients.MONITORS = 2000
    service = WebService(SERVICE, [], verbose=False, seed_sql=seed_monitors)
    try:
        service.start()
        port = int(service.url.rsplit(":", 1)[1])
        request(port, "127.0.8.1", path="/metrics")  # the first answer's memory is the level
        time.sleep(1)
        print(f"1. {ADDRESSES * PER_ADDRESS} connections from {ADDRESSES} addresses pipeline /metrics "
              f"({len(request(port, '127.0.8.1', path='/metrics')) // 1000} kB) and never read")
        print(f"   RSS before: {rss_mb(service):7.1f} MB")
        socks = [connect(port, f"127.0.9.{a + 1}") for a in range(ADDRESSES) for _ in range(PER_ADDRESS)]
        running = True

        def flood(s):
            one = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
            s.setblocking(False)
            while running:
                try:
                    s.send(one)
                except (BlockingIOError, OSError):
                    pass
                time.sleep(0.05)

        threads = [threading.Thread(target=flood, args=(s,), daemon=True) for s in socks]
        for t in threads:
            t.start()
        begun = time.monotonic()
        peak = 0
        while time.monotonic() - begun < SECONDS:
            time.sleep(1)
            peak = max(peak, rss_mb(service))
            print(f"   during, {time.monotonic() - begun:4.0f} s: {rss_mb(service):7.1f} MB", flush=True)
        running = False
        for t in threads:
            t.join()
        for s in socks:
            s.close()
        for after in (5, 30, 60):
            time.sleep(after - (5 if after == 30 else 30 if after == 60 else 0))
            print(f"   {after:2d} s after the clients left: {rss_mb(service):7.1f} MB", flush=True)
        code = status(request(port, "127.0.8.2", path="/metrics"))
        print(f"   peak {peak:.1f} MB; /metrics afterwards: {code}")
    finally:
        service.close()


def stream_flood():
    service = WebService(SERVICE, [("Servers", [])], verbose=False)
    try:
        service.start()
        port = int(service.url.rsplit(":", 1)[1])
        streams, followed = [], 0
        for a in range(9):
            for _ in range(32):
                s = connect(port, f"127.0.10.{a + 1}")
                s.sendall(b"GET /board/events HTTP/1.1\r\nHost: x\r\n\r\n")
                s.settimeout(5)
                try:
                    followed += s.recv(4096).startswith(b"HTTP/1.1 200")
                except OSError:
                    pass
                streams.append(s)
        codes, took = [], []
        for _ in range(20):
            begun = time.monotonic()
            codes.append(status(request(port, "127.0.11.1", path="/healthz")))
            took.append((time.monotonic() - begun) * 1000)
            time.sleep(0.1)
        print(f"2. 288 live board streams from 9 addresses: {followed} followed")
        print(f"   /healthz from another address, 20 times: {codes.count(200)} x 200, "
              f"{len(codes) - codes.count(200)} x other ({sorted(set(codes))}); "
              f"median {statistics.median(took):.1f} ms, max {max(took):.1f} ms")
        for s in streams:
            s.close()
    finally:
        service.close()


if __name__ == "__main__":
    pipelined_metrics()
    stream_flood()
