#!/usr/bin/env python3
"""Whole-process start-up: exec to the page's load event, the real start-up path against a
bare WebKitGTK window loading the same HTML from a file, run alternately. Run under a display
(the build target wraps it in scripts/with-xvfb.sh). Prints both figures and the ratio."""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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

    root = tempfile.mkdtemp(prefix="tessarine-startup-bench-")
    try:
        env = dict(os.environ)
        env.update(XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
                   XDG_CONFIG_HOME=f"{root}/config", WINEPREFIX=f"{root}/no-prefix")
        page = pathlib.Path(args.html).resolve().as_uri()
        runs = {"app": [], "baseline": []}
        cmds = {"app": [args.app], "baseline": [args.baseline, page]}
        # One warm-up each, not counted: the first start fills the system's caches.
        for kind in ("app", "baseline"):
            one_run(cmds[kind], env, 60)
        for i in range(args.rounds):
            order = ("app", "baseline") if i % 2 == 0 else ("baseline", "app")
            for kind in order:
                runs[kind].append(one_run(cmds[kind], env, 60))
        app = statistics.median(runs["app"])
        base = statistics.median(runs["baseline"])
        ratio = app / base
        print(f"exec to load event, median of {args.rounds} alternating runs:")
        print(f"  tessarine start-up : {app * 1000:8.1f} ms")
        print(f"  bare WebKitGTK     : {base * 1000:8.1f} ms")
        print(f"  ratio              : {ratio:8.3f} (target <= {TARGET:.2f}) "
              f"{'met' if ratio <= TARGET else 'NOT met'}")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
