#!/usr/bin/python3
"""Clients that flood the web endpoint of a running KVService, scaled down: pipelined
requests that are never read, more output waiting than the endpoint holds, floods of
live board streams, failed sign-ins, and the requests HTTP says how to end (Connection:
close, HTTP/1.0, HEAD) or that a proxy could read another way (Content-Length with
Transfer-Encoding).

usage: flooding_clients.py PATH/TO/KVService
"""
import datetime
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from bad_clients import basic, connect, password_hash, read_answer, request, status, PASSWORD  # noqa: E402
from checklist import Checklist  # noqa: E402
from webservice import WebService  # noqa: E402

check = Checklist()
MONITORS = 8000  # /metrics is then some 5 MB, more than loopback's socket buffers take (3 MB)


def seed_monitors(db):
    """MONITORS monitors that are not checked (no cycle competes), with states and messages."""
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    for g in range(MONITORS // 50):
        db.execute("INSERT INTO Groups (UID, GroupName, Description) VALUES (?, ?, ?)", (1000 + g, f"Site {g}", "flood"))
    db.executemany(
        "INSERT INTO Monitors (GroupUID, Monitor, Server, FriendlyName, ServiceType, StatusIcon, StateUP, StateDOWN,"
        " StateFAIL, ErrorCount, ErrorCountLeft, LastStatus, LastCheck, LastOk)"
        " VALUES (?, 0, ?, ?, 0, 1, -1, 0, 0, 2, 2, 'Connection established', ?, ?)",
        [(1000 + i % (MONITORS // 50), f"host-{i}.example", f"service {i}", now, now) for i in range(MONITORS)])


def not_reading(port, source):
    """A connection whose client reads nothing for now: once the socket buffers are full
    (some 3 MB on loopback) what it is sent waits in the server."""
    return connect(port, source)


def answers(s, count, seconds=30):
    """The status codes of the next count answers on s (each with a Content-Length)."""
    s.settimeout(seconds)
    data, codes = b"", []
    deadline = time.monotonic() + seconds
    while len(codes) < count and time.monotonic() < deadline:
        head, sep, rest = data.partition(b"\r\n\r\n")
        m = re.search(rb"(?im)^content-length: *(\d+)", head)
        if sep and m and len(rest) >= int(m.group(1)):
            codes.append(status(head))
            data = rest[int(m.group(1)):]
            continue
        try:
            chunk = s.recv(1 << 20)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        data += chunk
    return codes


def closed_within(s, seconds):
    """Seconds until the server closed s after what it sent (None if not within seconds)."""
    begun = time.monotonic()
    s.settimeout(seconds)
    try:
        while s.recv(65536):
            pass
    except socket.timeout:
        return None
    except ConnectionResetError:
        pass
    return time.monotonic() - begun


def output_bounds(binary):
    # RequestsPerSecond=1: an address may spend two requests at once, one more each second.
    service = WebService(binary, [], web="RequestsPerSecond=1\n", verbose=False, seed_sql=seed_monitors)
    try:
        started = service.start()
        check(service.url is not None, f"the endpoint is up: {started!r}")
        port = int(service.url.rsplit(":", 1)[1])

        # Three /metrics at once on one connection that reads nothing for a while. A request read
        # at once would find its address's two requests spent (429); one that waits for the
        # answer before it is read after the client took it, with a request earned again.
        s = not_reading(port, "127.0.0.41")
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 3)
        time.sleep(2.5)
        codes = answers(s, 3)
        s.close()
        check(codes == [200, 200, 200], f"pipelined requests are read one answer after the other: {codes}")

        # A client that keeps asking but takes nothing is closed once its answer has not moved
        # for the idle bound (30 s), however often it asks.
        s = not_reading(port, "127.0.0.42")
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        begun = time.monotonic()
        closed = False
        while not closed and time.monotonic() - begun < 50:
            time.sleep(2)
            try:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            except OSError:
                closed = True
        held_for = time.monotonic() - begun
        s.close()
        check(closed and held_for < 45, f"a client that asks every 2 s and reads nothing is closed after {held_for:.0f} s")

        # Many connections that ask for /metrics and read nothing: beyond the endpoint's ceiling of
        # output waiting for readers new requests get 503, /healthz is still answered.
        held = []
        for i in range(40):
            s = not_reading(port, f"127.0.1.{i + 1}")
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(s)
        busy = 0
        # Each unread answer is some 5 MB to build first: on a busy machine the ceiling is
        # reached late, so the wait is generous (it ends at the first 503).
        deadline = time.monotonic() + 90
        probe = 0
        while time.monotonic() < deadline and busy == 0:
            probe += 1
            answer = request(port, f"127.0.2.{probe}", path="/metrics")
            busy = status(answer) == 503
            time.sleep(0.2)
        check(busy, f"with 40 answers unread a new /metrics gets 503 ({probe} asked)")
        answer = request(port, "127.0.3.1", path="/healthz")
        check(status(answer) == 200, f"/healthz is answered all the same ({answer[:30]!r})")
        for s in held:
            s.close()
        answered = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not answered:
            probe += 1
            answered = status(request(port, f"127.0.2.{probe}", path="/metrics")) == 200
            time.sleep(0.2)
        check(answered, "once those clients are gone /metrics is answered again")
    finally:
        service.close()


def stream(port, source, headers):
    """A live board's event stream: the socket and the status of its answer."""
    s = connect(port, source)
    head = "GET /board/events HTTP/1.1\r\nHost: x\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    s.sendall(head.encode() + b"\r\n")
    s.settimeout(10)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return s, status(data)


def http_rules(binary):
    pw_hash = password_hash()
    service = WebService(binary, [("Servers", [])], web=f"User=admin\nPasswordHash={pw_hash}\n"
                         "MaxConnections=40\nMaxConnectionsPerAddress=10\n")
    good = basic("admin", PASSWORD)
    try:
        started = service.start()
        check(service.url is not None, f"the endpoint with authentication is up: {started!r}")
        port = int(service.url.rsplit(":", 1)[1])

        # Live board streams from 9 addresses, more than the connection bound: 8 per address
        # and 64 in all are followed, the rest told 503; /healthz and the API still answer.
        streams, codes = [], []
        for a in range(9):
            for _ in range(9):
                s, code = stream(port, f"127.0.4.{a + 1}", good)
                streams.append(s)
                codes.append(code)
        check(codes.count(200) == 64 and codes.count(503) == 17,
              f"81 streams from 9 addresses: {codes.count(200)} followed, {codes.count(503)} told 503")
        per_address = [codes[a * 9:a * 9 + 9].count(200) for a in range(9)]
        check(max(per_address) == 8, f"at most 8 streams per address: {per_address}")
        for path in ("/healthz", "/api/v1/status"):
            answer = request(port, "127.0.4.1", path=path, headers=good)
            check(status(answer) == 200, f"{path} from an address with streams during the flood: 200 ({answer[:30]!r})")
        for s in streams:
            s.close()
        time.sleep(0.5)
        s, code = stream(port, "127.0.4.1", good)
        check(code == 200, f"a stream is followed again once the flood is gone ({code})")
        s.close()

        # Requests after which the connection is closed, and one after which it stays open.
        for what, line, extra, closes in [
            ("Connection: close", "GET /healthz HTTP/1.1", "Connection: close\r\n", True),
            ("HTTP/1.0", "GET /healthz HTTP/1.0", "", True),
            ("HTTP/1.0 with keep-alive", "GET /healthz HTTP/1.0", "Connection: keep-alive\r\n", False),
            ("HTTP/1.1", "GET /healthz HTTP/1.1", "", False),
        ]:
            s = connect(port, "127.0.5.1")
            s.sendall(f"{line}\r\nHost: x\r\nAuthorization: {good['Authorization']}\r\n{extra}\r\n".encode())
            code = answers(s, 1, 5)
            took = closed_within(s, 3)
            s.close()
            check(code == [200] and (took is not None) == closes,
                  f"{what}: answered {code} and {'closed' if closes else 'kept open'} after it ({took})")

        # HEAD is answered as GET without the body (of the same length where the answer stays the same).
        for path, expected, same in [("/healthz", 200, False), ("/board", 200, True), ("/board/board.css", 200, True),
                                     ("/api/v1/status", 200, False), ("/metrics", 200, False),
                                     ("/api/v1/monitors/999", 404, True), ("/nowhere", 404, True)]:
            got = request(port, "127.0.5.2", path=path, headers=good)
            head = request(port, "127.0.5.2", path=path, method="HEAD", headers=good)
            get_head, _, get_body = got.partition(b"\r\n\r\n")
            head_head, _, head_body = head.partition(b"\r\n\r\n")
            length = re.search(rb"(?im)^content-length: *(\d+)", head_head)
            check(status(head) == expected and head_body == b"" and length
                  and (int(length.group(1)) == len(get_body) or not same),
                  f"HEAD {path}: {status(head)} with the length of GET's body and none ({head[:40]!r})")
            fields = lambda h: sorted(l.split(b":")[0].lower() for l in h.split(b"\r\n")[1:])  # noqa: E731
            check(fields(head_head) == fields(get_head), f"HEAD {path}: the header fields of GET")
        answer = request(port, "127.0.5.2", path="/healthz", method="POST", headers=good, body=b"x")
        check(status(answer) == 405 and b"Allow: GET, HEAD" in answer, f"POST: 405 naming GET and HEAD ({answer[:40]!r})")

        # Requests whose body could end at two places get 400 and reach no route.
        chunked = "Transfer-Encoding: chunked\r\n"
        for what, fields, body in [
            ("Content-Length and chunked Transfer-Encoding", f"Content-Length: 5\r\n{chunked}", b"0\r\n\r\n"),
            ("chunked Transfer-Encoding and Content-Length", f"{chunked}Content-Length: 5\r\n", b"0\r\n\r\n"),
            ("two Content-Lengths that differ", "Content-Length: 5\r\nContent-Length: 0\r\n", b"12345"),
        ]:
            s = connect(port, "127.0.5.3")
            s.sendall(f"GET /healthz HTTP/1.1\r\nHost: x\r\nAuthorization: {good['Authorization']}\r\n{fields}\r\n".encode()
                      + body)
            answer = read_answer(s, 5)
            s.close()
            check(status(answer) == 400, f"{what}: 400 ({answer[:40]!r})")
        answer = request(port, "127.0.5.3", path="/healthz", headers=dict(good, **{"Content-Length": "0"}))
        check(status(answer) == 200, f"one Content-Length alone is fine ({answer[:30]!r})")

        # Failed sign-ins: said once a minute per address, then the address waits a minute.
        codes = [status(request(port, "127.0.6.1", path="/healthz", headers=basic("admin", f"guess{i}")))
                 for i in range(12)]
        check(codes == [401] * 10 + [429] * 2, f"12 wrong passwords from one address: 401 ten times, then 429: {codes}")
        answer = request(port, "127.0.6.1", path="/healthz", headers=good)
        check(status(answer) == 429, f"the right password from that address waits too ({answer[:30]!r})")
        answer = request(port, "127.0.6.2", path="/healthz", headers=good)
        check(status(answer) == 200, "another address still signs in")
        answer = request(port, "127.0.6.3", path="/healthz")
        check(status(answer) == 401, "no credentials at all: 401, and no failed sign-in")
        time.sleep(0.5)
        while service.proc.next_line(0.1) is not None:
            pass
        said = [l for l in service.proc.seen if "failed sign-in" in l]
        check(len(said) == 1 and "127.0.6.1" in said[0], f"the failures are said once for the address: {said}")
    finally:
        service.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    output_bounds(binary)
    http_rules(binary)
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
