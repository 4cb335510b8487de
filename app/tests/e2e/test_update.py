"""The update banner in the real window against a local HTTPS update server.

The shipped public key's secret half is not in the repository, so a package signed by the
test is refused by the program as built: the user's path ends in "Update failed: …" and the
retry banner. For an accepted update the test runs a copy of the program whose compiled-in
public key is swapped for the test's own. The program always runs from a copy, so that a
faulty check could not replace the build.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import unittest

import harness
import update_server
from driver_client import wait_until
from harness import World

PACKAGE = b"\x7fELF" + bytes(range(256)) * 15 + b"\0" * 156  # 4,000 bytes
CHUNK = 1000
# Every minisign public-key file starts with this line's lead, so its Base64 does too.
PUBKEY_LEAD = base64.b64encode(b"untrusted comment: minisign public key:")


def with_public_key(program, public_key):
    """The program's bytes with its compiled-in updater key replaced by `public_key` (the
    Base64 of a key file, as long as the one it replaces)."""
    found = set(re.findall(re.escape(PUBKEY_LEAD) + rb"[A-Za-z0-9+/]{100}", program))
    if len(found) != 1:
        raise AssertionError(f"expected one compiled-in public key, found {len(found)}")
    return program.replace(found.pop(), public_key)


def process_table():
    """pid -> (name, state, parent pid, executable) of every process this test can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                exe = ""
            table[int(entry)] = (head.split("(", 1)[1], fields[0], int(fields[1]), exe)
        except (OSError, IndexError, ValueError):
            continue
    return table


def children(table, pid):
    """The names of the children of `pid`, a zombie marked as such."""
    return sorted(name + (" (zombie)" if state == "Z" else "")
                  for name, state, parent, _ in table.values() if parent == pid)


def web_processes(table):
    """WebKit's helper processes (not the WebDriver server) and their parents."""
    return sorted((name, parent) for name, _, parent, _ in table.values()
                  if name.startswith("WebKit") and name != "WebKitWebDriver")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def stop_process(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 20, f"process {pid} to end")


