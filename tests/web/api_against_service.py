#!/usr/bin/python3
"""The JSON API and the metrics of a running KVService: every JSON answer against the
documented schema, /metrics through the Prometheus client's parsers (both text formats),
names with quotes, backslashes and line feeds coming back as stored, bad parameters
answered 400 and unknown monitors 404, and no stored secret in any answer.

usage: api_against_service.py PATH/TO/KVService PATH/TO/v1.schema.json
"""
import json
import os
import socket
import sys
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "browser"))
from checklist import Checklist  # noqa: E402
from webservice import PortListener, WebService, free_port  # noqa: E402

import jsonschema  # noqa: E402
from prometheus_client.openmetrics.parser import text_string_to_metric_families as parse_openmetrics  # noqa: E402
from prometheus_client.parser import text_string_to_metric_families as parse_prometheus  # noqa: E402

SERVICE, SCHEMA_PATH = sys.argv[1:3]
check = Checklist()
with open(SCHEMA_PATH) as f:
    SCHEMA = json.load(f)

NAMES = ['say "hi"', "back\\slash\\", "two\nlines", "tab\tand ünï €", 'all "of\\them"\n']
# Two monitors whose peer answers after SLOW_SECONDS: the second one's probe runs ahead
# of the walk, which waits for the first, so its time is not the walk's.
SLOW = ["slow reply 1", "slow reply 2"]
SLOW_SECONDS = 0.6
GROUPS = ['Web "front"', "Store\\Backups"]
SECRETS = {}  # marker -> where it is stored
CLOSED = free_port()  # a port nothing listens on


