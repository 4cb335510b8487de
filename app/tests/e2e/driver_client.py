"""A small W3C WebDriver client for WebKitWebDriver driving the real program.

One `Driver` is one WebKitWebDriver server plus one session, that is one run of the program
with the environment given. The test acts through the page's controls only; `execute` is
for reading state.
"""

import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def group_members(group):
    """(pid, executable) of every process in the process group."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != group or fields[0] == "Z":
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                exe = ""
            members.append((int(entry), exe))
        except (OSError, IndexError, ValueError):
            continue
    return members


def _processes(group):
    try:
        out = subprocess.run(["ps", "-o", "pid,stat,etime,wchan:24,cmd", "-g", str(group)],
                             capture_output=True, text=True, timeout=10)
        return out.stdout
    except (OSError, subprocess.SubprocessError) as e:
        return f"(no process list: {e})"


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DRIVER_BINARY = "/usr/bin/WebKitWebDriver"


class WebDriverError(RuntimeError):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(probe, timeout, what, interval=0.1):
    """Calls probe until it answers something true; fails with `what` and the last value."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except WebDriverError as e:
            last = e
        if last and not isinstance(last, Exception):
            return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}; last: {last!r}")
        time.sleep(interval)


class Element:
    def __init__(self, driver, element_id):
        self.driver = driver
        self.id = element_id

    def _path(self, tail):
        return f"/element/{self.id}/{tail}"

    def click(self):
        self.driver.call("POST", self._path("click"), {})

    def clear(self):
        self.driver.call("POST", self._path("clear"), {})

    def send_keys(self, text):
        self.driver.call("POST", self._path("value"), {"text": text})

    @property
    def text(self):
        return self.driver.call("GET", self._path("text"))

    def prop(self, name):
        return self.driver.call("GET", self._path(f"property/{name}"))

    def attr(self, name):
        return self.driver.call("GET", self._path(f"attribute/{name}"))

    @property
    def enabled(self):
        return self.driver.call("GET", self._path("enabled"))

    @property
    def displayed(self):
        return self.driver.call("GET", self._path("displayed"))


class Driver:
    """Starts WebKitWebDriver, which starts the program with `--automation`.

    `wrapper` runs in front of the server (a private display: with-xvfb.sh), so that every
    run of the program gets a display of its own. The server runs in a process group of its
    own, which also holds the display and the program, so that stopping the driver ends
    every process of that run."""

    def __init__(self, program, env, log_path, args=("--automation",), start_timeout=45,
                 wrapper=()):
        self.program = os.path.realpath(program)
        self.wrapper = list(wrapper)
        self.log = open(log_path, "ab")
        self.session = None
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": list(args)}}}}
        self._start_server(env)
        try:
            answer = self._request("POST", "/session", caps, timeout=start_timeout)
            self.session = answer["sessionId"]
        except TimeoutError as e:
            # What was running, for a start-up that never finishes.
            self._note(f"{e}\n{_processes(self.server.pid)}")
            self._stop_server()
            raise
        except BaseException:
            self._stop_server()
            raise

    def _start_server(self, env):
        self.port = free_port()
        self.server = subprocess.Popen(
            [*self.wrapper, DRIVER_BINARY, f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        try:
            wait_until(self._server_ready, 20, "WebKitWebDriver to listen")
        except BaseException:
            self._stop_server()
            raise

    def _note(self, text):
        self.log.write(f"[driver_client] {text}\n".encode())
        self.log.flush()
        print(f"driver_client: {text}", file=sys.stderr, flush=True)

    def _server_ready(self):
        if self.server.poll() is not None:
            raise AssertionError(f"WebKitWebDriver ended with {self.server.returncode}")
        try:
            self._request("GET", "/status", timeout=2)
            return True
        except (OSError, WebDriverError):
            return False

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{method} {path}: {e.code} {value.get('error')}: "
                                 f"{value.get('message')}") from None
        except TimeoutError:
            raise TimeoutError(f"{method} {path}: no answer within {timeout}s") from None
        return payload.get("value")

    def call(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    # --- page access -----------------------------------------------------------------------

    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY])

    def find_all(self, css):
        values = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT_KEY]) for v in values]

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def title(self):
        return self.call("GET", "/title")

    def screenshot_png(self):
        # Let the last change reach the screen first: the shot is of the painted view.
        self.call("POST", "/execute/async", {
            "script": "const done = arguments[0];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
            "args": []})
        time.sleep(0.5)
        return base64.b64decode(self.call("GET", "/screenshot"))

    def wait_text(self, css, predicate, timeout=30, what=None):
        """Waits until the element's text satisfies predicate (a text or a function)."""
        test = predicate if callable(predicate) else (lambda t: t == predicate)
        element = self.find(css)
        seen = []

        def probe():
            t = element.text
            seen.append(t)
            return (t,) if test(t) else None

        try:
            return wait_until(probe, timeout, what or f"{css} text {predicate!r}")[0]
        except AssertionError as e:
            raise AssertionError(f"{e}; the text was {seen[-1] if seen else None!r}") from None

    # --- lifetime --------------------------------------------------------------------------

    def quit(self):
        try:
            if self.session:
                try:
                    self._request("DELETE", f"/session/{self.session}", timeout=20)
                except (OSError, WebDriverError):
                    pass
                self.session = None
        finally:
            self._stop_server()

    def _stop_server(self):
        group = self.server.pid
        # After the session the program closes its window and ends by itself (it may still
        # be writing its storage); give it a moment before everything is stopped.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(
                exe == self.program for _, exe in group_members(group)):
            time.sleep(0.1)
        # The server first, so that a wrapper ends its display itself; then whatever is left.
        steps = [lambda: [os.kill(pid, signal.SIGTERM) for pid, exe in group_members(group)
                          if exe == DRIVER_BINARY],
                 lambda: os.killpg(group, signal.SIGTERM),
                 lambda: os.killpg(group, signal.SIGKILL)]
        for step in steps:
            if not group_members(group):
                break
            try:
                step()
            except ProcessLookupError:
                pass
            deadline = time.monotonic() + 5
            while group_members(group) and time.monotonic() < deadline:
                time.sleep(0.05)
        self.server.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()
