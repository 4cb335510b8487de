#!/usr/bin/env python3
"""The real program under Xvfb: its window's size and title, a start-up whose manifest build
throws, and (automation builds) WebKitWebDriver driving the window."""

import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
import driver_client  # noqa: E402

ARGS = None
TITLE = "Orvane Keltor Tessarine"


class World(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tessarine-program-")
        self.env = dict(os.environ)
        for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config"), ("WINEPREFIX", "no-prefix")):
            self.env[var] = os.path.join(self.root, sub)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, program, *args):
        p = subprocess.Popen([program, *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.processes.append(p)
        return p


def xwininfo(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True,
                         timeout=10, check=True).stdout
    size = (int(re.search(r"Width: (\d+)", out).group(1)),
            int(re.search(r"Height: (\d+)", out).group(1)))
    return size


class Window(World):
    def test_window_size_and_title(self):
        program = self.start(ARGS.program)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                f"^{TITLE}$"], capture_output=True, text=True, timeout=30)
        self.assertEqual(found.returncode, 0, found.stderr)
        window_id = found.stdout.split()[0]
        name = subprocess.run(["xdotool", "getwindowname", window_id], capture_output=True,
                              text=True, timeout=10).stdout.strip()
        self.assertEqual(name, TITLE)
        self.assertEqual(xwininfo(window_id), (620, 520))
        self.assertIsNone(program.poll())
        # The page's local storage has a folder of the application's own.
        driver_client.wait_until(lambda: os.path.isdir(os.path.join(
            self.env["XDG_DATA_HOME"], "com.orvanekeltor.tessarine")), 20, "the data folder")


class StartupFailure(World):
    def test_a_throwing_manifest_build_ends_with_101_and_no_window(self):
        def windows():
            found = subprocess.run(["xdotool", "search", "--name", TITLE], capture_output=True,
                                   text=True, timeout=10)
            return set(found.stdout.split())

        # A window of an earlier test may still be closing on the shared display.
        before = windows()
        p = self.start(ARGS.startup_failure)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 101)
        self.assertIn("the version does not parse", err)
        self.assertEqual(err.strip().splitlines()[-1],
                         "the generated application context panicked during its creation")
        # No window of this process was ever mapped on the display.
        self.assertLessEqual(windows(), before)


def children_of(pid):
    """(pid, state) of each child of `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


class Restart(World):
    def test_restart_runs_the_file_now_at_the_path_with_the_same_arguments(self):
        program = os.path.join(self.root, "program")
        shutil.copy(ARGS.restart, program)
        new = os.path.join(self.root, "new-program")
        with open(new, "w") as f:
            f.write('#!/bin/sh\necho "new program: $*"\n')
        os.chmod(new, 0o755)
        p = subprocess.run([program, "restart", new], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, f"new program: restart {new}\n")

    def test_nothing_of_the_old_instance_outlives_the_restart(self):
        # What the old instance leaves behind comes to this test: its child, its files.
        PR_SET_CHILD_SUBREAPER = 36
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)

        folder = os.path.join(self.root, "bin")
        os.makedirs(folder)
        program = os.path.join(folder, "program")
        shutil.copy(ARGS.restart, program)
        new = os.path.join(self.root, "new-program")
        # The new program tells its pid and what its folder holds, then stays a while.
        with open(new, "w") as f:
            f.write('#!/bin/sh\nfolder=$(ls -A "$(dirname "$0")")\necho $$ $folder\n'
                    'exec sleep 30\n')
        os.chmod(new, 0o755)
        p = self.start(program, "restart-busy", new)
        child = int(p.stdout.readline().split()[1])
        restarted, *folder = p.stdout.readline().split()
        restarted = int(restarted)
        try:
            self.assertEqual(folder, ["program"])  # no half-written update file
            # The old child ended and came to this test, not to the new program.
            self.assertEqual(children_of(restarted), [])
            self.assertEqual(p.wait(30), 0)
            driver_client.wait_until(lambda: os.waitpid(child, os.WNOHANG)[0] == child, 10,
                                     "the old instance's child to end")
        finally:
            os.kill(restarted, 9)
            if restarted != p.pid:
                os.waitpid(restarted, 0)


class Automation(World):
    def test_webdriver_reads_the_document_title(self):
        if not ARGS.automation_build:
            self.skipTest("not an automation build")
        with driver_client.Driver(ARGS.program, self.env,
                                  os.path.join(self.root, "webdriver.log")) as d:
            title = driver_client.wait_until(lambda: d.title() or None, 20, "the page's title")
            self.assertEqual(title, TITLE)
            url = d.call("GET", "/url")
            self.assertTrue(url.startswith("tessarine://localhost/"), url)
            # The page shows what the version query answered.
            d.wait_text("#version", "v0.4.0", timeout=20)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--startup-failure", required=True)
    parser.add_argument("--restart", required=True)
    parser.add_argument("--automation", default="0")
    ARGS, rest = parser.parse_known_args()
    ARGS.automation_build = ARGS.automation in ("1", "ON", "TRUE")
    unittest.main(argv=[sys.argv[0], "-v", *rest])
