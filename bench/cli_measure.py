#!/usr/bin/env python3
"""Runs one command and prints "seconds=S maxrss_kib=K status=N" for it alone
(wait4 gives the child's own resource use). Output of the command goes to
the files named by --out/--err (default /dev/null)."""
import os
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    out = err = os.devnull
    while args and args[0] in ("--out", "--err"):
        if args[0] == "--out":
            out = args[1]
        else:
            err = args[1]
        args = args[2:]
    with open(out, "wb") as o, open(err, "wb") as e:
        t0 = time.monotonic()
        p = subprocess.Popen(args, stdout=o, stderr=e)
        _, status, usage = os.wait4(p.pid, 0)
        t1 = time.monotonic()
    code = os.waitstatus_to_exitcode(status)
    print(f"seconds={t1 - t0:.3f} maxrss_kib={usage.ru_maxrss} status={code}")
    sys.exit(0 if code == 0 else 1)


if __name__ == "__main__":
    main()
