#!/usr/bin/python3
"""The packages installed, run and purged in a throwaway root (see throwaway_root.py).

usage: install_test.py DEB_DIR
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from throwaway_root import run_inside  # noqa: E402

if __name__ == "__main__":
    if os.geteuid() != 0:
        print("FAIL installing packages into a throwaway root needs root")
        sys.exit(1)
    sys.exit(run_inside(os.path.join(HERE, "install_run.py"), [os.path.abspath(sys.argv[1])]))
