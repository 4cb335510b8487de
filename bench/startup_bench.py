#!/usr/bin/env python3
"""Whole-process start-up: exec to the page's load event, the real start-up path against two
bare WebKitGTK windows loading the same page from a file (WebKitGTK's default settings; painting
on the CPU as the program does), run alternately while no other web-engine process runs. Run
under a display (the build target wraps it in scripts/with-xvfb.sh). Prints the medians and the
ratios."""

import argparse
import pathlib
import subprocess
import sys
import time

from window_rounds import SIDES, Alone, alternate, commands, report, scratch_env

TARGETS = {"bare, default": 1.00}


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
    ap.add_argument("--html", required=True, help="the page as the build configures it")
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()

    with scratch_env("tessarine-startup-bench-") as env:
        page = pathlib.Path(args.html).resolve().as_uri()
        cmds = commands(args.app, args.baseline, page)
        # One warm-up each, not counted: the first start fills the system's caches.
        for side in SIDES:
            one_run(cmds[side], env, 60)
        alone = Alone(lambda s: f"{s * 1000:8.1f} ms")
        medians = alternate(args.rounds, lambda side: one_run(cmds[side], env, 60), alone)
    report(f"exec to load event, median of {args.rounds} alternating rounds:", medians, TARGETS,
           alone)
    return 0


if __name__ == "__main__":
    sys.exit(main())
