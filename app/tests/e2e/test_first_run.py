"""First and second run: the folder is detected and saved, then restored from local storage."""

import os
import unittest

import harness
from harness import World, answers_delivered, json_compact, select_spec, settings, wait_status


class FirstRun(unittest.TestCase):
    def setUp(self):
        self.world = World("first-run")
        self.addCleanup(self.world.close)
        self.world.start_talent_service(self.world.service_data())
        self.prefix, self.retail = self.world.wine_prefix("prefix")
        self.data_home = self.world.path("data")

    def test_detect_save_sync_then_restore(self):
        w = self.world
        d = w.launch(self.data_home, self.prefix)
        self.assertEqual(d.title(), "Orvane Keltor Tessarine")
        d.wait_text("#version", "v0.4.0")
        d.wait_text("#pathHint", "Detected.")
        folder = d.find("#wowPath").prop("value")
        self.assertEqual(folder, harness.detected_folder(self.prefix))
        self.assertEqual(d.find("#spec").prop("value"), "Death Knight:Blood")
        self.assertEqual(settings(d), json_compact({"wow": folder, "spec": "Death Knight:Blood"}))
        self.assertFalse(d.find("#updateBanner").displayed)

        # Choosing an entry saves nothing by itself; Sync now saves before it syncs.
        select_spec(d, "Hunter:Beast Mastery")
        self.assertIn("Death Knight:Blood", settings(d))
        d.find("#syncBtn").click()
        wait_status(d, "Synced. Launch WoW to apply.")
        self.assertEqual(d.find("#status").attr("class"), "status ok")
        self.assertEqual(settings(d),
                         json_compact({"wow": folder, "spec": "Hunter:Beast Mastery"}))
        published = harness.fetch(harness.SERVICE_BASE + "latest.lua")
        self.assertEqual(harness.wait_file(w.data_file(self.retail)),
                         published + harness.VERSION_LINE)
        if harness.CONFIG.screenshot:
            with open(harness.CONFIG.screenshot, "wb") as f:
                f.write(d.screenshot_png())
        w.quit(d)

        # Second run, in a prefix without a game: a Detect would say "Not found …".
        empty_prefix, _ = w.wine_prefix("empty-prefix", game=False)
        d = w.launch(self.data_home, empty_prefix)
        self.assertEqual(d.find("#wowPath").prop("value"), folder)
        self.assertEqual(d.find("#spec").prop("value"), "Hunter:Beast Mastery")
        # The version query goes out where a detection would; once both answers are in, the
        # hint shows that no detection ran.
        d.wait_text("#version", "v0.4.0")
        answers_delivered(d)
        self.assertEqual(d.find("#pathHint").text, "")
        self.assertTrue(os.path.isdir(os.path.join(self.data_home, "com.orvanekeltor.tessarine")))

    def test_saved_settings_that_are_not_texts_are_ignored(self):
        w = self.world
        d = w.launch(self.data_home, self.prefix)
        d.wait_text("#pathHint", "Detected.")
        d.execute('localStorage.setItem("vdrk_cfg", arguments[0]);',
                  '{"wow":{"toString":0},"spec":[1]}')
        w.quit(d)

        # The page still detects, and its buttons still work.
        d = w.launch(self.data_home, self.prefix)
        d.wait_text("#pathHint", "Detected.")
        self.assertEqual(d.find("#wowPath").prop("value"), harness.detected_folder(self.prefix))
        self.assertEqual(d.find("#spec").prop("value"), "Death Knight:Blood")
        d.find("#syncBtn").click()
        wait_status(d, "Synced. Launch WoW to apply.")

    def test_not_found_then_detect_button(self):
        w = self.world
        prefix, retail = w.wine_prefix("late-prefix", game=False)
        d = w.launch(self.data_home, prefix)
        d.wait_text("#pathHint", "Not found — paste the path manually.")
        self.assertEqual(d.find("#wowPath").prop("value"), "")
        self.assertIsNone(settings(d))

        # The game gets installed while the window is open; Detect looks again.
        os.makedirs(os.path.join(retail, "WTF"))
        select_spec(d, "Mage:Frost")
        d.find("#detectBtn").click()
        d.wait_text("#pathHint", "Detected.")
        folder = harness.detected_folder(prefix)
        self.assertEqual(d.find("#wowPath").prop("value"), folder)
        self.assertEqual(settings(d), json_compact({"wow": folder, "spec": "Mage:Frost"}))


if __name__ == "__main__":
    harness.main()
