#!/usr/bin/python3
"""Bad clients against the web endpoint of a running KVService: wrong credentials, huge
headers and bodies, slowloris, idle and too many connections, other methods, path
traversal, plain HTTP on the TLS port and TLS on the plain port. Each gets its error
answer, no answer carries a secret, and the service's cycles take as long under attack
as before it.

usage: bad_clients.py PATH/TO/KVService
"""
import base64
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checklist import Checklist  # noqa: E402
from webservice import PortListener, WebService  # noqa: E402

check = Checklist()
PASSWORD = "correct horse"
SMTP_SECRET = "smtp-account-secret"


def connect(port, source, wrap=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
    return wrap(s) if wrap else s


def read_answer(s, seconds=20):
    """The first answer: until its body is complete (the library keeps the connection
    open after it), the server closes the connection, or seconds pass."""
    s.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?im)^content-length: *(\d+)", head)
            if sep and m and len(body) >= int(m.group(1)):
                break
    except (socket.timeout, ConnectionResetError, ssl.SSLError):
        pass
    return data


def status(answer):
    """The status code of the first answer, 0 when there is none."""
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def request(port, source, path="/board", method="GET", headers=None, body=b"", wrap=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    for k, v in (headers or {}).items():
        head += f"{k}: {v}\r\n"
    if body:
        head += f"Content-Length: {len(body)}\r\n"
    s = connect(port, source, wrap)
    try:
        s.sendall(head.encode() + b"\r\n" + body)
        return read_answer(s)
    except (BrokenPipeError, ConnectionResetError):
        return read_answer(s)
    finally:
        s.close()


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


def password_hash():
    # The command the README gives administrators.
    return subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True, capture_output=True,
                          text=True).stdout.strip()


class Attack:
    """Bad clients in threads until stopped: slowloris, huge headers, bad credentials."""

    def __init__(self, port):
        self.port = port
        self.running = True
        self.rounds = 0
        self.threads = [threading.Thread(target=t, daemon=True) for t in (self._slow, self._huge, self._creds)]
        for t in self.threads:
            t.start()

    def _slow(self):
        socks = []
        while self.running:
            try:
                s = connect(self.port, "127.0.0.21")
                s.sendall(b"GET /board HTTP/1.1\r\nHost: x\r\n")
                socks.append(s)
            except OSError:
                pass
            for s in list(socks):
                try:
                    s.sendall(b"X-a: b\r\n")
                except OSError:
                    socks.remove(s)
            time.sleep(0.5)
        for s in socks:
            s.close()

    def _huge(self):
        while self.running:
            try:
                request(self.port, "127.0.0.22", headers={"X-Big": "a" * 200000})
                self.rounds += 1
            except OSError:
                time.sleep(0.1)

    def _creds(self):
        while self.running:
            try:
                request(self.port, "127.0.0.23", headers=basic("admin", "guess%d" % self.rounds))
            except OSError:
                time.sleep(0.1)

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join(timeout=30)


def tls_library_loaded(service):
    with open(f"/proc/{service.proc.proc.pid}/maps") as maps:
        return "/tls/libq" in maps.read()