class SlowPeer:
    """Answers "PONG" to whatever it reads, SLOW_SECONDS later."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    @staticmethod
    def _answer(conn):
        with conn:
            try:
                conn.recv(100)
                time.sleep(SLOW_SECONDS)
                conn.sendall(b"PONG\r\n")
            except OSError:
                pass

    def stop(self):
        self.sock.close()


def secret(where):
    marker = f"SECRET{len(SECRETS):02d}x{os.getpid()}"
    SECRETS[marker] = where
    return marker


def seed_secrets(db):
    """Every place a secret lives gets a marker of its own."""
    for (uid,) in db.execute("SELECT UID FROM Monitors").fetchall():
        fields = ("UserName", "UserPassword", "UserServer", "MailtoPrimary", "MailToSecondary", "NetSendPri",
                  "NetSendSec", "ServerDownCMD", "ServerUpCMD", "Notes1", "Notes2")
        db.execute(f"UPDATE Monitors SET {', '.join(f + '=?' for f in fields)}, ErrorCount=1, ErrorCountLeft=1"
                   " WHERE UID=?", [secret(f"Monitors.{f}") for f in fields] + [uid])
    # The request and reply texts of a connection check change its outcome: only the closed port gets them.
    db.execute("UPDATE Monitors SET Send=?, Recieve=? WHERE Port=?",
               (secret("Monitors.Send"), secret("Monitors.Recieve"), CLOSED))
    db.execute(f"UPDATE Monitors SET Send='PING', Recieve='PONG' WHERE FriendlyName IN ({', '.join('?' * len(SLOW))})",
               SLOW)
    for (uid,) in db.execute("SELECT UID FROM Groups").fetchall():
        db.execute("UPDATE Groups SET UserName=?, UserPassword=?, UserServer=? WHERE UID=?",
                   (secret("Groups.UserName"), secret("Groups.UserPassword"), secret("Groups.UserServer"), uid))
    fields = ("SMTPUSERNAME1", "SMTPUSERPASSWORD1", "SMTPUSERNAME2", "SMTPUSERPASSWORD2", "SMTPHOST1", "SMTPID1")
    db.execute(f"UPDATE Settings SET {', '.join(f + '=?' for f in fields)}", [secret(f"Settings.{f}") for f in fields])


def get(url, accept=None):
    """(status, content type, body text) of a GET."""
    request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
    try:
        with urllib.request.urlopen(request, timeout=20) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode("utf-8")


def valid(body, definition, what):
    try:
        document = json.loads(body)
        jsonschema.validate(document, dict(SCHEMA, **{"$ref": f"#/$defs/{definition}"}),
                            cls=jsonschema.Draft202012Validator)
    except (ValueError, jsonschema.ValidationError) as e:
        check(False, f"{what} follows the schema's {definition}: {str(e)[:400]}")
        return None
    check(True, f"{what} follows the schema's {definition}")
    return document


def main():
    up = PortListener()
    slow = SlowPeer()
    monitors = [("127.0.0.1", NAMES[0], up.port), ("127.0.0.1", NAMES[1], CLOSED), ("127.0.0.1", NAMES[2], up.port)]
    others = [("127.0.0.1", n, up.port) for n in NAMES[3:]] + [("127.0.0.1", n, slow.port) for n in SLOW]
    service = WebService(SERVICE, [(GROUPS[0], monitors), (GROUPS[1], others)],
                         web="RequestsPerSecond=1000\n", verbose=False, seed_sql=seed_secrets)
    bodies = []
    try:
        service.start()
        check(service.url is not None, f"the web endpoint listens: {service.url}")
        if service.url is None:
            return check.verdict()
        status, _, text = get(service.url + "/healthz")
        check(status == 200 and text.startswith("ok\n") and "last cycle: none yet" in text,
              f"/healthz before the first cycle: {status} {text!r}")

        service.run_cycle_now()
        took = service.wait_cycles(1, 60)
        check(len(took) == 1, f"a cycle ran: {took}")

        status, ctype, text = get(service.url + "/api/v1/status")
        bodies.append(text)
        check(status == 200 and ctype.startswith("application/json"), f"/api/v1/status: {status} {ctype}")
        doc = valid(text, "statusAnswer", "/api/v1/status")
        if doc:
            by_name = {m["name"]: m for m in doc["monitors"]}
            check(sorted(by_name) == sorted(NAMES + SLOW), f"every monitor name comes back as stored: {sorted(by_name)}")
            check(by_name[NAMES[0]]["stateName"] == "ok" and by_name[NAMES[1]]["stateName"] == "warning",
                  f"states after the cycle: {[(n, by_name[n]['stateName']) for n in NAMES[:2]]}")
            check(all(m["checkSeconds"] is not None for m in doc["monitors"]), "every checked monitor has its check time")
            slow_times = [by_name[n]["checkSeconds"] for n in SLOW]
            check(all(SLOW_SECONDS - 0.05 <= t < SLOW_SECONDS + 3 for t in slow_times)
                  and all(by_name[n]["stateName"] == "ok" for n in SLOW),
                  f"the slow peer's checks took its time, also the one that ran ahead: {slow_times}")
            check(by_name[NAMES[1]]["lastMessage"].startswith("Connection failure"),
                  f"last message of the closed port: {by_name[NAMES[1]]['lastMessage']!r}")
            groups = {g["name"]: g for g in doc["groups"]}
            web = groups.get(GROUPS[0], {})
            check((web.get("monitors"), web.get("enabled"), web.get("ok"), web.get("warning"), web.get("failure"))
                  == (3, 3, 2, 1, 0), f"group counts of {GROUPS[0]!r}: {web}")
            check(doc["lastCycle"] is not None and doc["lastCycle"]["monitors"] == len(NAMES) + len(SLOW),
                  f"the last cycle: {doc['lastCycle']}")
            uid = by_name[NAMES[1]]["uid"]
            status, _, text = get(f"{service.url}/api/v1/monitors/{uid}")
            bodies.append(text)
            check(status == 200, f"/api/v1/monitors/{uid}: {status}")
            detail = valid(text, "monitorAnswer", f"/api/v1/monitors/{uid}")
            if detail:
                check(detail["monitor"]["name"] == NAMES[1] and len(detail["recentEvents"]) >= 1,
                      f"the monitor with its recent events: {detail['recentEvents'][:1]}")

        for path in ("/api/v1/monitors/999999", "/api/v1/monitors/abc", "/api/v1/monitors/-1"):
            status, ctype, text = get(service.url + path)
            check(status == 404 and ctype.startswith("application/json"), f"{path}: {status}")
            valid(text, "errorAnswer", path)

        status, _, text = get(service.url + "/api/v1/events")
        bodies.append(text)
        events = valid(text, "eventsAnswer", "/api/v1/events")
        if events:
            check(len(events["events"]) >= 1, f"events recorded by the cycle: {len(events['events'])}")
            first = events["events"][0]["uid"]
            status, _, text = get(f"{service.url}/api/v1/events?since={first - 1}&limit=1")
            page = valid(text, "eventsAnswer", "/api/v1/events?since=&limit=1")
            check(page is not None and [e["uid"] for e in page["events"]] == [first] and page["nextSince"] == first,
                  f"since and limit: {page}")
        for query in ("limit=0", "limit=1001", "limit=abc", "limit=", "since=", "since=-1", "since=soon",
                      "since=1&since=2", "sinse=1", "limit=1%0A"):
            status, ctype, text = get(f"{service.url}/api/v1/events?{query}")
            check(status == 400 and ctype.startswith("application/json"), f"events?{query}: {status}")
            valid(text, "errorAnswer", f"events?{query}")

        # The two text formats through their parsers.
        for fmt, accept, parse in (("Prometheus text", None, parse_prometheus),
                                   ("OpenMetrics", "application/openmetrics-text; version=1.0.0", parse_openmetrics)):
            status, ctype, text = get(service.url + "/metrics", accept)
            bodies.append(text)
            check(status == 200 and ("openmetrics" in ctype) == (accept is not None), f"/metrics as {fmt}: {ctype}")
            try:
                families = {f.name: f for f in parse(text)}
            except Exception as e:  # the parser's own error says what is wrong
                check(False, f"/metrics as {fmt} parses: {e}")
                continue
            check(True, f"/metrics as {fmt} parses ({len(families)} families)")
            state = {s.labels["monitor"]: s for s in families["korvane_monitor_state"].samples}
            check(sorted(state) == sorted(NAMES + SLOW), f"{fmt}: monitor labels come back as stored: {sorted(state)}")
            s = state.get(NAMES[1])
            check(s is not None and s.value == 2 and s.labels["group"] == GROUPS[0]
                  and s.labels["type"] == "Connection" and s.labels["server"] == "127.0.0.1",
                  f"{fmt}: the closed port's state and labels: {s}")
            durations = families["korvane_monitor_check_duration_seconds"].samples
            check(len(durations) == len(NAMES) + len(SLOW) and all(0 <= d.value < 30 for d in durations),
                  f"{fmt}: a check duration per monitor: {[d.value for d in durations]}")
            budget = {x.labels["monitor"]: x.value for x in families["korvane_monitor_error_budget_left"].samples}
            check(budget.get(NAMES[1]) == 0 and budget.get(NAMES[0]) == 1, f"{fmt}: error budget left: {budget}")
            last = families["korvane_monitor_last_check_timestamp_seconds"].samples
            check(len(last) == len(NAMES) + len(SLOW), f"{fmt}: a last check time per monitor")
            cycles = families["korvane_cycles"].samples
            check(cycles and cycles[0].name == "korvane_cycles_total" and cycles[0].value >= 1,
                  f"{fmt}: cycles counted: {cycles}")
            walked = families["korvane_cycle_monitors_walked"].samples
            check(walked and walked[0].value == len(NAMES) + len(SLOW), f"{fmt}: monitors of the last cycle: {walked}")

        status, _, text = get(service.url + "/healthz")
        check(status == 200 and "database: readable" in text and "last cycle: ended" in text,
              f"/healthz after a cycle: {text!r}")

        leaked = [(m, SECRETS[m]) for m in SECRETS if any(m in b for b in bodies)]
        check(len(SECRETS) > 40 and not leaked, f"no stored secret in any answer ({len(SECRETS)} seeded): {leaked}")
    finally:
        up.stop()
        slow.stop()
        service.close()
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
