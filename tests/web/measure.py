"""Figures of the web page in headless Chromium on this machine (a report, not
a test): the download size, the first frame after the click, the renderer
process's share of a core over a whole show, underruns, and a screenshot.

    /usr/bin/python3 tests/web/measure.py build/web/apps/web [--shows N] [--screenshot PNG]
"""

import argparse
import asyncio
import gzip
import os
import sys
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


def sizes(folder):
    rows = []
    for name in ("tavakirulo.wasm", "tavakirulo.js", "tavakirulo_page.js", "tavakirulo_audio.js",
                 "index.html"):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


async def one_show(server, screenshot, seed):
    chromium = browser.Chromium()
    try:
        page = await browser.Page.open(chromium)
        await page.navigate(server.url("?seed=%d" % seed))
        await page.wait_for("!document.getElementById('start').disabled", 30)
        pids = chromium.renderer_pids()
        cpu_before, wall_before = cpu_seconds(pids), time.monotonic()
        await page.click("#start")
        if screenshot:
            await asyncio.sleep(9)
            await page.screenshot(screenshot)
        await page.wait_for("window.tavakirulo.stats.state === 'ended' && "
                            "window.tavakirulo.stats.drained", 120, 0.5)
        cpu, wall = cpu_seconds(pids) - cpu_before, time.monotonic() - wall_before
        stats = await page.evaluate("window.tavakirulo.stats")
        await page.close()
        return stats, cpu, wall
    finally:
        chromium.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--shows", type=int, default=3)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    total = 0
    for name, raw, packed in sizes(args.page):
        print("%-22s %8d bytes, %7d gzipped" % (name, raw, packed))
        total += packed
    print("%-22s %8s        %7d gzipped" % ("all", "", total))
    server = browser.PageServer(os.path.abspath(args.page))
    try:
        for i in range(args.shows):
            stats, cpu, wall = await one_show(server, args.screenshot if i == 0 else None,
                                              0x1234567 + i)
            print("show %d: exit %s, first frame %.0f ms after the click, renderer %.1f %% of a "
                  "core (%.2f s CPU in %.1f s), %d frames drawn, %d audio frames pushed, "
                  "%d played, %d underruns"
                  % (i + 1, stats["exitCode"], stats["firstFrameMs"], 100 * cpu / wall, cpu, wall,
                     stats["framesDrawn"], stats["pushedFrames"], stats["playedFrames"],
                     stats["underruns"]))
    finally:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