def plain_endpoint(binary):
    ports = [PortListener("127.0.0.2") for _ in range(2)]
    monitors = [("127.0.0.2", f"svc{i}", ports[i % 2].port) for i in range(20)]

    def secrets(db):
        db.execute("UPDATE Settings SET SMTPUSERNAME1 = 'mailer', SMTPUSERPASSWORD1 = ?", (SMTP_SECRET,))

    pw_hash = password_hash()
    service = WebService(binary, [("Servers", monitors)], web=f"User=admin\nPasswordHash={pw_hash}\n",
                         seed_sql=secrets)
    try:
        started = service.start()
        check(service.url is not None, f"the endpoint with authentication is up: {started!r}")
        check(not tls_library_loaded(service), "an endpoint without TLS does not load the TLS library")
        check("TLS" not in "".join(service.proc.seen), "nor says anything about TLS")
        port = int(service.url.rsplit(":", 1)[1])
        answers = []

        # Credentials: (what, headers, expected status)
        cases = [
            ("no credentials", {}, 401),
            ("a wrong password", basic("admin", "wrong"), 401),
            ("a wrong user", basic("root", PASSWORD), 401),
            ("no colon", {"Authorization": "Basic " + base64.b64encode(b"admin").decode()}, 401),
            ("broken base64", {"Authorization": "Basic !!!notbase64"}, 401),
            ("another scheme", {"Authorization": "Bearer " + PASSWORD}, 401),
            ("the right credentials", basic("admin", PASSWORD), 200),
        ]
        for what, headers, expected in cases:
            answer = request(port, "127.0.0.11", headers=headers)
            answers.append(answer)
            check(status(answer) == expected, f"{what}: {expected} ({answer[:60]!r})")
            if expected == 401:
                check(b"WWW-Authenticate: Basic realm=\"Korvane\"" in answer, f"{what}: the answer asks for credentials")
        good = basic("admin", PASSWORD)

        # Requests that are not let through: (what, method, path, headers, body, expected)
        cases = [
            ("POST", "POST", "/board", good, b"x=1", 405),
            ("DELETE", "DELETE", "/board", good, b"", 405),
            ("PUT of a big body", "PUT", "/board", good, b"z" * 100000, 413),
            ("huge headers", "GET", "/board", dict(good, **{"X-Big": "a" * 100000}), b"", 431),
            ("many headers", "GET", "/board", dict(good, **{f"X-H{i}": "v" * 40 for i in range(1000)}), b"", 431),
            ("a long path", "GET", "/board/" + "a" * 50000, good, b"", 431),
            ("path traversal", "GET", "/board/../../../../etc/passwd", good, b"", 404),
            ("encoded path traversal", "GET", "/%2e%2e/%2e%2e/etc/passwd", good, b"", 404),
            ("encoded slashes", "GET", "/board/..%2f..%2f..%2fetc%2fpasswd", good, b"", 404),
            ("an unknown path", "GET", "/etc/passwd", good, b"", 404),
        ]
        for what, method, path, headers, body, expected in cases:
            answer = request(port, "127.0.0.12", path=path, method=method, headers=headers, body=body)
            answers.append(answer)
            check(status(answer) == expected, f"{what}: {expected} ({answer[:60]!r})")
            check(b"root:" not in answer, f"{what}: no file of the computer in the answer")

        # Requests to upgrade to a WebSocket are answered as others and leave no line in the service's log.
        for _ in range(20):
            answer = request(port, "127.0.0.12", path="/healthz",
                             headers=dict(good, Connection="Upgrade", Upgrade="websocket"))
        check(status(answer) == 200, f"a WebSocket upgrade is answered as a plain request ({answer[:30]!r})")
        time.sleep(0.5)
        while service.proc.next_line(0.1) is not None:
            pass
        noise = [l for l in service.proc.seen if "qt.httpserver" in l]
        check(not noise, f"clients leave no line in the service's log: {noise[:2]}")

        # Slowloris: a header line now and then never makes a request.
        s = connect(port, "127.0.0.13")
        s.sendall(b"GET /board HTTP/1.1\r\nHost: x\r\n")
        begun = time.monotonic()
        answer = b""
        try:
            s.settimeout(1.5)
            while time.monotonic() - begun < 30:
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                except socket.timeout:
                    continue
        except (BrokenPipeError, ConnectionResetError):
            pass
        held = time.monotonic() - begun
        s.close()
        check(status(answer) == 408 and held < 15, f"slowloris: 408 after {held:.1f} s ({answer[:40]!r})")

        # A connection that says nothing is closed too.
        s = connect(port, "127.0.0.14")
        begun = time.monotonic()
        answer = read_answer(s, 30)
        check(status(answer) == 408 and time.monotonic() - begun < 15,
              f"a silent connection: 408 after {time.monotonic() - begun:.1f} s")
        s.close()

        # Too many connections from one address: beyond the bound they are told so; others still get in.
        held = [connect(port, "127.0.0.15") for _ in range(32)]
        answer = request(port, "127.0.0.15", path="/healthz", headers=good)
        check(status(answer) == 503, f"the 33rd connection of one address: 503 ({answer[:40]!r})")
        answer = request(port, "127.0.0.16", path="/healthz", headers=good)
        check(status(answer) == 200, "another address still gets in")
        for s in held:
            s.close()

        # Too many requests from one address.
        s = connect(port, "127.0.0.17")
        one = (b"GET /healthz HTTP/1.1\r\nHost: x\r\nAuthorization: " + good["Authorization"].encode() + b"\r\n\r\n")
        s.sendall(one * 60)
        data, codes = b"", []
        s.settimeout(0.5)
        deadline = time.monotonic() + 10
        while len(codes) < 60 and time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            data += chunk
            codes = [int(c) for c in re.findall(rb"HTTP/1\.1 (\d{3}) ", data)]
        s.close()
        check(codes.count(200) >= 20 and codes.count(429) >= 1,
              f"60 requests at once from one address: {codes.count(200)} answered, {codes.count(429)} told 429")

        # TLS on the plain port.
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        try:
            request(port, "127.0.0.18", path="/healthz", wrap=lambda s: ctx.wrap_socket(s))
            check(False, "TLS on the plain port fails")
        except (ssl.SSLError, OSError) as e:
            check(True, f"TLS on the plain port fails: {type(e).__name__}")

        for answer in answers:
            if SMTP_SECRET.encode() in answer or pw_hash.encode() in answer or PASSWORD.encode() in answer:
                check(False, "no answer carries a secret")
                break
        else:
            check(True, "no answer carries the SMTP password, the password or its hash")

        # The cycle takes as long under attack as without it.
        calm = []
        for _ in range(3):
            service.run_cycle_now()
            calm += service.wait_cycles(1, 10)
        attack = Attack(port)
        time.sleep(2)
        busy = []
        for _ in range(3):
            service.run_cycle_now()
            busy += service.wait_cycles(1, 10)
        attack.stop()
        check(len(calm) == 3 and len(busy) == 3, f"three cycles ran before and three during the attack: {calm} {busy}")
        check(attack.rounds > 0, f"the attack ran ({attack.rounds} huge requests)")
        check(max(busy or [99]) <= max(calm or [0]) + 0.3,
              f"the cycle took as long under attack: {busy} s against {calm} s")
        answer = request(port, "127.0.0.19", path="/healthz", headers=good)
        check(status(answer) == 200, "the endpoint answers after the attack")
    finally:
        for p in ports:
            p.stop()
        service.close()


