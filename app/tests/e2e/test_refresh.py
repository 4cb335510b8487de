"""The Refresh flow in the real window: rebuild, poll, sync, and each way it can end."""

import json
import os
import re
import time
import unittest
import urllib.parse

import harness
from driver_client import wait_until
from harness import World, record_status, select_spec, set_folder, status_log, wait_status

STUB_DATA = b"OrvaneKeltorTalentsDB = { specs = {} }\n"


class RefreshWithService(unittest.TestCase):
    """Against the real talent service and its sample data."""

    def setUp(self):
        self.world = World("refresh")
        self.addCleanup(self.world.close)
        self.prefix, self.retail = self.world.wine_prefix("prefix")

    def launch(self):
        d = self.world.launch(self.world.path("data"), self.prefix)
        d.wait_text("#pathHint", "Detected.")
        record_status(d)
        return d

    def generated_at(self):
        return json.loads(harness.fetch(harness.SERVICE_BASE + "status")).get("generatedAt", 0)

    def test_rebuild_published_then_synced(self):
        # A rebuild that takes a while, so that the flow polls more than once.
        self.world.start_talent_service(self.world.service_data(), "--rebuild-delay-ms", "6000")
        before = self.generated_at()
        d = self.launch()
        select_spec(d, "Druid:Feral")
        d.find("#refreshBtn").click()
        self.assertFalse(d.find("#refreshBtn").enabled)
        self.assertFalse(d.find("#syncBtn").enabled)
        wait_status(d, "Synced. Launch WoW to apply.", timeout=90)
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)
        log = status_log(d)
        self.assertEqual(log[0], ("Refreshing Druid:Feral… 0s", "status"))
        self.assertIn(("Refreshing Druid:Feral… 4s", "status"), log)
        self.assertEqual(log[-2:], [("Server updated Druid:Feral. Syncing…", "status"),
                                    ("Synced. Launch WoW to apply.", "status ok")])
        self.assertGreater(self.generated_at(), before)
        published = harness.fetch(harness.SERVICE_BASE + "latest.lua")
        self.assertEqual(harness.wait_file(self.world.data_file(self.retail)),
                         published + harness.VERSION_LINE)

    def test_rebuild_fails_on_the_service(self):
        data = self.world.service_data()
        self.world.start_talent_service(data)
        source = os.path.join(data, "druid_feral.json")
        d = self.launch()
        select_spec(d, "Druid:Feral")

        # A source the service cannot read: it refuses the refresh at once.
        os.remove(source)
        os.mkdir(source)
        d.find("#refreshBtn").click()
        text = wait_status(d, lambda t: t.startswith("Refresh error: "), timeout=30)
        # "HTTP {status} {body}": the service's short reason names the specialisation.
        self.assertRegex(text, r"^Refresh error: HTTP [45]\d\d .+ .*Druid:Feral")
        self.assertEqual(harness.status_of(d)[1], "status err")
        self.assertTrue(d.find("#refreshBtn").enabled)

        # A source it reads but cannot use: the rebuild fails in the background.
        os.rmdir(source)
        with open(source, "w") as f:
            f.write('{"spec": "Druid:Feral", "bosses": ')
        d.find("#refreshBtn").click()
        text = wait_status(d, lambda t: t.startswith("Server refresh failed: "), timeout=30)
        self.assertTrue(text.startswith("Server refresh failed: Rebuild of Druid:Feral failed"),
                        text)
        self.assertEqual(harness.status_of(d)[1], "status err")
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)
        self.assertFalse(os.path.exists(self.world.data_file(self.retail)))


