"""The web page in headless Chromium.

Stepped: the page's clock is moved refresh by refresh and the canvas's
pixels (getImageData) are compared with the capture tool's frames of the
same seed: the banner, every effect type, the exit screen.
Real time: a whole show on the audio clock (exit code 0, every audio frame
played, no underrun), and a key that ends the show after the running effect.

    /usr/bin/python3 tests/web/web_test.py --page build/web/apps/web \\
        --capture build/default/tools/capture/tavakirulo-capture
"""

import argparse
import asyncio
import base64
import csv
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

PAGE = None
CAPTURE = None
SEED = 0x1234567
TICK_NS = 65536 * 1e9 / 1193182 * 23855 / 65536  # the show's 50.018 Hz timer


def read_png(path):
    """Width, height and RGB bytes of an 8-bit indexed or RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 3), (path, depth, colour)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    step = 3 if colour == 2 else 1
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if colour == 3:
        pixels = b"".join(palette[3 * v:3 * v + 3] for v in pixels)
    return width, height, pixels


def scaled_rgb(width, height, rgba, to_width, to_height):
    """The page's RGBA picture as RGB, blown up by whole factors."""
    fx, fy = to_width // width, to_height // height
    assert fx * width == to_width and fy * height == to_height, (width, height)
    rows = []
    for y in range(height):
        line = bytearray()
        for x in range(width):
            at = 4 * (y * width + x)
            line += rgba[at:at + 3] * fx
        rows.extend([bytes(line)] * fy)
    return b"".join(rows)


def capture(out, *options):
    subprocess.run([CAPTURE, "--out", out, "--frames", "--scale", "2", *options], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "timeline.csv")) as f:
        lines = list(csv.DictReader(f))
    end = next(row for row in lines if row["kind"] == "end")
    # A refresh at the exit's very time shows for no time at all: from the
    # exit on, the page shows the screen as the program left it.
    frames = [row for row in lines
              if row["kind"] == "frame" and int(row["time_ns"]) < int(end["time_ns"])]
    return frames, int(end["index"])


