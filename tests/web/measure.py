"""Figures of the web page in headless Chromium on this machine (a report, not
a test): the download size, the first frame after the click, each of the
browser's processes' share of a core over a whole show (renderer, GPU
process, browser process, audio service, the rest), underruns, and a
screenshot.

    /usr/bin/python3 tests/web/measure.py build/web/apps/web [--shows N] [--screenshot PNG]
        [--floor]

--floor measures two pages in the same browser with the same flags first,
for what the browser costs before the page does anything: one that does
nothing after its click (tests/web/floor/idle.html), and one that only plays
a tone through the page's own audio worklet, fed as the page feeds it
(tests/web/floor/audio.html), each for the length of a show; with
--floor-query draw the audio page also draws a new picture every display
frame the way the page's 2D screen does, the floor of any page that plays
sound and moves a picture at the display's rate.
"""

import argparse
import asyncio
import gzip
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS_PER_SECOND


def thread_seconds(pids):
    """CPU seconds of every thread of the processes, by the thread's name."""
    threads = {}
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    text = f.read()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            fields = text.rsplit(")", 1)[1].split()
            key = (pid, task, name)
            threads[key] = (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND
    return threads


def busiest_threads(before, after, wall, count=6):
    """The threads that took most CPU between two thread_seconds readings,
    summed by name, as text."""
    by_name = {}
    for key, seconds in after.items():
        by_name[key[2]] = by_name.get(key[2], 0) + seconds - before.get(key, 0)
    top = sorted(by_name.items(), key=lambda item: -item[1])[:count]
    return ", ".join("%s %.1f %%" % (name, 100 * seconds / wall) for name, seconds in top)


def sizes(folder):
    rows = []
    for name in ("tavakirulo.wasm", "tavakirulo.js", "tavakirulo_options.js",
                 "tavakirulo_screen.js", "tavakirulo_clock.js", "tavakirulo_show.js",
                 "tavakirulo_controls.js", "tavakirulo_page.js", "tavakirulo_audio.js",
                 "index.html", "favicon.png"):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


KINDS = ("renderer", "gpu-process", "browser", "audio")


def cpu_by_kind(groups):
    figures = {kind: cpu_seconds(groups.get(kind, [])) for kind in KINDS}
    figures["other"] = cpu_seconds([pid for kind, pids in groups.items() if kind not in KINDS
                                    for pid in pids])
    return figures


async def one_show(server, query, screenshot=None, after=0):
    chromium = browser.Chromium()
    try:
        page = await browser.Page.open(chromium)
        await page.navigate(server.url(query))
        await page.wait_for("!document.getElementById('start').disabled", 30)
        groups = chromium.processes()
        cpu_before, wall_before = cpu_by_kind(groups), time.monotonic()
        watched = groups.get("renderer", []) + groups.get("gpu-process", [])
        threads_before = thread_seconds(watched)
        await page.click("#start")
        if screenshot:
            await asyncio.sleep(9)
            await page.screenshot(screenshot)
        await page.wait_for("window.tavakirulo.stats.state === 'ended' && "
                            "window.tavakirulo.stats.drained", 120, 0.5)
        # Processes that came after the click (the audio service) count
        # from their start.
        threads_after = thread_seconds(watched)
        groups = chromium.processes()
        cpu, wall = cpu_by_kind(groups), time.monotonic() - wall_before
        for kind in cpu:
            cpu[kind] -= cpu_before.get(kind, 0)
        stats = await page.evaluate("window.tavakirulo.stats")
        if after > 0:
            # The page left at "Play again": what it costs while nothing plays.
            await asyncio.sleep(1)
            idle_before, idle_start = cpu_by_kind(chromium.processes()), time.monotonic()
            await asyncio.sleep(after)
            idle = cpu_by_kind(chromium.processes())
            idle_wall = time.monotonic() - idle_start
            for kind in idle:
                idle[kind] -= idle_before.get(kind, 0)
            stats["afterShow"] = shares(idle, idle_wall)
        await page.close()
        stats["threads"] = busiest_threads(threads_before, threads_after, wall)
        return stats, cpu, wall
    finally:
        chromium.close()


def shares(cpu, wall):
    return ", ".join("%s %.1f %%" % (kind, 100 * cpu[kind] / wall) for kind in (*KINDS, "other"))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--shows", type=int, default=3)
    parser.add_argument("--screenshot")
    parser.add_argument("--floor", action="store_true")
    parser.add_argument("--floor-query", default="", help="options for the floor pages: "
                        "feed=message (fed as the worklet reports, no animation frames), "
                        "latency=interactive (the page's is playback), chunk=N, ms=N, "
                        "draw (the audio page also draws a new picture every display frame "
                        "as the page's 2D screen does)")
    parser.add_argument("--only-floor", action="store_true")
    parser.add_argument("--after", type=float, default=0,
                        help="seconds to measure the page left at 'Play again' after each show")
    parser.add_argument("--query", default="", help="more options for the page, e.g. '&nocard'")
    parser.add_argument("--time-seed", action="store_true",
                        help="no ?seed: each show takes the time of day at its click")
    args = parser.parse_args()
    total = 0
    for name, raw, packed in sizes(args.page):
        print("%-22s %8d bytes, %7d gzipped" % (name, raw, packed))
        total += packed
    print("%-22s %8s        %7d gzipped" % ("all", "", total))
    if args.floor:
        folder = tempfile.mkdtemp(prefix="tavakirulo-floor-")
        try:
            here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor")
            for name in ("idle.html", "audio.html"):
                shutil.copy(os.path.join(here, name), os.path.join(folder, "index.html"))
                shutil.copy(os.path.join(args.page, "tavakirulo_audio.js"), folder)
                server = browser.PageServer(folder)
                try:
                    for i in range(args.shows):
                        stats, cpu, wall = await one_show(
                            server, "?" + args.floor_query if args.floor_query else "")
                        print("floor %s %d: %s (%.1f s), %d frames drawn, %d audio frames "
                              "played, %d underruns"
                              % (name, i + 1, shares(cpu, wall), wall, stats["framesDrawn"],
                                 stats["playedFrames"], stats["underruns"]))
                        print("  busiest threads (renderer and GPU process): " + stats["threads"])
                finally:
                    server.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if args.only_floor:
        return
    server = browser.PageServer(os.path.abspath(args.page))
    try:
        for i in range(args.shows):
            query = ("?" + args.query.lstrip("&") if args.time_seed
                     else "?seed=%d%s" % (0x1234567 + i, args.query))
            stats, cpu, wall = await one_show(server, query,
                                              args.screenshot if i == 0 else None, args.after)
            print("show %d: exit %s, first frame %.0f ms after the click, %s (%.1f s), "
                  "%d frames drawn, %d audio frames pushed, %d played, %d underruns"
                  % (i + 1, stats["exitCode"], stats["firstFrameMs"], shares(cpu, wall), wall,
                     stats["framesDrawn"], stats["pushedFrames"], stats["playedFrames"],
                     stats["underruns"]))
            print("  busiest threads (renderer and GPU process): " + stats["threads"])
            if "afterShow" in stats:
                print("  after the show, at 'Play again' (%.0f s): %s" % (args.after, stats["afterShow"]))
    finally:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
