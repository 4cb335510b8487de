"""Sync now in the real window: each outcome the user can meet, in one run of the program."""

import os
import shutil
import unittest

import harness
from harness import World, json_compact, set_folder, settings, wait_status


class SyncNow(unittest.TestCase):
    def setUp(self):
        self.world = World("sync")
        self.addCleanup(self.world.close)
        self.service = self.world.start_talent_service(self.world.service_data())
        self.prefix, self.retail = self.world.wine_prefix("prefix")
        self.driver = self.world.launch(self.world.path("data"), self.prefix)
        self.driver.wait_text("#pathHint", "Detected.")

    def sync(self, expected, cls):
        d = self.driver
        d.find("#syncBtn").click()
        text = wait_status(d, expected)
        self.assertEqual(d.find("#status").attr("class"), cls, text)

    def start_wow(self):
        """A process whose image is named like the game's."""
        binary = self.world.path("bin", "Wow.exe")
        os.makedirs(os.path.dirname(binary), exist_ok=True)
        shutil.copy("/bin/sleep", binary)
        proc = self.world.start_process([binary, "600"])
        self.addCleanup(self.world.stop, proc)
        return proc

    def test_outcomes(self):
        w, d = self.world, self.driver
        no_wtf = w.path("not-a-game")
        os.makedirs(no_wtf)
        no_addon = w.path("game-without-addon")
        os.makedirs(os.path.join(no_addon, "WTF"))
        data_file = w.data_file(self.retail)
        published = harness.fetch(harness.SERVICE_BASE + "latest.lua")

        # Each step's text differs from the one before, so a stale status cannot pass.
        self.sync("Synced. Launch WoW to apply.", "status ok")
        self.assertEqual(harness.wait_file(data_file), published + harness.VERSION_LINE)

        set_folder(d, "")
        self.sync("Set the WoW folder first.", "status err")
        self.assertEqual(settings(d), json_compact({"wow": "", "spec": "Death Knight:Blood"}))

        # The folder field is used trimmed, so padding around a good folder still syncs.
        wow = self.start_wow()
        os.remove(data_file)
        padded = "  " + harness.detected_folder(self.prefix) + " "
        set_folder(d, padded)
        self.sync("Synced. Type /reload in WoW to apply.", "status ok")
        self.assertEqual(harness.wait_file(data_file), published + harness.VERSION_LINE)
        self.assertEqual(settings(d), json_compact({"wow": padded, "spec": "Death Knight:Blood"}))
        w.stop(wow)

        set_folder(d, "   ")
        self.sync("Set the WoW folder first.", "status err")
        self.assertEqual(settings(d), json_compact({"wow": "   ", "spec": "Death Knight:Blood"}))

        set_folder(d, no_wtf)
        self.sync("Error: WoW path invalid (no WTF folder).", "status err")

        set_folder(d, no_addon)
        self.sync("Error: Orvane Keltor Talents addon not found in Interface/AddOns. "
                  "Install the addon first.", "status err")

        # The service gone: the HTTP client's own description after the page's prefix.
        set_folder(d, harness.detected_folder(self.prefix))
        before = harness.wait_file(data_file)
        w.stop(self.service)
        self.sync(f"Error: error sending request for url ({harness.SERVICE_BASE}latest.lua)",
                  "status err")

        # A service that answers with something that is not the data.
        stub, _ = w.start_stub_service({
            "/api/talents/latest.lua": lambda q: (200, b"<html>maintenance</html>")})
        self.sync("Error: That didn't look like Orvane Keltor talent data (the server may be "
                  "updating). Nothing was written — try again in a minute.", "status err")
        w.stop_server(stub)
        w.start_stub_service({"/api/talents/latest.lua": lambda q: (503, b"")})
        self.sync("Error: HTTP 503 Service Unavailable", "status err")
        self.assertEqual(harness.wait_file(data_file), before)
        self.assertTrue(d.find("#syncBtn").enabled)


if __name__ == "__main__":
    harness.main()
