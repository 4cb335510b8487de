"""What the window benchmarks share: the program and a bare WebKitGTK window, each started in a
scratch home of its own, measured in alternating rounds, and their medians set side by side."""

import contextlib
import os
import shutil
import statistics
import tempfile


@contextlib.contextmanager
def scratch_env(prefix, **extra):
    """The environment for both sides: data, cache and configuration in a new folder, no Wine
    prefix; removed afterwards."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        env = dict(os.environ)
        env.update(XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
                   XDG_CONFIG_HOME=f"{root}/config", WINEPREFIX=f"{root}/no-prefix", **extra)
        yield env
    finally:
        shutil.rmtree(root, ignore_errors=True)


def alternate(rounds, measure):
    """Medians of `measure("app")` and `measure("baseline")` over `rounds` rounds, the side that
    goes first changing each round."""
    runs = {"app": [], "baseline": []}
    for i in range(rounds):
        for kind in ("app", "baseline") if i % 2 == 0 else ("baseline", "app"):
            runs[kind].append(measure(kind))
    return statistics.median(runs["app"]), statistics.median(runs["baseline"])


def report(title, app_label, app, base, unit, target):
    """Prints both figures (`unit` formats one) and their ratio against `target`."""
    ratio = app / base
    print(title)
    print(f"  {app_label:<19}: {unit(app)}")
    print(f"  {'bare WebKitGTK':<19}: {unit(base)}")
    print(f"  {'ratio':<19}: {ratio:8.3f} (target <= {target:.2f}) "
          f"{'met' if ratio <= target else 'NOT met'}")
