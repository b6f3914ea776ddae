#!/usr/bin/python3
"""Slots between two computers: two network namespaces joined by a veth pair.

Computer KVHOSTA (10.213.7.1) sends; computer KVHOSTB (10.213.7.2) listens on KVCORE,
Monitor1 and Tray1. KVHOSTA also listens on KVCORE and Tray1 to see what "*" delivers
locally. Names resolve through /etc/netns/<ns>/hosts. Needs root.

usage: slots_between_computers.py PATH/TO/kv_slot_peer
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

PEER = os.path.abspath(sys.argv[1])
NET = TwoComputers(f"kvp{os.getpid()}", subnet=7)
NS_A, NS_B = NET.ns_a, NET.ns_b
ADDR_B = NET.addr_b

check = Checklist()


environment = TwoComputers.environment


class Listener:
    """kv_slot_peer listen inside a namespace; the messages it prints are collected."""

    def __init__(self, ns, env, slots):
        self.output = ProcessLines(NET.command(ns, PEER, "listen", *slots), env, stdin=True, stderr=None)
        first = self.output.next_line(10)
        if first != "READY":
            raise RuntimeError(f"listener in {ns} did not start: {first!r}")

    @property
    def messages(self):
        """Every message printed so far, as (slot, code, from the network, text1)."""
        messages = []
        for line in self.output.seen[1:]:
            _, slot, code, _value, net, text = line.split(" ", 5)
            messages.append((slot, int(code), net == "1", text))
        return messages

    def collect(self, seconds):
        """Gathers messages for a while; returns all seen so far."""
        self.output.gather(seconds)
        return self.messages

    def wait_for(self, text, count=1, seconds=3.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if len(self.having(text)) >= count:
                break
            self.collect(0.1)
        return self.having(text)

    def having(self, text):
        return [m for m in self.messages if m[3] == text]

    def stop(self):
        self.output.stop()


def send(ns, env, server, slot, code, text):
    return subprocess.run(NET.command(ns, PEER, "send", server, slot, str(code), text),
                          env=env, timeout=20).returncode == 0


def main():
    if os.geteuid() != 0:
        print("FAIL this test creates network namespaces and must run as root")
        return 1
    root = tempfile.mkdtemp(prefix="kv-slots-")
    listeners = []
    try:
        NET.set_up()
        env_a = environment(os.path.join(root, "a"), "KVHOSTA")
        env_b = environment(os.path.join(root, "b"), "KVHOSTB")
        at_b = Listener(NS_B, env_b, ["KVCORE", "Monitor1", "Tray1"])
        listeners.append(at_b)
        at_a = Listener(NS_A, env_a, ["KVCORE", "Tray1"])
        listeners.append(at_a)

        check(send(NS_A, env_a, "KVHOSTB", "KVCORE", 17, "by name"), "send to KVCORE on KVHOSTB reports true")
        got = at_b.wait_for("by name")
        check(got == [("KVCORE", 17, True, "by name")], f"KVCORE on KVHOSTB got it from the network: {got}")

        check(send(NS_A, env_a, "kvhostb", "monitor1", 33, "to board"), "send to Monitor1 on kvhostb reports true")
        got = at_b.wait_for("to board")
        check(got == [("Monitor1", 33, True, "to board")], f"Monitor1 on KVHOSTB got it: {got}")

        check(send(NS_A, env_a, ADDR_B, "KVCORE", 18, "by address"), "send to KVCORE at an address reports true")
        got = at_b.wait_for("by address")
        check(got == [("KVCORE", 18, True, "by address")], f"KVCORE on KVHOSTB got it by address: {got}")

        check(send(NS_A, env_a, "*", "KVCORE", 17, "everyone"), "send to KVCORE on * reports true")
        got_b = at_b.wait_for("everyone")
        check(got_b == [("KVCORE", 17, True, "everyone")], f"KVCORE on KVHOSTB got the broadcast: {got_b}")
        got_a = at_a.wait_for("everyone")
        # The local copy and the looped-back broadcast carry one id: exactly one is kept.
        check(len(got_a) == 1 and got_a[0][:2] == ("KVCORE", 17), f"KVCORE on KVHOSTA got it once: {got_a}")

        check(send(NS_A, env_a, "*", "Tray1", 1, "local only"), "send to Tray1 on * reports true")
        got_a = at_a.wait_for("local only")
        check(got_a == [("Tray1", 1, False, "local only")], f"Tray1 on KVHOSTA got it locally: {got_a}")

        check(not send(NS_A, env_a, "KVHOSTB", "Tray1", 1, "not over the network"),
              "send to Tray1 on KVHOSTB reports false")
        check(not send(NS_A, env_a, "KVHOSTB", "QRL_GUI", 513, "not over the network"),
              "send to QRL_GUI on KVHOSTB reports false")

        # Nothing else may turn up: no second copies, nothing for Tray1 on KVHOSTB.
        at_a.collect(0.5)
        at_b.collect(0.5)
        check(not at_b.having("not over the network"), "Tray1 on KVHOSTB got nothing")
        check(not at_b.having("local only"), "a broadcast to Tray1 stayed on KVHOSTA")
        check(len(at_b.having("everyone")) == 1 and len(at_a.having("everyone")) == 1, "no second copies")
    finally:
        for listener in listeners:
            listener.stop()
        NET.tear_down()
        shutil.rmtree(root, ignore_errors=True)
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
