"""Two test computers in network namespaces joined by a veth pair.

Computer KVHOSTA (10.213.x.1) and KVHOSTB (10.213.x.2); names resolve inside the
namespaces through /etc/netns/<ns>/hosts, which `ip netns exec` mounts over
/etc/hosts. Everything is removed again by tear_down(). Needs root.
"""
import os
import shutil
import subprocess


class TwoComputers:
    def __init__(self, tag, subnet=7):
        self.tag = tag
        self.ns_a, self.ns_b = f"{tag}a", f"{tag}b"
        self.addr_a, self.addr_b = f"10.213.{subnet}.1", f"10.213.{subnet}.2"
        self.hosts = f"127.0.0.1 localhost\n{self.addr_a} kvhosta\n{self.addr_b} kvhostb\n"

    @staticmethod
    def _run(*args):
        subprocess.run(args, check=True)

    def set_up(self):
        for ns in (self.ns_a, self.ns_b):
            os.makedirs(f"/etc/netns/{ns}", exist_ok=True)
            with open(f"/etc/netns/{ns}/hosts", "w") as f:
                f.write(self.hosts)
            self._run("ip", "netns", "add", ns)
            self._run("ip", "-n", ns, "link", "set", "lo", "up")
        self._run("ip", "link", "add", f"{self.tag}va", "netns", self.ns_a, "type", "veth",
                  "peer", "name", f"{self.tag}vb", "netns", self.ns_b)
        for ns, dev, addr in ((self.ns_a, f"{self.tag}va", self.addr_a), (self.ns_b, f"{self.tag}vb", self.addr_b)):
            self._run("ip", "-n", ns, "addr", "add", f"{addr}/24", "broadcast", "+", "dev", dev)
            self._run("ip", "-n", ns, "link", "set", dev, "up")

    def tear_down(self):
        for ns in (self.ns_a, self.ns_b):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
            shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)

    @staticmethod
    def environment(root, computer):
        """A Korvane home and slot directory of one computer."""
        env = dict(os.environ)
        env["KORVANE_HOME"] = os.path.join(root, "home")
        env["KORVANE_RUNTIME_DIR"] = os.path.join(root, "run")
        env["KORVANE_COMPUTERNAME"] = computer
        os.makedirs(env["KORVANE_HOME"], exist_ok=True)
        return env

    @staticmethod
    def command(ns, *argv):
        return ["ip", "netns", "exec", ns, *argv]
