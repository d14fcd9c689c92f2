"""The web page in headless Chromium, driven over the DevTools protocol.

Serves a folder on 127.0.0.1 (the standard library's http.server), starts
Chromium with a fresh profile, and talks to one page through Debian's
python3-websockets. Used by the web page's tests and by scripts/measurements.
"""

import asyncio
import base64
import ctypes
import functools
import http.server
import json
import os
import re
import shutil
import signal
import socketserver
import subprocess
import tempfile
import threading
import time
import urllib.request

import websockets


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("no Chromium on PATH (Debian: apt-get install chromium)")


def _end_with_parent():
    """In the child before it starts Chromium: a test that is killed (a
    time limit) takes its browser with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def log_message(self, *args):
        pass


class PageServer:
    """The page's folder over HTTP on 127.0.0.1, on a free port."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        socketserver.TCPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, query=""):
        return "http://127.0.0.1:%d/index.html%s" % (self.port, query)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Chromium:
    """A headless Chromium with a profile of its own, removed at close."""

    def __init__(self, width=960, height=720):
        self.profile = tempfile.mkdtemp(prefix="tavakirulo-chromium-")
        args = [
            find_chromium(), "--headless=new", "--disable-gpu",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-first-run", "--no-default-browser-check", "--mute-audio",
            "--autoplay-policy=no-user-gesture-required",
            "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
            "--remote-debugging-address=127.0.0.1",
            "--window-size=%d,%d" % (width, height), "about:blank",
        ]
        # Chromium's sandbox cannot start as root; anyone else keeps it.
        if os.geteuid() == 0:
            args.insert(2, "--no-sandbox")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=_end_with_parent)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("Chromium did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.readline())

    def page_socket(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port) as reply:
            targets = json.load(reply)
        for target in targets:
            if target.get("type") == "page":
                return target["webSocketDebuggerUrl"]
        raise RuntimeError("Chromium has no page")

    def processes(self):
        """This Chromium's processes by kind: "browser", "renderer",
        "gpu-process", "audio" (the audio service), "utility" (the other
        utility processes), "zygote" and so on, each a list of ids."""
        parents, kinds = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    # Chromium rewrites its children's command lines into
                    # one string: the arguments are found by their names.
                    line = f.read().replace(b"\0", b" ")
            except (OSError, ValueError, IndexError):
                continue
            kind = re.search(rb" --type=([-\w]+)", line)
            kind = kind.group(1).decode() if kind else "browser"
            if kind == "utility" and re.search(rb" --utility-sub-type=audio\.", line):
                kind = "audio"
            kinds[int(entry)] = kind

        def descends(pid):
            while pid > 1:
                if pid == self.process.pid:
                    return True
                pid = parents.get(pid, 0)
            return False

        groups = {}
        for pid, kind in kinds.items():
            if descends(pid):
                groups.setdefault(kind, []).append(pid)
        return groups

    def renderer_pids(self):
        """Process ids of this Chromium's renderer processes."""
        return self.processes().get("renderer", [])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """One page over the DevTools protocol."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.console = []
        self.failed_requests = []  # (url, status or error text) of every request that failed

    @classmethod
    async def open(cls, chromium):
        socket = await websockets.connect(chromium.page_socket(), max_size=None)
        page = cls(socket)
        await page.call("Runtime.enable")
        await page.call("Page.enable")
        await page.call("Network.enable")
        return page

    async def call(self, method, **params):
        self.next_id += 1
        call_id = self.next_id
        await self.socket.send(json.dumps({"id": call_id, "method": method, "params": params}))
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("method") == "Runtime.consoleAPICalled":
                self.console.append(" ".join(str(a.get("value", a.get("description", "")))
                                             for a in message["params"]["args"]))
            elif message.get("method") == "Network.responseReceived":
                response = message["params"]["response"]
                if response["status"] >= 400:
                    self.failed_requests.append((response["url"], response["status"]))
            elif (message.get("method") == "Network.loadingFailed"
                  and not message["params"].get("canceled")):
                self.failed_requests.append((message["params"]["requestId"],
                                             message["params"]["errorText"]))
            elif message.get("method") == "Runtime.exceptionThrown":
                self.console.append("exception: " + json.dumps(
                    message["params"]["exceptionDetails"])[:500])
            if message.get("id") == call_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]

    async def evaluate(self, expression, gesture=False):
        """The value of a JavaScript expression, awaiting a promise."""
        result = await self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                                 returnByValue=True, userGesture=gesture)
        if "exceptionDetails" in result:
            raise RuntimeError("page: %s" % json.dumps(result["exceptionDetails"])[:800])
        return result["result"].get("value")

    async def run_before_page(self, script):
        """JavaScript that runs in every document this page opens, before
        the document's own scripts."""
        await self.call("Page.addScriptToEvaluateOnNewDocument", source=script)

    async def navigate(self, url):
        await self.call("Page.navigate", url=url)
        await self.wait_for("document.readyState === 'complete' && "
                            "document.getElementById('start') !== null")

    async def wait_for(self, expression, timeout=30, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = await self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError("waited %d s for %s" % (timeout, expression))
            await asyncio.sleep(interval)

    async def click(self, selector):
        """A real mouse click in the middle of the element: a user's gesture."""
        box = await self.evaluate(
            "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            await self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                            button="left", clickCount=1)

    async def move_mouse(self, x, y):
        await self.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)

    async def tap(self, selector):
        """A touch on the middle of the element, lifted at once."""
        box = await self.evaluate(
            "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
        await self.call("Input.dispatchTouchEvent", type="touchStart",
                        touchPoints=[{"x": box[0], "y": box[1]}])
        await self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    async def press_key(self, key="Enter", code="Enter", key_code=13, text="\r"):
        await self.call("Input.dispatchKeyEvent", type="keyDown", key=key, code=code,
                        windowsVirtualKeyCode=key_code, text=text)
        await self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                        windowsVirtualKeyCode=key_code)

    async def screenshot(self, path):
        shot = await self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    async def close(self):
        await self.socket.close()
