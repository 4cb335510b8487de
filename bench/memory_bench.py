#!/usr/bin/env python3
"""Whole-application memory: the sum of PSS (/proc/PID/smaps_rollup) of the program and every
process it started (WebKit's web and network processes), a few seconds after its page has
loaded, against two bare WebKitGTK windows loading the same page from a file (WebKitGTK's
default settings; painting on the CPU as the program does), run alternately while no other
web-engine process runs. Run under a display (the build target wraps it in
scripts/with-xvfb.sh). Prints the medians and the ratios."""

import argparse
import os
import pathlib
import select
import signal
import subprocess
import sys
import time

from window_rounds import Alone, alternate, commands, report, scratch_env

TARGETS = {"bare, default": 0.60, "bare, CPU painting": 1.00}


def children_of():
    """parent pid -> child pids, for every process now running."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_kib(root):
    tree, total, todo = children_of(), 0, [root]
    while todo:
        pid = todo.pop()
        total += pss_kib(pid)
        todo.extend(tree.get(pid, []))
    return total


class NoLoad(RuntimeError):
    pass


def one_run(cmd, env, settle, timeout=60):
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, start_new_session=True)
    try:
        ready, _, _ = select.select([p.stdout], [], [], timeout)
        if not ready or p.stdout.readline().strip() != "loaded":
            raise NoLoad(f"{cmd[0]} did not load its page (exit {p.poll()})")
        time.sleep(settle)
        return tree_pss_kib(p.pid) / 1024
    finally:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                break
            try:
                p.wait(5)
                break
            except subprocess.TimeoutExpired:
                pass
        p.wait()
        time.sleep(0.5)  # the web processes end with the program


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the real start-up, reporting its load event")
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--html", required=True, help="the page as the build configures it")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--settle", type=float, default=4.0, help="seconds after the load")
    args = ap.parse_args()

    # The page's update check stays on this machine: a proxy nobody listens at.
    with scratch_env("tessarine-memory-bench-", http_proxy="http://127.0.0.1:9",
                     https_proxy="http://127.0.0.1:9", no_proxy="") as env:
        page = pathlib.Path(args.html).resolve().as_uri()
        cmds = commands(args.app, args.baseline, page, "--stay")

        def measure(side):
            # Now and then a start never gets its display; that run is made again.
            for attempt in range(3):
                try:
                    return one_run(cmds[side], env, args.settle)
                except NoLoad as e:
                    if attempt == 2:
                        raise
                    print(f"  ({e}; once more)", file=sys.stderr)

        alone = Alone(lambda m: f"{m:8.1f} MiB")
        medians = alternate(args.rounds, measure, alone)
    report(f"PSS of the whole application {args.settle:g} s after the load, "
           f"median of {args.rounds} alternating rounds:", medians, TARGETS, alone)
    return 0


if __name__ == "__main__":
    sys.exit(main())
