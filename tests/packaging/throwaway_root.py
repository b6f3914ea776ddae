"""A throwaway root: this computer's own file system under an overlay whose changes vanish.

Everything runs in new mount, PID and network namespaces (only loopback, nothing leaves
the machine); package installs, accounts and files made inside land in a tmpfs upper layer
and are gone when the namespaces end. Needs root.
"""
import os
import subprocess
import sys
import tempfile


def run_inside(script, args):
    """Runs `python3 script args...` in a new throwaway root; its exit status."""
    base = tempfile.mkdtemp(prefix="kv-throwaway-root-")
    argv = ["unshare", "--mount", "--pid", "--net", "--fork", "--kill-child",
            "/usr/bin/python3", os.path.abspath(__file__), base, os.path.abspath(script)] + list(args)
    try:
        return subprocess.run(argv).returncode
    finally:
        os.rmdir(base)  # only the mount point: the layers lived in a tmpfs of the namespace


def _mount(*argv):
    subprocess.run(["mount"] + list(argv), check=True)


def _enter(base, script, args):
    """In the new namespaces: builds the overlay on a tmpfs at base, enters it and runs the script there."""
    _mount("--make-rprivate", "/")
    _mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", base)
    for d in ("upper", "work", "root"):
        os.makedirs(os.path.join(base, d))
    root = os.path.join(base, "root")
    _mount("-t", "overlay", "overlay", "-o", f"lowerdir=/,upperdir={base}/upper,workdir={base}/work", root)
    _mount("-t", "proc", "proc", os.path.join(root, "proc"))
    _mount("--rbind", "/dev", os.path.join(root, "dev"))
    _mount("--rbind", "/sys", os.path.join(root, "sys"))
    # No systemd here: /run and /tmp start empty, as after a boot.
    _mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", os.path.join(root, "run"))
    _mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", os.path.join(root, "tmp"))
    # The tests (the script's folder and its neighbours, whose helpers it uses) and the
    # folders its arguments name stay visible at their paths, even where they live under
    # /tmp or /run (a checkout or build tree may be there).
    shown = [os.path.dirname(os.path.dirname(script))] + [a if os.path.isdir(a) else os.path.dirname(a)
                                                          for a in args if os.path.exists(a)]
    # A folder named by KV_PACKAGING_SHOTS keeps what the test leaves there (pictures).
    keep = os.environ.get("KV_PACKAGING_SHOTS")
    if keep:
        os.makedirs(keep, exist_ok=True)
        shown.append(keep)
    for path in dict.fromkeys(os.path.abspath(p) for p in shown):
        os.makedirs(root + path, exist_ok=True)
        _mount("--bind", path, root + path)
    os.chroot(root)
    os.chdir("/")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    os.execv("/usr/bin/python3", ["/usr/bin/python3", script] + args)


if __name__ == "__main__":
    _enter(sys.argv[1], sys.argv[2], sys.argv[3:])