class RefreshWithStub(unittest.TestCase):
    """Against a stand-in service whose answers the test sets, for the ends a real service
    does not reach on demand."""

    def setUp(self):
        self.world = World("refresh-stub")
        self.addCleanup(self.world.close)
        self.state = {"status": b'{"generatedAt":100}', "refresh": (200, b"ok"),
                      "latest": (200, STUB_DATA)}
        self.stub, self.requests = self.world.start_stub_service({
            "/api/talents/status": lambda q: (200, self.state["status"]),
            "/api/talents/refresh": lambda q: self.state["refresh"],
            "/api/talents/latest.lua": lambda q: self.state["latest"],
        })
        self.prefix, self.retail = self.world.wine_prefix("prefix")
        self.d = self.world.launch(self.world.path("data"), self.prefix)
        self.d.wait_text("#pathHint", "Detected.")
        record_status(self.d)

    def refresh(self, spec):
        select_spec(self.d, spec)
        del self.requests[:]
        self.d.find("#refreshBtn").click()

    def refreshes(self):
        return [urllib.parse.parse_qs(q, keep_blank_values=True)["spec"]
                for p, q in self.requests if p == "/api/talents/refresh"]

    def test_empty_folder_and_refused_refresh(self):
        d = self.d
        set_folder(d, "  ")
        self.refresh("Mage:Fire")
        wait_status(d, "Set the WoW folder first.")
        time.sleep(0.5)
        self.assertEqual(self.requests, [])

        set_folder(d, harness.detected_folder(self.prefix))
        self.state["refresh"] = (500, b"busy")
        self.refresh("Hunter:Beast Mastery")
        wait_status(d, "Refresh error: HTTP 500 Internal Server Error busy")
        self.assertEqual(harness.status_of(d)[1], "status err")
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)
        self.assertEqual(self.refreshes(), [["Hunter:Beast Mastery"]])
        self.assertEqual([p for p, _ in self.requests],
                         ["/api/talents/status", "/api/talents/refresh"])

    def test_reported_error_wins_over_new_data(self):
        d = self.d
        self.refresh("Priest:Shadow")
        wait_until(lambda: self.refreshes(), 10, "the refresh request")
        self.state["status"] = b'{"generatedAt":200,"error":"<b>crawl</b> failed"}'
        text = wait_status(d, lambda t: t.startswith("Server refresh failed: "), timeout=20)
        self.assertEqual(text, "Server refresh failed: <b>crawl</b> failed")
        self.assertEqual(harness.status_of(d)[1], "status err")
        self.assertFalse(os.path.exists(self.world.data_file(self.retail)))
        self.assertTrue(d.find("#syncBtn").enabled)

    def test_unreadable_start_then_published(self):
        # A starting status that is not an object counts as 0: any publication time syncs.
        d = self.d
        self.state["status"] = b"null"
        self.refresh("Evoker:Augmentation")
        wait_until(lambda: self.refreshes(), 10, "the refresh request")
        time.sleep(1)
        self.state["status"] = b'{"generatedAt":1}'
        wait_status(d, "Synced. Launch WoW to apply.", timeout=20)
        self.assertIn(("Server updated Evoker:Augmentation. Syncing…", "status"), status_log(d))
        self.assertEqual(harness.wait_file(self.world.data_file(self.retail)),
                         STUB_DATA + harness.VERSION_LINE)

    def test_sync_at_the_end(self):
        d, w = self.d, self.world
        # The folder is read when the new data is found, not at the click.
        other = w.path("other-game")
        os.makedirs(os.path.join(other, "WTF"))
        os.makedirs(os.path.join(other, *harness.ADDON))
        self.refresh("Monk:Mistweaver")
        wait_until(lambda: self.refreshes(), 10, "the refresh request")
        set_folder(d, other)
        self.state["status"] = b'{"generatedAt":200}'
        wait_status(d, "Synced. Launch WoW to apply.", timeout=20)
        self.assertEqual(harness.wait_file(w.data_file(other)), STUB_DATA + harness.VERSION_LINE)
        self.assertFalse(os.path.exists(w.data_file(self.retail)))

        # Published, but the download then fails.
        self.state["latest"] = (503, b"")
        self.refresh("Monk:Windwalker")
        wait_until(lambda: self.refreshes(), 10, "the refresh request")
        self.state["status"] = b'{"generatedAt":300}'
        wait_status(d, "Sync error: HTTP 503 Service Unavailable", timeout=20)
        self.assertEqual(harness.status_of(d)[1], "status err")
        self.assertIn(("Server updated Monk:Windwalker. Syncing…", "status"), status_log(d))
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)

    def test_odd_values_in_the_status_do_not_stop_the_flow(self):
        # A publication time that is not a number counts as 0; an error that is not a text is
        # shown as JSON.
        d = self.d
        self.state["status"] = b'{"generatedAt":{"toString":0}}'
        self.refresh("Rogue:Outlaw")
        wait_until(lambda: self.refreshes(), 10, "the refresh request")
        time.sleep(1)
        self.state["status"] = b'{"generatedAt":"9","error":{"toString":0}}'
        text = wait_status(d, lambda t: t.startswith("Server refresh failed: "), timeout=20)
        self.assertEqual(text, 'Server refresh failed: {"toString":0}')
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)

    def test_no_publication_within_the_limit(self):
        d = self.d
        limit = harness.CONFIG.refresh_limit
        self.refresh("Warrior:Protection")
        started = time.monotonic()
        self.assertFalse(d.find("#syncBtn").enabled)
        wait_status(d, "Refresh is taking long — try Sync in a moment.", timeout=limit + 30)
        self.assertGreaterEqual(time.monotonic() - started, limit)
        self.assertEqual(harness.status_of(d)[1], "status warn")
        self.assertTrue(d.find("#refreshBtn").enabled)
        self.assertTrue(d.find("#syncBtn").enabled)
        # Neutral progress lines, whole seconds growing by about the poll interval.
        progress = [t for t, c in status_log(d)[:-1]]
        seconds = [int(re.fullmatch(r"Refreshing Warrior:Protection… (\d+)s", t).group(1))
                   for t in progress]
        self.assertEqual(seconds[0], 0)
        self.assertEqual(seconds, sorted(seconds))
        self.assertTrue(all(s < limit for s in seconds), seconds)
        self.assertGreaterEqual(len(seconds), 2)
        self.assertFalse(os.path.exists(self.world.data_file(self.retail)))


if __name__ == "__main__":
    harness.main()
