"""A minimal WebDriver BiDi client for the page's tests: Firefox ESR,
headless, with a fresh profile, driven over its own WebSocket (no driver
program, nothing from outside Debian). Each command is sent with an id and
its answer awaited; events that come meanwhile are kept for the caller.

Written to what python3-websockets 10.4 (Debian 12) and 15 (Debian 13) both
have: websockets.connect, send, recv and close, in asyncio.
"""
import asyncio
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import websockets

# WebDriver's key values (as Selenium's Keys has them).
TAB = "\ue004"
ENTER = "\ue007"
SPACE = "\ue00d"


class BidiError(AssertionError):
    pass


class Firefox:
    """One headless Firefox and its BiDi session on its top-level context."""

    def __init__(self, binary, prefs=None, width=1200, height=900, timeout=60):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="d88cut-firefox-")
        # Recommended automation prefs are set by Firefox's remote agent
        # itself; these are what the tests need besides. Firefox asks for
        # no host elsewhere: its remote settings point at nothing.
        settings = {"browser.shell.checkDefaultBrowser": False,
                    "browser.startup.page": 0,
                    "datareporting.policy.dataSubmissionEnabled": False,
                    "toolkit.telemetry.reportingpolicy.firstRun": False,
                    "services.settings.server": "data:,#remote-settings-dummy/v1",
                    "network.captive-portal-service.enabled": False,
                    "network.connectivity-service.enabled": False}
        settings.update(prefs or {})
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as f:
            for name, value in settings.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.log_path = os.path.join(self.profile, "firefox.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [binary, "--headless", "--no-remote", "--remote-debugging-port=0",
                 "--profile", self.profile],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.loop = asyncio.new_event_loop()
        self.socket = None
        self.next_id = 0
        self.events = []
        try:
            url = self._listening_url()
            self.socket = self.loop.run_until_complete(asyncio.wait_for(self._connect(url), timeout))
            self.command("session.new", {"capabilities": {}})
            # A tab of its own: the window's first tab is not given the
            # focus that the page's keyboard path needs.
            self.context = self.command("browsingContext.getTree", {"maxDepth": 0})["contexts"][0]["context"]
            self.size = (width, height)
            self.new_tab()
        except BaseException:
            self.close()
            raise

    def _listening_url(self):
        """The WebSocket address Firefox says it listens on."""
        end = time.time() + self.timeout
        while time.time() < end:
            with open(self.log_path, "rb") as f:
                found = re.search(rb"WebDriver BiDi listening on (ws://\S+)", f.read())
            if found:
                return found.group(1).decode("ascii")
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise BidiError("Firefox did not start its BiDi server:\n" + self.log_tail())

    @staticmethod
    async def _connect(url):
        # Made inside the loop: websockets 10.4 takes the loop that runs
        # when the connection is made.
        return await websockets.connect(url + "/session", max_size=None, ping_interval=None)

    def log_tail(self):
        with open(self.log_path, "rb") as f:
            return f.read()[-4000:].decode("utf-8", errors="replace")

    async def _command(self, method, params):
        self.next_id += 1
        sent = self.next_id
        await self.socket.send(json.dumps({"id": sent, "method": method, "params": params}))
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("id") == sent:
                return message
            if message.get("type") == "event":
                self.events.append(message)

    def command(self, method, params, timeout=None):
        """Sends a command and returns its result; an error answer, or none
        within the timeout, fails."""
        try:
            message = self.loop.run_until_complete(
                asyncio.wait_for(self._command(method, params), timeout or self.timeout))
        except asyncio.TimeoutError:
            raise BidiError("no answer to %s in %s s; Firefox's log ends:\n%s"
                            % (method, timeout or self.timeout, self.log_tail())) from None
        if message.get("type") == "error":
            raise BidiError("%s: %s: %s" % (method, message.get("error"), message.get("message")))
        return message["result"]

    def new_tab(self, timeout=None):
        """Opens a new tab, closes the one before (whatever its page is
        doing) and works in the new one from now on."""
        before = self.context
        self.context = self.command("browsingContext.create", {"type": "tab"}, timeout)["context"]
        self.command("browsingContext.close", {"context": before}, timeout)
        self.command("browsingContext.setViewport", {"context": self.context, "viewport": {
            "width": self.size[0], "height": self.size[1]}}, timeout)

    def events_of(self, method):
        """The events of `method` that came so far, taken out of the list."""
        taken = [e["params"] for e in self.events if e.get("method") == method]
        self.events = [e for e in self.events if e.get("method") != method]
        return taken

    def navigate(self, url, wait="complete"):
        return self.command("browsingContext.navigate",
                            {"context": self.context, "url": url, "wait": wait})

    def call(self, function, *args, timeout=None):
        """Runs the JavaScript function `function` with `args` (all JSON) in
        the page, awaits what it returns and returns that as JSON gives it."""
        wrapper = ("async function (args) { const value = await (%s)(...JSON.parse(args));"
                   " return JSON.stringify(value === undefined ? null : value); }" % function)
        result = self.command("script.callFunction", {
            "functionDeclaration": wrapper,
            "arguments": [{"type": "string", "value": json.dumps(args)}],
            "target": {"context": self.context},
            "awaitPromise": True,
            "resultOwnership": "none",
        }, timeout)
        if result["type"] == "exception":
            raise BidiError("the page's script failed: %s" % result["exceptionDetails"].get("text"))
        return json.loads(result["result"]["value"])

    def node(self, selector, timeout=None):
        """A reference to the first element that `selector` finds."""
        nodes = self.command("browsingContext.locateNodes", {
            "context": self.context, "locator": {"type": "css", "value": selector},
            "maxNodeCount": 1}, timeout)["nodes"]
        if not nodes:
            raise BidiError("nothing on the page is %s" % selector)
        return {"sharedId": nodes[0]["sharedId"]}

    def set_files(self, selector, paths):
        """Chooses `paths` in the file input, as a person does in its dialog."""
        self.command("input.setFiles", {"context": self.context, "element": self.node(selector),
                                        "files": list(paths)})

    def click(self, selector):
        """A press and release of the mouse's main button on the element's centre."""
        self.command("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": 0, "y": 0,
                         "origin": {"type": "element", "element": self.node(selector)}},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def press(self, key):
        """A press and release of `key` (a character, or a WebDriver key value)."""
        self.command("input.performActions", {"context": self.context, "actions": [{
            "type": "key", "id": "keyboard",
            "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    def screenshot(self, path):
        """The viewport as a PNG file."""
        data = self.command("browsingContext.captureScreenshot", {"context": self.context})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            if self.socket is not None:
                try:
                    self.command("browser.close", {}, timeout=10)
                except (BidiError, websockets.exceptions.ConnectionClosed):
                    pass
                self.loop.run_until_complete(asyncio.wait_for(self.socket.close(), 10))
        except (asyncio.TimeoutError, OSError, websockets.exceptions.WebSocketException):
            pass
        finally:
            if self.socket is None:
                self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.loop.close()
            shutil.rmtree(self.profile, ignore_errors=True)
