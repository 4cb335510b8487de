"""The update banner in the real window against a local HTTPS update server.

The shipped public key's secret half is not in the repository, so every package the test
serves is refused by the signature check: the user's path ends in "Update failed: …" and the
retry banner. The program runs from a copy so that a faulty check could not replace the build.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import threading
import time
import unittest

import harness
import update_server
from driver_client import wait_until
from harness import World

PACKAGE = b"\x7fELF" + bytes(range(256)) * 15 + b"\0" * 156  # 4,000 bytes
CHUNK = 1000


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
        self.signature = self.sign_with_test_key(PACKAGE)
        self.release = {"version": "0.5.0", "notes": "Faster sync.",
                        "pub_date": "2026-12-01T00:00:00Z",
                        "platforms": {"linux-x86_64": {
                            "url": f"https://{harness.CONFIG.update_host}/download/tessarine/"
                                   "tessarine-0.5.0",
                            "signature": self.signature}}}
        self.gate = threading.Event()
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

    def sign_with_test_key(self, data):
        """A well-formed minisign signature, by a key that is not the program's."""
        folder = self.world.path("minisign")
        os.makedirs(folder)
        pub, sec = os.path.join(folder, "key.pub"), os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       capture_output=True)
        package = os.path.join(folder, "package")
        with open(package, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package], check=True,
                       capture_output=True)
        with open(package + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def serve_manifest(self, handler):
        update_server.send_body(handler, json.dumps(self.release).encode())

    def serve_package(self, handler):
        # The first chunk, then wait for the test to have seen the percentage.
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(PACKAGE)))
        handler.end_headers()
        handler.wfile.write(PACKAGE[:CHUNK])
        handler.wfile.flush()
        self.gate.wait(30)
        handler.wfile.write(PACKAGE[CHUNK:])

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

    def test_no_newer_version_no_banner(self):
        self.release["version"] = "0.4.0"
        d = self.launch()
        wait_until(lambda: any(p.endswith("update.json") for p, _ in self.server.requests), 20,
                   "the update check")
        d.wait_text("#version", "v0.4.0")
        time.sleep(1)  # the answer's way back to the page
        self.assertFalse(d.find("#updateBanner").displayed)
        self.assertEqual(d.find("#updateText").text, "")


if __name__ == "__main__":
    harness.main()
