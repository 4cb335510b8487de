"""A W3C WebDriver client for WebKitWebDriver, on Python's standard library alone.

`WebDriver` owns one WebKitWebDriver server on a free loopback port; `new_session` starts
the program (an automation build) with `--automation`, and the session's methods act on its
window. Every request is bounded in time; `close` ends the session and the server.
"""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

DRIVER = "/usr/bin/WebKitWebDriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(RuntimeError):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(probe, timeout, what, interval=0.1):
    """Calls `probe` until it gives something true; raises TimeoutError naming `what`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except (OSError, WebDriverError) as e:
            last = e
        time.sleep(interval)
    raise TimeoutError(f"{what} (last: {last!r})")


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _call(self, method, tail, body=None):
        return self.session.call(method, f"/element/{self.id}/{tail}", body)

    def click(self):
        self._call("POST", "click", {})

    def clear(self):
        self._call("POST", "clear", {})

    def send_keys(self, text):
        self._call("POST", "value", {"text": text})

    @property
    def text(self):
        return self._call("GET", "text")

    def property(self, name):
        return self._call("GET", f"property/{name}")

    def attribute(self, name):
        return self._call("GET", f"attribute/{name}")

    def enabled(self):
        return self._call("GET", "enabled")


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    @property
    def title(self):
        return self.call("GET", "/title")

    @property
    def url(self):
        return self.call("GET", "/url")

    def find(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, found[ELEMENT])

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, f[ELEMENT]) for f in found]

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot(self, path):
        data = self.call("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def wait_for(self, probe, timeout=20, what="a condition"):
        return wait_for(probe, timeout, what)

    def close(self):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", None, 20)
        except (OSError, WebDriverError):
            pass


class WebDriver:
    """One WebKitWebDriver server. `env` is the environment the program will run with."""

    def __init__(self, env=None, driver=DRIVER):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(os.devnull, "wb") if not os.environ.get("WEBDRIVER_LOG") else None
        self.process = subprocess.Popen(
            [driver, f"--port={self.port}", "--host=127.0.0.1"],
            env=env if env is not None else os.environ.copy(),
            stdout=self.log, stderr=self.log)
        wait_for(lambda: self.request("GET", "/status", None, 2).get("ready"), 20,
                 "WebKitWebDriver to answer")

    def request(self, method, path, body, timeout):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                answer = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
            v = answer.get("value", {})
            raise WebDriverError(e.code, v.get("error"), v.get("message")) from None
        return answer.get("value")

    def new_session(self, program, args=("--automation",), timeout=60):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": program, "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout)
        return Session(self, value["sessionId"])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log:
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
