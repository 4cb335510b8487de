#!/usr/bin/env python3
"""Whole-process start-up: exec to the page's load event, the real start-up path against a
bare WebKitGTK window loading the same HTML from a file, run alternately. Run under a display
(the build target wraps it in scripts/with-xvfb.sh). Prints both figures and the ratio."""

import argparse
import pathlib
import subprocess
import sys
import time

from window_pair import alternate, report, scratch_env

TARGET = 1.10


def one_run(cmd, env, timeout):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    try:
        line = p.stdout.readline()
        elapsed = time.perf_counter() - start
        p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise
    if line.strip() != "loaded":
        raise RuntimeError(f"{cmd[0]} ended without loading its page (exit {p.returncode})")
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the real start-up, ending at the load event")
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--html", required=True, help="the page's source file")
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()

    with scratch_env("tessarine-startup-bench-") as env:
        page = pathlib.Path(args.html).resolve().as_uri()
        cmds = {"app": [args.app], "baseline": [args.baseline, page]}
        # One warm-up each, not counted: the first start fills the system's caches.
        for kind in ("app", "baseline"):
            one_run(cmds[kind], env, 60)
        app, base = alternate(args.rounds, lambda kind: one_run(cmds[kind], env, 60))
    report(f"exec to load event, median of {args.rounds} alternating runs:", "tessarine start-up",
           app, base, lambda s: f"{s * 1000:8.1f} ms", TARGET)
    return 0


if __name__ == "__main__":
    sys.exit(main())