def tls_endpoint(binary, cert, key):
    service = WebService(binary, [("Servers", [])], web=f"Certificate={cert}\nPrivateKey={key}\n")
    try:
        started = service.start()
        check(service.url is not None and service.url.startswith("https://"), f"the TLS endpoint is up: {started!r}")
        port = int(service.url.rsplit(":", 1)[1])
        ctx = ssl.create_default_context(cafile=cert)
        ctx.check_hostname = False
        answer = request(port, "127.0.0.31", path="/healthz", wrap=lambda s: ctx.wrap_socket(s))
        check(status(answer) == 200, f"HTTPS with the configured certificate: 200 ({answer[:30]!r})")
        answer = request(port, "127.0.0.31", path="/board", wrap=lambda s: ctx.wrap_socket(s))
        check(status(answer) == 200 and b"Korvane Monitor" in answer, "the board over HTTPS")
        answer = request(port, "127.0.0.32", path="/healthz")
        check(status(answer) == 0, f"plain HTTP on the TLS port gets no HTTP answer: {answer[:30]!r}")
        s = connect(port, "127.0.0.33")
        begun = time.monotonic()
        read_answer(s, 30)
        s.close()
        check(time.monotonic() - begun < 15, f"a TLS client that never says hello is dropped ({time.monotonic() - begun:.1f} s)")
    finally:
        service.close()


def bad_settings(binary):
    for what, web, expected in [
        ("a bad Listen", "Listen=127.0.0.1:99999\n", "[Web] Listen=127.0.0.1:99999 is not usable"),
        ("a missing key file", "Certificate=/nonexistent.pem\nPrivateKey=/nonexistent.key\n", "[Web] Certificate=/nonexistent.pem cannot be read"),
        ("a password that is no hash", "User=admin\nPasswordHash=plaintext\n", "[Web] PasswordHash is not a crypt(3) hash"),
        ("an empty Listen", "Listen=\n", None),
    ]:
        service = WebService(binary, [("Servers", [])], web=web)
        try:
            line = service.start()
            if expected:
                check(line is not None and expected in line, f"{what}: the log says so: {line!r}")
                with open(os.path.join(service.home, "Korvane-TRACK.log")) as f:
                    check(expected in f.read(), f"{what}: the track trace says so")
            else:
                check(line is None, f"{what}: no endpoint and nothing to complain about: {line!r}")
            check(service.url is None, f"{what}: no endpoint")
            took = service.wait_cycles(1, 15)
            check(len(took) == 1, f"{what}: the service runs its cycle all the same")
        finally:
            service.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    keys = tempfile.mkdtemp(prefix="kv-web-tls-")
    cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    try:
        plain_endpoint(binary)
        tls_endpoint(binary, cert, key)
        bad_settings(binary)
    finally:
        shutil.rmtree(keys, ignore_errors=True)
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
