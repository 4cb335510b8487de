"""What the window benchmarks share: the program and two bare WebKitGTK windows (one with
WebKitGTK's default settings, one painting as the program does), each started in a scratch home
of its own with no web-engine variable from outside, measured in alternating rounds while no
other web-engine process runs on the machine, and their medians set side by side."""

import contextlib
import os
import shutil
import statistics
import sys
import tempfile
import time

# The sides of one round, in the order of the first round.
SIDES = ("tessarine", "bare, default", "bare, CPU painting")
# Variables that change what the web engine does: none comes in from the bench's caller.
ENGINE_PREFIXES = ("WEBKIT_", "JSC_")


def commands(app, baseline, page, *extra):
    """The command of each side; `extra` goes to all three (the bare window's before its page)."""
    return {
        "tessarine": [app, *extra],
        "bare, default": [baseline, *extra, page],
        "bare, CPU painting": [baseline, "--paint-on-cpu", *extra, page],
    }


@contextlib.contextmanager
def scratch_env(prefix, **extra):
    """The environment for every side: data, cache and configuration in a new folder, no Wine
    prefix, no web-engine variable; removed afterwards."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(ENGINE_PREFIXES)}
        env.update(XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
                   XDG_CONFIG_HOME=f"{root}/config", WINEPREFIX=f"{root}/no-prefix", **extra)
        yield env
    finally:
        shutil.rmtree(root, ignore_errors=True)


def engine_processes():
    """Pids of WebKit's helper processes (web, network) running anywhere on the machine."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().startswith("WebKit"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


class Alone:
    """Waits before each run until no other web-engine process runs (PSS shares a library's
    pages among all processes that map it, and other windows slow a start), and counts how
    alone the runs were."""

    def __init__(self, unit, limit_s=600):
        self.unit, self.limit_s = unit, limit_s
        self.runs, self.crowded, self.waited_s = 0, 0, 0.0

    def wait(self, limit_s):
        """Whether no engine process runs, waiting at most `limit_s` for that."""
        start = time.monotonic()
        while engine_processes() and time.monotonic() - start < limit_s:
            time.sleep(0.5)
        self.waited_s += time.monotonic() - start
        return not engine_processes()

    def run(self, measure, side):
        alone = self.wait(self.limit_s)
        value = measure(side)
        # Ours end a moment after their program: one still there after that is another's, and
        # ran beside this run.
        alone = self.wait(5) and alone
        self.runs += 1
        self.crowded += not alone
        print(f"  {side:<19}: {self.unit(value)}{'' if alone else '  (beside others)'}",
              file=sys.stderr, flush=True)
        return value

    def summary(self):
        return (f"alone: {self.runs - self.crowded} of {self.runs} runs saw no other web-engine "
                f"process before or after them (waited {self.waited_s:.0f} s in all for engine processes to end)")


def alternate(rounds, measure, alone):
    """Medians of `measure(side)` over `rounds` rounds for each side, the order of the sides
    turning each round."""
    runs = {side: [] for side in SIDES}
    for i in range(rounds):
        for side in SIDES[i % len(SIDES):] + SIDES[:i % len(SIDES)]:
            runs[side].append(alone.run(measure, side))
    return {side: statistics.median(values) for side, values in runs.items()}


def report(title, medians, targets, alone):
    """Prints each side's median (formatted by the unit of `alone`) and the program's ratio to each bare
    window, against `targets` (bare side -> target ratio, or None)."""
    app, unit = medians["tessarine"], alone.unit
    print(title)
    print(f"  {'tessarine':<19}: {unit(app)}")
    for side in SIDES[1:]:
        ratio, target = app / medians[side], targets.get(side)
        verdict = ("" if target is None else
                   f" (target <= {target:.2f}) {'met' if ratio <= target else 'NOT met'}")
        print(f"  {side:<19}: {unit(medians[side])}   tessarine / this: {ratio:6.3f}{verdict}")
    print(f"  {alone.summary()}")
