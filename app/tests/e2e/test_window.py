"""The window keeps the application's page: every way of taking the top page elsewhere is
refused, an answer reaches only the document that made the call, and the list is drawn as the
field beside it."""

import http.server
import struct
import threading
import time
import unittest
import zlib

import harness
from driver_client import wait_until
from harness import World

PAGE = "tessarine://localhost/index.html"
STATUS = b'{"generatedAt":777}'
STATUS_DELAY_S = 4


def start_foreign_server(world):
    """A page on another local address, as any web page would be; records each request."""
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            body = b"<!doctype html><title>foreign</title><p>not the application</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_POST = do_GET

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    world.servers.append(server)
    return f"http://127.0.0.1:{server.server_address[1]}/foreign", requests


def run_async(driver, body):
    """Runs the body of an async function in the page and gives back its value."""
    return driver.call("POST", "/execute/async", {
        "script": "const done = arguments[arguments.length - 1];"
                  f"(async () => {{ {body} }})().then(done, (e) => done({{error: String(e)}}));",
        "args": []})


def invoke(driver, command, args="{}"):
    return run_async(driver, f"return await window.__TESSARINE__.core.invoke({command!r}, {args});")


def png_pixels(png):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, enough for screenshots."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, data = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        chunk = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            data += chunk
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(data), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


class WindowKeepsItsPage(unittest.TestCase):
    def setUp(self):
        self.world = World("window")
        self.addCleanup(self.world.close)
        self.foreign, self.foreign_requests = start_foreign_server(self.world)

        def slow_status(_query):
            time.sleep(STATUS_DELAY_S)
            return 200, STATUS

        _, self.service_requests = self.world.start_stub_service(
            {"/api/talents/status": slow_status})
        self.prefix, _ = self.world.wine_prefix("prefix")
        self.driver = self.world.launch(self.world.path("data"), self.prefix)

    def assert_on_own_page(self, what, marker):
        d = self.driver
        # The same document, not a fresh load of the same address.
        self.assertEqual(d.execute("return [location.href, document.title, window.__e2eMarker];"),
                         [PAGE, "Orvane Keltor Tessarine", marker], what)
        self.assertEqual(invoke(d, "wow_running"), False, what)
        self.assertEqual(len(d.call("GET", "/window/handles")), 1, what)

    def test_navigations_away_are_refused(self):
        d = self.driver
        foreign = self.foreign
        link = ("const a = document.createElement('a'); a.id = 'e2eLink'; a.textContent = 'go';"
                "a.href = arguments[0]; a.target = arguments[1];"
                "document.querySelector('.wrap').prepend(a); return true;")
        form = ("const f = document.createElement('form'); f.method = arguments[1];"
                "f.action = arguments[0]; document.body.append(f); f.submit(); return true;")
        # (what, script that starts it, its arguments, whether a click on the link follows)
        attempts = [
            ("script to a web page", "location.href = arguments[0];", [foreign], False),
            ("script replaces the page", "location.replace(arguments[0]);", [foreign], False),
            ("link", link, [foreign, ""], True),
            ("link to the top frame", link, [foreign, "_top"], True),
            ("link to a new window", link, [foreign, "_blank"], True),
            ("link to a named frame", link, [foreign, "elsewhere"], True),
            ("window.open", "window.open(arguments[0]); return true;", [foreign], False),
            ("window.open of a blank window", "window.open(''); return true;", [], False),
            ("form GET", form, [foreign, "get"], False),
            ("form POST", form, [foreign, "post"], False),
            ("data address", "location.href = arguments[0];",
             ["data:text/html,<title>data</title>"], False),
            ("blank page", "location.href = 'about:blank';", [], False),
            ("local file", "location.href = 'file:///etc/hostname';", [], False),
        ]
        for n, (what, script, args, click) in enumerate(attempts):
            with self.subTest(what):
                d.execute("window.__e2eMarker = arguments[0]; return true;", n)
                d.execute(script, *args)
                if click:
                    d.find("#e2eLink").click()
                time.sleep(1.5)
                self.assert_on_own_page(what, n)
                d.execute("const a = document.getElementById('e2eLink'); if (a) a.remove();")
        # The page still works as before.
        d.find("#detectBtn").click()
        d.wait_text("#pathHint", "Detected.")

    def test_an_answer_reaches_only_its_own_document(self):
        d = self.driver
        call = ("window.__TESSARINE__.core.invoke('talent_status', {base: arguments[0]})"
                ".then((v) => { window.__e2eAnswer = v; });")
        # A call in flight across a refused navigation is answered in its page.
        d.execute(call + "location.href = arguments[1]; return true;", harness.SERVICE_BASE,
                  self.foreign)
        self.assertEqual(wait_until(lambda: d.execute("return window.__e2eAnswer || null;"),
                                    STATUS_DELAY_S + 10, "the answer in the calling page"),
                         STATUS.decode())
        self.assertEqual(d.execute("return location.href;"), PAGE)

        # A call in flight when the page is reloaded: the new document never sees its answer,
        # even one that would take over the bridge's table to read it.
        asked = len(self.service_requests)
        d.execute(call + "return true;", harness.SERVICE_BASE)
        wait_until(lambda: len(self.service_requests) > asked, 10, "the call to reach the service")
        d.execute("location.reload(); return true;")
        wait_until(lambda: d.execute("return window.__e2eAnswer === undefined && "
                                     "document.readyState === 'complete';"), 10, "the new page")
        d.execute("""
            const get = Map.prototype.get;
            window.__e2eStolen = [];
            Map.prototype.get = function (key) {
              const found = get.call(this, key);
              if (found !== undefined || typeof key !== 'number') return found;
              return { settle: (v) => window.__e2eStolen.push(v), other: 0 };
            };
            return true;""")
        time.sleep(STATUS_DELAY_S + 1)
        self.assertEqual(d.execute("return window.__e2eStolen;"), [])
        self.assertEqual(invoke(d, "wow_running"), False)

    def test_the_list_is_drawn_as_the_field(self):
        d = self.driver
        boxes = d.execute("""
            return ['wowPath', 'spec'].map((id) => {
              const e = document.getElementById(id), s = getComputedStyle(e);
              return [e.getBoundingClientRect().height, s.borderTopWidth, s.borderTopStyle,
                      s.borderTopColor, s.borderTopLeftRadius, s.backgroundColor, s.color,
                      s.fontSize, s.paddingTop, s.paddingLeft];
            });""")
        self.assertEqual(boxes[0], boxes[1])
        self.assertEqual(boxes[0][0], 36)
        # As painted: the list's inside shows the page's field colour, not the theme's.
        field = (0x10, 0x14, 0x1A)
        _, _, rows = png_pixels(d.screenshot_png())
        for css in ("wowPath", "spec"):
            x, y, width, height = d.execute(
                "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                "return [r.x, r.y, r.width, r.height].map(Math.round);", css)
            # Inside the padding, clear of the text: left of it, and above it.
            self.assertEqual(rows[y + height // 2][x + 5], field, css)
            self.assertEqual(rows[y + 4][x + width // 2], field, css)

if __name__ == "__main__":
    harness.main()
