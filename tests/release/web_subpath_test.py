"""The web archive as a static host serves it: unpacked under a sub-path of
a plain HTTP server, the page loads every file from there and the show
starts in headless Chromium.

    /usr/bin/python3 tests/release/web_subpath_test.py ZIP
"""

import asyncio
import functools
import http.server
import os
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import browser  # noqa: E402


class LoggingHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})
    requests = []

    def log_request(self, code="-", size="-"):
        LoggingHandler.requests.append((self.path.split("?")[0], int(code)))

    def log_message(self, *args):
        pass


async def run(url, sub_path):
    chromium = browser.Chromium()
    try:
        page = await browser.Page.open(chromium)
        await page.navigate(url)
        await page.wait_for("!document.getElementById('start').disabled || "
                            "document.getElementById('message').textContent !== ''", 60)
        message = await page.evaluate("document.getElementById('message').textContent")
        version = await page.evaluate("document.getElementById('version').textContent")
        await page.click("#start")
        # Paced by the audio worklet's clock: frames drawn prove that it runs.
        await page.wait_for("window.tavakirulo.stats.state === 'running' && "
                            "window.tavakirulo.stats.framesDrawn > 30", 30)
        await page.close()
        return message, version
    finally:
        chromium.close()


def main():
    archive = sys.argv[1]
    name = os.path.basename(archive)[:-len(".zip")]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        sub_path = "/demos/intros/"
        with zipfile.ZipFile(archive) as z:
            z.extractall(os.path.join(root, sub_path.strip("/")))
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(LoggingHandler, directory=root))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d%s%s/index.html" % (server.server_address[1], sub_path, name)
        try:
            message, version = asyncio.run(run(url, sub_path))
        except Exception as error:  # a page that never gets ready or never starts
            failures.append("the page at %s did not start the show: %r" % (url, error))
            message, version = "", ""
        finally:
            server.shutdown()
            server.server_close()
    if message:
        failures.append("the page says: %s" % message)
    expected_version = name[len("tavakirulo-web-"):]
    if version != "Tavakirulo " + expected_version:
        failures.append("the version line reads %r" % version)
    fetched = {path for path, _ in LoggingHandler.requests}
    for path, code in LoggingHandler.requests:
        if code != 200:
            failures.append("%s answered %d" % (path, code))
        if not path.startswith(sub_path + name + "/"):
            failures.append("%s is outside the page's folder" % path)
    for needed in ("index.html", "tavakirulo.js", "tavakirulo.wasm",
                   "tavakirulo_options.js", "tavakirulo_screen.js", "tavakirulo_clock.js",
                   "tavakirulo_show.js", "tavakirulo_controls.js", "tavakirulo_page.js",
                   "tavakirulo_audio.js"):
        if sub_path + name + "/" + needed not in fetched:
            failures.append("%s was never fetched" % needed)
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    print("requests: " + ", ".join("%s %d" % r for r in LoggingHandler.requests))
    print("web sub-path checks: %d passed, %d failed" % (1 if not failures else 0, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
