"""The world the end-to-end tests run the real program in.

A temporary root holds each run's data folder (XDG_DATA_HOME), Wine prefixes with or without
a game folder, the talent service's data folder and the logs. The talent service listens on
the fixed test port the test build's page is compiled against.
"""

import argparse
import fcntl
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_client import Driver, group_members, wait_until  # noqa: E402

# The page's compiled-in service base; set from the build by main().
SERVICE_HOST = "127.0.0.1"
SERVICE_PORT = 18787
SERVICE_BASE = f"http://{SERVICE_HOST}:{SERVICE_PORT}/api/talents/"
VERSION_LINE = b'\nOrvaneKeltorTalentsDB.tessarineVersion = "0.4.0"\n'
ADDON = ("Interface", "AddOns", "OrvaneKeltorTalents")
CANDIDATE = ("Program Files (x86)", "World of Warcraft", "_retail_")


def detected_folder(prefix):
    """What Detect answers for the fixed guess on C: of a Wine prefix: the folder as this
    system names it, through the prefix's drive link."""
    return os.path.join(prefix, "dosdevices", "c:", *CANDIDATE)


def parse_config():
    """Paths and settings handed over by CTest; the rest of argv goes to unittest."""
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--service", required=True)
    p.add_argument("--sample-data", required=True)
    p.add_argument("--fixtures", required=True)
    p.add_argument("--xvfb", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "..", "..", "..", "scripts", "with-xvfb.sh"))
    p.add_argument("--talent-base", required=True)
    p.add_argument("--update-host", default="")
    p.add_argument("--refresh-limit", type=int, default=180)
    p.add_argument("--screenshot", default=os.environ.get("TESSARINE_E2E_SCREENSHOT", ""))
    args, rest = p.parse_known_args()
    sys.argv[1:] = rest
    return args


CONFIG = None


def main():
    global CONFIG, SERVICE_HOST, SERVICE_PORT, SERVICE_BASE
    CONFIG = parse_config()
    base = urllib.parse.urlsplit(CONFIG.talent_base)
    if base.scheme != "http" or base.hostname not in ("127.0.0.1", "localhost"):
        sys.exit(f"the test build's talent base must be a loopback http address: {CONFIG.talent_base}")
    SERVICE_HOST, SERVICE_PORT, SERVICE_BASE = "127.0.0.1", base.port or 80, CONFIG.talent_base
    if isolated():
        loopback_up()
    unittest.main(verbosity=2)


def isolated():
    """True inside the private namespaces of isolated.sh."""
    return os.environ.get("TESSARINE_E2E_ISOLATED") == "1"