class UpdateBanner(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not harness.isolated():
            raise AssertionError(
                "the update test needs private mount and network namespaces (root or "
                "unprivileged user namespaces) to point the compiled-in update host at a "
                "local server")
        cls.host, _, port = harness.CONFIG.update_host.partition(":")
        cls.port = int(port or 443)
        cls.certs = World("update-certs")
        cls.ca, cls.cert, cls.key = update_server.make_certificates(cls.certs.path("tls"),
                                                                    cls.host)
        cls.mounts = update_server.trust_host(cls.certs.path("tls"), cls.host, cls.ca)

    @classmethod
    def tearDownClass(cls):
        update_server.unmount(cls.mounts)
        cls.certs.close()

    def setUp(self):
        self.world = World("update")
        self.addCleanup(self.world.close)
        cert, key = self.cert, self.key
        self.public_key = self.make_test_key()
        self.signature = self.sign(PACKAGE)
        self.release = {"version": "0.5.0", "notes": "Faster sync.",
                        "pub_date": "2026-12-01T00:00:00Z",
                        "platforms": {"linux-x86_64": {
                            "url": f"https://{harness.CONFIG.update_host}/download/tessarine/"
                                   "tessarine-0.5.0",
                            "signature": self.signature}}}
        self.gate = threading.Event()
        self.package = PACKAGE
        self.gated = True
        self.manifest_answers = 0
        self.server = update_server.UpdateServer(self.port, cert, key, {
            "/download/tessarine/update.json": self.serve_manifest,
            "/download/tessarine/tessarine-0.5.0": self.serve_package,
        })
        self.addCleanup(self.server.close)
        # A copy of the program: it is the executable an accepted update would replace.
        self.program = self.world.path("bin", "tessarine")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(harness.CONFIG.program, self.program)
        with open(self.program, "rb") as f:
            self.program_digest = hashlib.sha256(f.read()).hexdigest()
        self.prefix, _ = self.world.wine_prefix("prefix")

    def make_test_key(self):
        """A minisign key that is not the program's; the Base64 of its public-key file."""
        folder = self.world.path("minisign")
        os.makedirs(folder)
        pub, sec = os.path.join(folder, "key.pub"), os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       capture_output=True)
        with open(pub, "rb") as f:
            return base64.b64encode(f.read())

    def sign(self, data):
        """A well-formed minisign signature by the test's key."""
        folder = self.world.path("minisign")
        sec = os.path.join(folder, "key.sec")
        package = os.path.join(folder, "package")
        with open(package, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package], check=True,
                       capture_output=True)
        with open(package + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def serve_manifest(self, handler):
        update_server.send_body(handler, json.dumps(self.release).encode())
        self.manifest_answers += 1

    def serve_package(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(self.package)))
        handler.end_headers()
        if not self.gated:
            handler.wfile.write(self.package)
            return
        # The first chunk, then wait for the test to have seen the percentage.
        handler.wfile.write(self.package[:CHUNK])
        handler.wfile.flush()
        self.gate.wait(30)
        handler.wfile.write(self.package[CHUNK:])

    def launch(self):
        harness.CONFIG.program, original = self.program, harness.CONFIG.program
        try:
            return self.world.launch(self.world.path("data"), self.prefix)
        finally:
            harness.CONFIG.program = original

    def download_once(self, d):
        self.gate.clear()
        button = d.find("#updateBtn")
        button.click()
        percent = d.wait_text("#updateText", lambda t: re.fullmatch(r"Downloading update… \d+%", t))
        self.assertFalse(button.enabled)
        self.assertGreater(int(re.search(r"\d+", percent).group()), 0)
        self.assertLess(int(re.search(r"\d+", percent).group()), 100)
        self.gate.set()
        d.wait_text("#updateText", "Update available — retry?")
        status, cls = harness.status_of(d)
        # Refused by the signature check: the test's key is not the program's.
        self.assertTrue(status.startswith("Update failed: "), status)
        self.assertIn("signature", status.lower())
        self.assertEqual(cls, "status err")
        self.assertTrue(button.enabled)
        self.assertTrue(d.find("#updateBanner").displayed)

    def test_announced_update_refused_then_retried(self):
        d = self.launch()
        d.wait_text("#updateText", "Version 0.5.0 is available.")
        self.assertTrue(d.find("#updateBanner").displayed)
        self.assertEqual(d.execute(
            'return getComputedStyle(document.getElementById("updateBanner")).display;'), "flex")
        self.assertEqual(d.find("#updateBtn").text, "Update & restart")

        self.download_once(d)
        # The retry downloads again; the earlier subscription still reports too.
        self.download_once(d)
        packages = [p for p, _ in self.server.requests if p.endswith("tessarine-0.5.0")]
        self.assertEqual(len(packages), 2)
        headers = [h for p, h in self.server.requests if p.endswith("tessarine-0.5.0")][0]
        self.assertEqual(headers.get("Accept"), "application/octet-stream")

        with open(self.program, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), self.program_digest)
        self.assertEqual(os.listdir(os.path.dirname(self.program)), ["tessarine"])
        d.wait_text("#version", "v0.4.0")

    def test_accepted_update_restarts_into_the_new_program(self):
        # The copy trusts the test's key; the update is that same program with a mark at its
        # end, which the loader ignores.
        with open(self.program, "rb") as f:
            trusting = with_public_key(f.read(), self.public_key)
        with open(self.program, "wb") as f:
            f.write(trusting)
        self.package = trusting + b"\0tessarine 0.5.0\0"
        self.gated = False
        self.release["platforms"]["linux-x86_64"]["signature"] = self.sign(self.package)
        # What a crash in the middle of an earlier update's write left behind.
        folder = os.path.dirname(self.program)
        with open(os.path.join(folder, ".tessarine.update-Kx3b9Q"), "wb") as f:
            f.write(self.package[:4096])

        d = self.launch()
        d.wait_text("#updateText", "Version 0.5.0 is available.")
        program = os.path.realpath(self.program)
        table = process_table()
        old = [pid for pid, (_, _, _, exe) in table.items() if exe == program]
        self.assertEqual(len(old), 1, table)
        old_children = children(table, old[0])
        self.assertIn("WebKitWebProces", old_children)

        d.find("#updateBtn").click()
        wait_until(lambda: read_bytes(self.program) == self.package, 60,
                   "the update to take the program's place")
        # The new program runs the file now at the path, and its page checks for updates in
        # its turn (after the old page's check and the install's own).
        wait_until(lambda: self.manifest_answers >= 3, 90, "the new program's update check")
        new = wait_until(lambda: [pid for pid, (_, _, _, exe) in process_table().items()
                                  if exe == program], 30, "the new program")
        self.assertEqual(len(new), 1)
        self.addCleanup(stop_process, new[0])

        # Nothing of the old instance remains: the new program's children are the ones that
        # it started, alive, no web process is anybody else's, no update file is left.
        def settled():
            table = process_table()
            state = {
                "old program running": old[0] != new[0] and old[0] in table
                                       and table[old[0]][1] != "Z",
                "children of the new program": children(table, new[0]),
                "web processes": web_processes(table),
                "program folder": sorted(os.listdir(folder)),
            }
            settled.last = state
            return state == {
                "old program running": False,
                "children of the new program": old_children,
                "web processes": sorted((name, new[0]) for name in old_children
                                        if name.startswith("WebKit")),
                "program folder": ["tessarine"],
            }
        try:
            wait_until(settled, 30, "the old instance to be gone")
        except AssertionError:
            self.fail(f"after the restart: {settled.last}")

    def test_no_newer_version_no_banner(self):
        self.release["version"] = "0.4.0"
        d = self.launch()
        wait_until(lambda: any(p.endswith("update.json") for p, _ in self.server.requests), 20,
                   "the update check")
        d.wait_text("#version", "v0.4.0")
        wait_until(lambda: self.manifest_answers >= 1, 20, "the update check's answer")
        # A check of the test's own, begun after the page's was answered, comes back after it.
        own = d.call("POST", "/execute/async", {
            "script": 'window.__TESSARINE__.core.invoke("check_update", {})'
                      '.then(arguments[0], (e) => arguments[0]("failed: " + e));',
            "args": []})
        self.assertIsNone(own)
        self.assertFalse(d.find("#updateBanner").displayed)
        self.assertEqual(d.find("#updateText").text, "")


if __name__ == "__main__":
    harness.main()
