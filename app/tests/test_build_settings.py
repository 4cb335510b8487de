#!/usr/bin/env python3
"""The build settings configure what they say: the tree is configured afresh in a scratch folder
and its generated build and test lists are read."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run_configure(build, *settings):
    return subprocess.run(
        [ARGS.cmake, "-S", ARGS.source, "-B", build, "-G", "Ninja",
         f"-DCMAKE_CXX_COMPILER={ARGS.cxx}", f"-DCMAKE_C_COMPILER={ARGS.cc}", *settings],
        capture_output=True, text=True, timeout=300)


def configure(build, *settings):
    done = run_configure(build, *settings)
    if done.returncode != 0:
        raise AssertionError(f"configure failed:\n{done.stdout}\n{done.stderr}")


def compile_commands(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        return [(e["file"], e["command"]) for e in json.load(f)]


def link_flags(build):
    """(output, LINK_FLAGS) of every executable and shared library the Ninja build links."""
    links = []
    current = None
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
        for line in f:
            head = re.match(r"build (\S+): (C|CXX)_(EXECUTABLE|SHARED_LIBRARY)_LINKER__", line)
            if head:
                current = [head.group(1), ""]
                links.append(current)
            elif current and line.startswith("  LINK_FLAGS = "):
                current[1] = line[len("  LINK_FLAGS = "):].strip()
            elif not line.startswith("  "):
                current = None
    return links


def sanitizers(command):
    return re.findall(r"-fsanitize=(\S+)", command)


class BuildSettings(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tessarine-settings-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_windows_off_configures_nothing_of_the_windows_layer(self):
        build = os.path.join(self.root, "plain")
        configure(build, "-DTESSARINE_WINDOWS=OFF")
        self.assertFalse(os.path.exists(os.path.join(build, "app/src/platform/windows")))
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            cache = f.read()
        # Never looked for, so a machine without them configures too.
        for tool in ("TESSARINE_MINGW_CXX", "TESSARINE_WINE"):
            self.assertNotIn(tool, cache)
        listed = subprocess.run([ARGS.ctest, "-N", "--test-dir", build], capture_output=True,
                                text=True, timeout=60, check=True).stdout
        names = re.findall(r"Test\s+#\d+: (\S+)", listed)
        self.assertEqual([n for n in names if n.startswith("windows")], [])
        # The program and its tests are still there (a test program not yet built is listed as
        # <name>_NOT_BUILT).
        self.assertIn("test_registry_NOT_BUILT", names)
        self.assertTrue(any(out == "app/tessarine" for out, _ in link_flags(build)))
        # And without the sanitizer setting no target brings a sanitizer of its own.
        for source, command in compile_commands(build):
            self.assertEqual(sanitizers(command), [], source)
        for out, flags in link_flags(build):
            self.assertEqual(sanitizers(flags), [], out)

    def test_talent_base_must_end_with_the_service_path(self):
        # The page appends latest.lua, status and refresh to it; any other ending would make
        # every request miss.
        for base in ("http://127.0.0.1:8787/api/talents", "http://127.0.0.1:8787/",
                     "http://127.0.0.1:8787/api/talents/latest.lua", ""):
            with self.subTest(base=base):
                build = os.path.join(self.root, "base")
                done = run_configure(build, "-DTESSARINE_WINDOWS=OFF",
                                     f"-DTESSARINE_TALENT_BASE={base}")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("TESSARINE_TALENT_BASE must end with /api/talents/", done.stderr)
                shutil.rmtree(build, ignore_errors=True)

    def test_sanitizer_setting_reaches_every_compile_and_link(self):
        build = os.path.join(self.root, "thread")
        configure(build, "-DTESSARINE_WINDOWS=OFF", "-DTESSARINE_SANITIZE=thread")
        commands = compile_commands(build)
        links = link_flags(build)
        self.assertTrue(commands and links)
        for source, command in commands:
            self.assertEqual(sanitizers(command), ["thread"], source)
        for out, flags in links:
            self.assertEqual(sanitizers(flags), ["thread"], out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("source", "cmake", "ctest", "cxx", "cc"):
        parser.add_argument(f"--{name}", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