def capture_end(seed):
    """The capture's exit time and its WAV's length in frames for a seed."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([CAPTURE, "--out", out, "--wav", "--seed", str(seed)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "timeline.csv")) as f:
            end = [row for row in csv.DictReader(f) if row["kind"] == "end"][0]
    return int(end["time_ns"]), int(end["sample"])


def refreshes_to_check(frames):
    """A text-mode refresh before the show, a drawn refresh in the middle of
    the first effect of every type, and the last refresh before the exit."""
    chosen = []
    text = [f for f in frames if f["mode"] in ("0x01", "0x03") and int(f["index"]) < 500]
    if text:
        chosen.append(int(text[len(text) // 2]["index"]))
    for effect_type in ("0", "2", "3", "4", "5", "6"):
        drawn = [f for f in frames if f["effect_type"] == effect_type and f["drawn"] == "1"
                 and f["mode"] == "0x13"]
        if drawn:
            first_effect = drawn[0]["effect"]
            of_first = [f for f in drawn if f["effect"] == first_effect]
            chosen.append(int(of_first[len(of_first) // 2]["index"]))
    chosen.append(int(frames[-1]["index"]))
    return sorted(set(chosen))


def is_exit_screen(width, height, rgba):
    """80 x 25 text, cleared: black but for the blinking cursor in the top
    left cell, light grey."""
    if (width, height) != (640, 400):
        return False
    for y in range(height):
        for x in range(width):
            colour = rgba[4 * (y * width + x):4 * (y * width + x) + 3]
            if colour != b"\0\0\0" and not (x < 8 and y < 16 and colour == b"\xaa\xaa\xaa"):
                return False
    return True


def run(coroutine):
    return asyncio.run(coroutine)


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = browser.PageServer(PAGE)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    async def open_page(self, query="", screen=None):
        chromium = browser.Chromium()
        self.addCleanup(chromium.close)
        page = await browser.Page.open(chromium)
        if screen:
            await page.run_before_page("window.tavakiruloScreen = %s;" % json.dumps(screen))
        await page.navigate(self.server.url(query))
        await page.wait_for("!document.getElementById('start').disabled || "
                            "document.getElementById('message').textContent !== ''", 30)
        return chromium, page

    def test_stepped_frames_equal_the_capture(self):
        # The picture the screen draws from: WebGL's texture read back, or
        # the 2D canvas of the picture's size.
        cases = [("card", SEED, [], "webgl"), ("card", SEED, [], "2d"),
                 ("no card", 0x00C0FFEE, ["--no-card"], "2d")]
        for name, seed, options, screen in cases:
            with self.subTest(name, screen=screen), tempfile.TemporaryDirectory() as out:
                frames, exit_index = capture(out, "--seed", str(seed), *options)
                chosen = refreshes_to_check(frames)
                types = {frames[k]["effect_type"] for k in chosen if frames[k]["mode"] == "0x13"}
                self.assertEqual(types, {"0", "2", "3", "4", "5", "6"}, "seed covers every type")
                if options:
                    self.assertEqual(frames[chosen[0]]["mode"], "0x01", "a banner refresh")

                async def check():
                    _, page = await self.open_page(screen=screen)
                    self.assertEqual(await page.evaluate("window.tavakirulo.stats.screen"), screen)
                    await page.evaluate("window.tavakirulo.startStepped(%d, %s)"
                                        % (seed, "false" if options else "true"))
                    for k in chosen:
                        drawn = await page.evaluate("window.tavakirulo.stepTo(%d)" % k)
                        self.assertEqual(drawn["index"], k)
                        shot = await page.evaluate("window.tavakirulo.pixels()")
                        width, height, expected = read_png(
                            os.path.join(out, "frames", "%06d.png" % k))
                        actual = scaled_rgb(shot["width"], shot["height"],
                                            base64.b64decode(shot["rgba"]), width, height)
                        self.assertTrue(actual == expected,
                                        "refresh %d (mode %s) differs from the capture"
                                        % (k, frames[k]["mode"]))
                    # After the last refresh, the exit: the screen as the
                    # program left it.
                    drawn = await page.evaluate("window.tavakirulo.stepTo(%d)" % exit_index)
                    self.assertEqual(drawn["index"], exit_index)
                    shot = await page.evaluate("window.tavakirulo.pixels()")
                    self.assertTrue(is_exit_screen(shot["width"], shot["height"],
                                                   base64.b64decode(shot["rgba"])))
                    await page.close()

                run(check())

    def test_options_are_checked(self):
        """Refused options stop the page with one short line and a button
        that looks as disabled as it is; no request of the page fails (its
        icon included)."""
        long_name = "x" * 300
        cases = [("?seed=12&nocard&loop", ""), ("?seed=0xFFFFFFFF", ""),
                 ("?seed=4294967296", "?seed= takes"), ("?seed=-1", "?seed= takes"),
                 ("?seed=1e3", "?seed= takes"), ("?nocard=1", "takes no value"),
                 ("?seed=1&seed=2", "given twice"), ("?volume=3", "Unknown option"),
                 ("?" + long_name, "Unknown option")]
        look = ("(() => { const s = getComputedStyle(document.getElementById('start'));"
                " return [s.color, s.backgroundColor, s.borderStyle]; })()")

        async def check():
            chromium = browser.Chromium()
            self.addCleanup(chromium.close)
            page = await browser.Page.open(chromium)
            looks = {}
            for query, error in cases:
                await page.navigate(self.server.url(query))
                await page.wait_for("!document.getElementById('start').disabled || "
                                    "document.getElementById('message').textContent !== ''")
                text = await page.evaluate("document.getElementById('message').textContent")
                disabled = await page.evaluate("document.getElementById('start').disabled")
                looks.setdefault(disabled, set()).add(tuple(await page.evaluate(look)))
                with self.subTest(query[:40]):
                    if error:
                        self.assertIn(error, text)
                        self.assertLess(len(text), 120)
                        self.assertTrue(disabled)
                    else:
                        self.assertEqual(text, "")
                        self.assertFalse(disabled)
            self.assertTrue(looks[True].isdisjoint(looks[False]), looks)
            self.assertEqual(page.failed_requests, [])
            self.assertTrue(await page.evaluate(
                "fetch(document.querySelector('link[rel=icon]').href).then((r) => r.ok)"))
            await page.close()

        run(check())

    def test_seeds_are_read_by_the_shared_grammar(self):
        """Every case of the table the capture tool's tests read, given as
        ?seed= in the address."""
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                            "seed_cases.tsv")
        with open(path, newline="") as f:
            rows = [line.rstrip("\n").split("\t") for line in f
                    if not line.startswith("#") and line.strip("\n")]
        self.assertGreater(len(rows), 20)

        async def check():
            chromium = browser.Chromium()
            self.addCleanup(chromium.close)
            page = await browser.Page.open(chromium)
            for text, expected in rows:
                await page.navigate(self.server.url("?seed=" + urllib.parse.quote(text, safe="")))
                await page.wait_for("!document.getElementById('start').disabled || "
                                    "document.getElementById('message').textContent !== ''")
                message = await page.evaluate("document.getElementById('message').textContent")
                with self.subTest(text=text):
                    if expected == "refused":
                        self.assertIn("?seed= takes", message)
                    else:
                        self.assertEqual(message, "")
                        self.assertEqual(await page.evaluate(
                            "window.tavakiruloPage.options.parseOptions(location.search).seed"),
                            int(expected))
            await page.close()

        run(check())

    def test_a_file_url_says_how_to_serve_the_page(self):
        async def check():
            chromium = browser.Chromium()
            self.addCleanup(chromium.close)
            page = await browser.Page.open(chromium)
            await page.navigate("file://" + os.path.join(PAGE, "index.html"))
            await page.wait_for("document.getElementById('message').textContent !== ''", 10)
            text = await page.evaluate("document.getElementById('message').textContent")
            self.assertIn("served over HTTP", text)
            self.assertIn("./dev.sh web", text)
            self.assertEqual(await page.evaluate("document.getElementById('start').textContent"),
                             "Cannot start")
            self.assertTrue(await page.evaluate("document.getElementById('start').disabled"))
            # It stays so: nothing was fetched that could fail later.
            await asyncio.sleep(1.0)
            self.assertEqual(await page.evaluate("document.getElementById('message').textContent"),
                             text)
            await page.close()

        run(check())

    async def play(self, page, key_after_s=None):
        await page.click("#start")
        if key_after_s is not None:
            await page.wait_for("window.tavakirulo.stats.state === 'running'", 10)
            await asyncio.sleep(key_after_s)
            await page.press_key()
        await page.wait_for("window.tavakirulo.stats.state === 'ended' && "
                            "window.tavakirulo.stats.drained", 120, 0.25)
        await page.wait_for("!document.getElementById('overlay').hidden", 10)
        return await page.evaluate("window.tavakirulo.stats")

    def test_real_time_show(self):
        async def check():
            _, page = await self.open_page("?seed=%d" % SEED)
            stats = await self.play(page)
            self.assertEqual(stats["exitCode"], 0)
            self.assertEqual(stats["underruns"], 0)
            # Every output frame of the card up to the exit, as many as the
            # capture's WAV of the same seed holds, handed over and played.
            self.assertEqual((stats["endTime"], stats["pushedFrames"]), capture_end(SEED))
            self.assertEqual(stats["playedFrames"], stats["pushedFrames"])
            self.assertIsNone(stats["keyTime"])
            self.assertEqual(await page.evaluate("document.getElementById('start').textContent"),
                             "Play again")
            await page.close()

        run(check())

    def test_key_ends_the_show_after_the_running_effect(self):
        async def check():
            _, page = await self.open_page("?seed=%d" % SEED)
            stats = await self.play(page, key_after_s=6.0)
            self.assertEqual(stats["exitCode"], 0)
            self.assertEqual(stats["underruns"], 0)
            self.assertEqual(stats["playedFrames"], stats["pushedFrames"])
            self.assertIsNotNone(stats["keyTime"])
            # Six seconds in (the banner stands about two, the opening effect
            # 2.56), a picked effect of 32 ticks runs: the show ends when it
            # is over, with the exit's own steps after it.
            after_key = (stats["endTime"] - stats["keyTime"]) / TICK_NS
            self.assertGreater(after_key, 0)
            self.assertLessEqual(after_key, 32 + 10)
            self.assertLess(stats["endTime"], 9e9)
            # Play again: a second show in a fresh instance, ended the same way.
            stats = await self.play(page, key_after_s=1.0)
            self.assertEqual(stats["shows"], 2)
            self.assertEqual(stats["exitCode"], 0)
            self.assertEqual(stats["underruns"], 0)
            # A key during the banner: the opening effect and one picked
            # effect still run.
            self.assertLess(stats["endTime"], 6.5e9)
            await page.close()

        run(check())

    def test_pause_holds_time_and_sound_and_resumes_where_it_stopped(self):
        """Then, after the resume, the tab goes to the background for three
        seconds (another tab in front): the music plays on, and the picture
        is with it again when the tab is back."""
        stats = "window.tavakirulo.stats"

        async def together():
            at = await page.evaluate("[%s.heardNs, window.tavakirulo.retraceStart(%s.lastDrawn),"
                                     " window.tavakirulo.retraceStart(%s.lastDrawn + 1)]"
                                     % (stats, stats, stats))
            # The newest refresh heard is on the screen, give or take the
            # display frame since.
            self.assertLessEqual(at[1], at[0])
            self.assertLess(at[0] - at[2], 50e6)

        async def check():
            nonlocal page
            _, page = await self.open_page("?seed=%d" % SEED)
            await page.click("#start")
            await page.wait_for(stats + ".state === 'running'", 10)
            await asyncio.sleep(4.0)
            await page.press_key("Pause", "Pause", 19, "")
            # The output fades within a render quantum; the emulated PC uses up
            # its lead over the played audio and stands.
            await asyncio.sleep(0.5)
            held = await page.evaluate(stats)
            await asyncio.sleep(2.0)
            later = await page.evaluate(stats)
            self.assertTrue(later["paused"])
            self.assertFalse(await page.evaluate("document.getElementById('paused').hidden"))
            for field in ("playedFrames", "pushedFrames", "lastDrawn", "heardNs", "underruns"):
                self.assertEqual(later[field], held[field], field)
            self.assertEqual(later["underruns"], 0)
            # Far into the show, but paused: nothing of the audio after the
            # pause has been handed over beyond the lead.
            self.assertLess(held["pushedFrames"] - held["playedFrames"], 0.25 * 44100)
            # "." while paused: one display refresh further, picture and sound.
            await page.press_key(".", "Period", 190, ".")
            await page.wait_for(stats + ".lastDrawn !== %d" % held["lastDrawn"], 5)
            await asyncio.sleep(0.3)
            stepped = await page.evaluate(stats)
            self.assertTrue(stepped["paused"])
            self.assertEqual(stepped["lastDrawn"], held["lastDrawn"] + 1)
            refresh = 44100 / 70.086
            self.assertGreater(stepped["playedFrames"] - held["playedFrames"], 0)
            self.assertLessEqual(stepped["playedFrames"] - held["playedFrames"], refresh + 1)
            # Resumed: the show goes on from there and ends as a show without
            # a pause does (the study keys never reach it).
            await page.press_key("Pause", "Pause", 19, "")
            await asyncio.sleep(1.0)
            await together()
            resumed = await page.evaluate(stats)
            self.assertGreater(resumed["playedFrames"], stepped["playedFrames"] + 0.5 * 44100)
            # In the background: no display frames, the music goes on.
            other = await page.call("Target.createTarget", url="about:blank")
            await page.wait_for("document.visibilityState === 'hidden'", 5)
            await asyncio.sleep(3.0)
            await page.call("Target.closeTarget", targetId=other["targetId"])
            await page.wait_for("document.visibilityState === 'visible'", 5)
            await asyncio.sleep(0.3)
            back = await page.evaluate(stats)
            self.assertGreater(back["playedFrames"], resumed["playedFrames"] + 3 * 44100)
            await together()
            await page.wait_for(stats + ".state === 'ended' && " + stats + ".drained", 120, 0.25)
            end = await page.evaluate(stats)
            self.assertFalse(end["paused"])
            self.assertEqual(end["exitCode"], 0)
            self.assertEqual(end["underruns"], 0)
            self.assertIsNone(end["keyTime"])
            self.assertEqual(end["playedFrames"], end["pushedFrames"])
            self.assertEqual((end["endTime"], end["pushedFrames"]), capture_end(SEED))
            await page.close()

        page = None
        run(check())

    def test_loop_starts_a_new_show_with_a_new_seed(self):
        async def check():
            _, page = await self.open_page("?loop&nocard&seed=7")
            await page.click("#start")
            await page.wait_for("window.tavakirulo.stats.state === 'running'", 10)
            await asyncio.sleep(1.0)
            await page.press_key()
            await page.wait_for("window.tavakirulo.stats.state === 'ended'", 30, 0.02)
            self.assertEqual(await page.evaluate("window.tavakirulo.stats.exitCode"), 0)
            # The exit screen stands for a second, under no overlay.
            await asyncio.sleep(0.5)
            stats = await page.evaluate("window.tavakirulo.stats")
            self.assertEqual((stats["state"], stats["shows"]), ("ended", 1))
            self.assertTrue(await page.evaluate("document.getElementById('overlay').hidden"))
            await page.wait_for("window.tavakirulo.stats.shows === 2 && "
                                "window.tavakirulo.stats.state === 'running'", 10)
            self.assertNotEqual(await page.evaluate("window.tavakirulo.stats.seed"), 7)
            await page.close()

        run(check())


    def test_no_display_frames_are_asked_for_while_idle(self):
        """Before the first click and at "Play again" the page asks the
        browser for no display frames; during a show it does."""
        count = "window.animationFramesAsked"
        counter = ("window.animationFramesAsked = 0;"
                   "const ask = window.requestAnimationFrame.bind(window);"
                   "window.requestAnimationFrame = (f) => { window.animationFramesAsked += 1;"
                   " return ask(f); };")

        async def asked_over(seconds):
            before = await page.evaluate(count)
            await asyncio.sleep(seconds)
            return await page.evaluate(count) - before

        async def check():
            nonlocal page
            chromium = browser.Chromium()
            self.addCleanup(chromium.close)
            page = await browser.Page.open(chromium)
            await page.run_before_page(counter)
            await page.navigate(self.server.url("?nocard&seed=5"))
            await page.wait_for("!document.getElementById('start').disabled", 30)
            self.assertEqual(await asked_over(1.0), 0)
            await page.click("#start")
            await page.wait_for("window.tavakirulo.stats.state === 'running'", 10)
            self.assertGreater(await asked_over(1.0), 20)
            await page.press_key()
            await page.wait_for("window.tavakirulo.stats.state === 'ended' && "
                                "!document.getElementById('overlay').hidden", 30)
            await asyncio.sleep(0.2)
            self.assertEqual(await asked_over(1.5), 0)
            await page.close()

        page = None
        run(check())

    def test_the_seed_is_taken_at_the_start_shown_and_its_link_plays_the_same_show(self):
        stats = "window.tavakirulo.stats"

        def hundredths(day_time):
            return ((day_time >> 24) * 3600 + (day_time >> 16 & 0xFF) * 60
                    + (day_time >> 8 & 0xFF)) * 100 + (day_time & 0xFF)

        async def check():
            chromium, page = await self.open_page()
            await page.call("Browser.grantPermissions", origin=self.server.url("")[:-len("/index.html")],
                            permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
            # The page was loaded well before the click: the seed is the
            # time of day at the click.
            await asyncio.sleep(2.0)
            now = await page.evaluate("window.tavakiruloPage.options.timeOfDay()")
            await page.click("#start")
            await page.wait_for(stats + ".state === 'running'", 10)
            seed = await page.evaluate(stats + ".seed")
            self.assertLess((hundredths(seed) - hundredths(now)) % (24 * 360000), 100)
            # Untouched, the controls keep off the picture.
            self.assertTrue(await page.evaluate("document.getElementById('controls').hidden"))
            await asyncio.sleep(6.0)
            shot = await page.evaluate("window.tavakirulo.pixels()")
            await page.move_mouse(20, 20)
            self.assertFalse(await page.evaluate("document.getElementById('controls').hidden"))
            link = await page.evaluate("document.querySelector('#bar-seed a').href")
            self.assertEqual(link, self.server.url("?seed=%d" % seed))
            await page.click("#bar-seed button")
            await page.wait_for("document.querySelector('#bar-seed button').textContent "
                                "=== 'Copied'", 5)
            self.assertEqual(await page.evaluate("navigator.clipboard.readText()"), link)
            await page.press_key()
            await page.wait_for("!document.getElementById('overlay').hidden", 30)
            self.assertFalse(await page.evaluate("document.getElementById('overlay-seed').hidden"))
            self.assertEqual(await page.evaluate("document.querySelector('#overlay-seed a').href"),
                             link)
            # The link's show, stepped to the refresh seen: the same picture;
            # the show of the next seed: another one.
            for shown, same in ((link, True), (self.server.url("?seed=%d" % (seed ^ 1)), False)):
                await page.navigate(shown)
                await page.wait_for("!document.getElementById('start').disabled", 30)
                await page.evaluate("window.tavakirulo.startStepped()")
                await page.evaluate("window.tavakirulo.stepTo(%d)" % shot["index"])
                again = await page.evaluate("window.tavakirulo.pixels()")
                with self.subTest(shown=shown):
                    self.assertEqual(again["rgba"] == shot["rgba"], same)
            await page.close()

        run(check())

    def test_a_looped_show_goes_on_in_a_hidden_tab(self):
        """The first show ends while the tab is in the background: the next
        one starts a second later and its music plays."""
        stats = "window.tavakirulo.stats"

        async def check():
            _, page = await self.open_page("?loop&seed=0x1234")
            await page.click("#start")
            await page.wait_for(stats + ".state === 'running'", 10)
            await asyncio.sleep(1.0)
            # A key during the banner: the show ends some six seconds in.
            await page.press_key()
            other = await page.call("Target.createTarget", url="about:blank")
            await page.wait_for("document.visibilityState === 'hidden'", 5)
            await page.wait_for(stats + ".shows === 2 && " + stats + ".state === 'running'", 30)
            first = await page.evaluate(stats)
            self.assertEqual(await page.evaluate("document.visibilityState"), "hidden")
            self.assertEqual(first["exitCode"], None)
            self.assertLess(first["startedAt"] - first["endedAt"], 2500)
            self.assertNotEqual(first["seed"], 0x1234)
            await asyncio.sleep(1.0)
            played = await page.evaluate(stats + ".playedFrames")
            await asyncio.sleep(2.0)
            later = await page.evaluate(stats)
            self.assertEqual(await page.evaluate("document.visibilityState"), "hidden")
            self.assertGreater(later["playedFrames"], played + 1.5 * 44100)
            self.assertEqual(later["underruns"], 0)
            await page.call("Target.closeTarget", targetId=other["targetId"])
            await page.close()

        run(check())

    def test_a_click_or_tap_ends_the_show_and_the_on_screen_controls_pause_it(self):
        stats = "window.tavakirulo.stats"
        hidden = "document.getElementById('controls').hidden"

        async def check():
            _, page = await self.open_page("?seed=%d" % SEED)
            await page.click("#start")
            await page.wait_for(stats + ".state === 'running'", 10)
            await asyncio.sleep(2.0)
            self.assertTrue(await page.evaluate(hidden))
            # The controls come with the pointer: pause, one refresh, resume.
            await page.move_mouse(30, 30)
            self.assertFalse(await page.evaluate(hidden))
            await page.click("#pause-button")
            await page.wait_for(stats + ".paused", 2)
            await asyncio.sleep(0.5)
            held = await page.evaluate(stats)
            await page.click("#step-button")
            await page.wait_for(stats + ".lastDrawn === %d" % (held["lastDrawn"] + 1), 5)
            self.assertTrue(await page.evaluate(stats + ".paused"))
            self.assertEqual(await page.evaluate("document.getElementById('pause-button')"
                                                 ".textContent"), "Resume")
            await page.click("#pause-button")
            await page.wait_for("!" + stats + ".paused", 2)
            # Left alone, they go (not while the pointer rests on them).
            await asyncio.sleep(3.0)
            self.assertFalse(await page.evaluate(hidden))
            await page.move_mouse(30, 30)
            await page.wait_for(hidden, 5)
            # P pauses and resumes too.
            await page.press_key("p", "KeyP", 80, "p")
            self.assertTrue(await page.evaluate(stats + ".paused"))
            await page.press_key("p", "KeyP", 80, "p")
            self.assertFalse(await page.evaluate(stats + ".paused"))
            # A touch while the controls are away brings them, and is no key.
            await page.tap("#screen")
            await page.wait_for("!" + hidden, 2)
            await page.wait_for(hidden, 5)
            # A click on the picture: the show ends after the running effect.
            heard = await page.evaluate(stats + ".heardNs")
            await page.click("#screen")
            await page.wait_for(stats + ".state === 'ended' && " + stats + ".drained", 60, 0.25)
            end = await page.evaluate(stats)
            self.assertEqual(end["exitCode"], 0)
            self.assertEqual(end["underruns"], 0)
            self.assertGreaterEqual(end["keyTime"], heard)
            self.assertLessEqual((end["endTime"] - end["keyTime"]) / TICK_NS, 32 + 10)
            self.assertTrue(await page.evaluate(hidden))
            await page.close()

        run(check())


def main():
    global PAGE, CAPTURE
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--capture", required=True)
    args, rest = parser.parse_known_args()
    PAGE, CAPTURE = os.path.abspath(args.page), os.path.abspath(args.capture)
    if not os.access(CAPTURE, os.X_OK):
        sys.exit("no capture tool at %s: build the default preset first" % CAPTURE)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