def loopback_up():
    """A fresh network namespace has its loopback device down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, siocgifflags, ifreq))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


class World:
    """One temporary world; everything started in it is stopped by close()."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix=f"tessarine-e2e-{name}-")
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.logs)
        self.processes = []
        self.servers = []
        self.drivers = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # --- fixtures ------------------------------------------------------------------------

    def wine_prefix(self, name, game=True, addon=True):
        """A Wine prefix whose C: drive holds the first fixed guess of the game folder.

        Answers (prefix, retail folder on disk)."""
        prefix = self.path(name)
        drive_c = os.path.join(prefix, "drive_c")
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.makedirs(drive_c)
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
        retail = os.path.join(drive_c, *CANDIDATE)
        if game:
            os.makedirs(os.path.join(retail, "WTF"))
            if addon:
                os.makedirs(os.path.join(retail, *ADDON))
        return prefix, retail

    def data_file(self, retail):
        return os.path.join(retail, *ADDON, "Data.lua")

    def service_data(self, name="service-data"):
        """A private copy of the talent service's sample data, free to change."""
        dest = self.path(name)
        shutil.copytree(CONFIG.sample_data, dest, symlinks=True)
        return dest

    # --- services ------------------------------------------------------------------------

    def start_talent_service(self, data_dir, *extra):
        with open(os.path.join(self.logs, "talent-service.log"), "ab") as log:
            proc = subprocess.Popen(
                [CONFIG.service, "--host", SERVICE_HOST, "--port", str(SERVICE_PORT),
                 "--data", data_dir, *extra],
                stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(proc)
        wait_until(lambda: self._service_up(proc), 20, "the talent service to answer")
        return proc

    def _service_up(self, proc):
        if proc.poll() is not None:
            raise AssertionError(f"talent-service ended with {proc.returncode}; "
                                 f"see {self.logs}/talent-service.log")
        try:
            with urllib.request.urlopen(SERVICE_BASE + "status", timeout=2):
                return True
        except OSError:
            return False

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc in self.processes:
            self.processes.remove(proc)

    def start_stub_service(self, routes):
        """A stand-in talent service: routes maps a path (no query) to a function of the
        request that answers (status, body bytes). Every request is recorded."""
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                requests.append((path, query))
                route = routes.get(path)
                status, body = route(query) if route else (404, b"not found")
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = wait_until(lambda: _bind_stub(Handler), 30, f"port {SERVICE_PORT} to be free",
                            interval=0.25)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.servers.append(server)
        return server, requests

    def stop_server(self, server):
        server.shutdown()
        server.server_close()
        self.servers.remove(server)

    def start_process(self, argv, **kw):
        proc = subprocess.Popen(argv, **kw)
        self.processes.append(proc)
        return proc

    # --- the program ---------------------------------------------------------------------

    def program_env(self, data_home, prefix):
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": data_home,
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "WINEPREFIX": prefix,
        })
        return env

    def launch(self, data_home, prefix):
        """One run of the program in a window of its own, driven through WebDriver."""
        os.makedirs(data_home, exist_ok=True)
        # A display of its own for each run: nothing an earlier window left behind on the X
        # server can hold up this one.
        driver = Driver(CONFIG.program, self.program_env(data_home, prefix),
                        os.path.join(self.logs, "webdriver.log"), wrapper=[CONFIG.xvfb])
        self.drivers.append(driver)
        # The script has run once the list is filled.
        wait_until(lambda: len(driver.find_all("#spec option")) == 40, 20,
                   "the page's script to fill the list")
        return driver

    def quit(self, driver):
        driver.quit()
        self.drivers.remove(driver)

    def close(self):
        for d in list(self.drivers):
            d.quit()
        for s in list(self.servers):
            self.stop_server(s)
        for p in list(self.processes):
            self.stop(p)
        if os.environ.get("TESSARINE_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


class _StubServer(http.server.ThreadingHTTPServer):
    def server_bind(self):
        # Connections the previous service on this port left behind must not block it; that
        # service set SO_REUSEPORT on its socket, so this one does too.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        super().server_bind()


def _bind_stub(handler):
    try:
        return _StubServer((SERVICE_HOST, SERVICE_PORT), handler)
    except OSError:
        return None


# --- page helpers ----------------------------------------------------------------------------

def settings(driver):
    """The stored page settings, exactly as the page wrote them."""
    return driver.execute('return localStorage.getItem("vdrk_cfg");')


_ROUND_TRIP = """
const done = arguments[0];
window.__TESSARINE__.core.invoke("wow_running", {}).then(
    () => done(true), (e) => done("wow_running failed: " + String(e)));
"""


def answers_delivered(driver, timeout=30):
    """Makes one call through the page's bridge and waits for its answer. The shell answers on
    the main thread in the order the answers were sent, so every answer sent before this one
    has reached the page by then."""
    answer = driver.call("POST", "/execute/async", {"script": _ROUND_TRIP, "args": []}, timeout)
    if answer is not True:
        raise AssertionError(f"the round trip through the bridge failed: {answer!r}")


def status_of(driver):
    el = driver.find("#status")
    return el.text, el.attr("class")


def wait_status(driver, predicate, timeout=30):
    return driver.wait_text("#status", predicate, timeout)


def select_spec(driver, entry):
    driver.find(f'#spec option[value="{entry}"]').click()
    wait_until(lambda: driver.find("#spec").prop("value") == entry, 5, f"{entry} selected")


def set_folder(driver, text):
    field = driver.find("#wowPath")
    field.clear()
    if text:
        field.send_keys(text)
    wait_until(lambda: field.prop("value") == text, 5, f"folder field holds {text!r}")


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as resp:
        return resp.read()


def wait_file(path, timeout=15):
    wait_until(lambda: os.path.exists(path), timeout, f"{path} to be written")
    # A sync writes the file whole; give a replace in progress a moment to finish.
    time.sleep(0.1)
    with open(path, "rb") as f:
        return f.read()


def json_compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


_STATUS_LOG = """
if (!window.__e2eStatusLog) {
  const line = document.getElementById("status");
  const log = (window.__e2eStatusLog = []);
  new MutationObserver(() => {
    const entry = [line.textContent, line.className];
    const last = log[log.length - 1];
    if (!last || last[0] !== entry[0] || last[1] !== entry[1]) log.push(entry);
  }).observe(line, { childList: true, characterData: true, subtree: true, attributes: true });
}
return true;
"""


def record_status(driver):
    """Keeps every text the status line shows from now on, to read back later."""
    driver.execute(_STATUS_LOG)


def status_log(driver):
    return [tuple(e) for e in driver.execute("return window.__e2eStatusLog || [];")]


# --- the system's folder dialog --------------------------------------------------------------

DIALOG_TITLE = "Select your World of Warcraft _retail_ folder"


def program_display(driver):
    """The private display the driven program's window is on."""
    for pid, exe in group_members(driver.server.pid):
        if exe == driver.program:
            with open(f"/proc/{pid}/environ", "rb") as f:
                for item in f.read().split(b"\0"):
                    if item.startswith(b"DISPLAY="):
                        return item[len(b"DISPLAY="):].decode()
    raise AssertionError("the program is not running")


def answer_folder_dialog(driver, key):
    """Waits for the folder dialog and presses `key` in it, as the user would: "alt+o" picks
    the folder it opened in, "Escape" cancels."""
    env = dict(os.environ, DISPLAY=program_display(driver))

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                              timeout=30, check=True).stdout

    window = xdotool("search", "--sync", "--onlyvisible", "--name", DIALOG_TITLE).split()[0]
    xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)  # the dialog lays out its folder before it takes keys
    xdotool("key", "--clearmodifiers", key)
    wait_until(lambda: not subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLE], env=env,
        capture_output=True, text=True).stdout.strip(), 10, "the folder dialog to close")
