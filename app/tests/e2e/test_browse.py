"""Browse: the system's folder dialog opened from the page, answered as a user would."""

import os
import unittest

import harness
from harness import (World, answer_folder_dialog, answers_delivered, json_compact, set_folder,
                     settings)


class Browse(unittest.TestCase):
    def setUp(self):
        self.world = World("browse")
        self.addCleanup(self.world.close)
        prefix, _ = self.world.wine_prefix("prefix", game=False)
        self.d = self.world.launch(self.world.path("data"), prefix)
        self.d.wait_text("#pathHint", "Not found — paste the path manually.")

    def browse(self, start, key):
        # The dialog opens in the folder the field names; "alt+o" takes that folder.
        set_folder(self.d, start)
        self.d.find("#browseBtn").click()
        answer_folder_dialog(self.d, key)

    def test_pick_validate_and_cancel(self):
        d, w = self.d, self.world
        not_game = w.path("My Games", "Screenshots")
        game = w.path("My Games", "World of Warcraft", "_retail_")
        os.makedirs(not_game)
        os.makedirs(os.path.join(game, "WTF"))

        self.browse("  " + not_game + " ", "alt+o")
        d.wait_text("#pathHint", "No WTF folder here — pick the _retail_ folder.")
        self.assertEqual(d.find("#wowPath").prop("value"), not_game)
        self.assertEqual(settings(d), json_compact({"wow": not_game, "spec": "Death Knight:Blood"}))

        # Cancelled: the hint, the settings and the typed text stay as they were.
        self.browse(game, "Escape")
        answers_delivered(d)
        self.assertEqual(d.find("#pathHint").text,
                         "No WTF folder here — pick the _retail_ folder.")
        self.assertEqual(d.find("#wowPath").prop("value"), game)
        self.assertEqual(settings(d), json_compact({"wow": not_game, "spec": "Death Knight:Blood"}))

        self.browse(game, "alt+o")
        d.wait_text("#pathHint", "Looks good.")
        self.assertEqual(d.find("#wowPath").prop("value"), game)
        self.assertEqual(settings(d), json_compact({"wow": game, "spec": "Death Knight:Blood"}))


if __name__ == "__main__":
    harness.main()
