#!/usr/bin/env python3
"""Note onsets of the show's music against the ideal row schedule.

The show starts a row every second tick of the 1,193,182 / 23,855 Hz timer:
one row every 2 * 23,855 / 1,193,182 s (39.985 ms). The capture tool's
timeline names the sample at which each row's notes start, so:
- the capture is checked against the schedule directly, row by row;
- in every recording, onsets are found on the 1 ms energy envelope and then
  to the sample (the first step between samples that stands out from the
  10 ms before). The capture's own onsets, set against its rows, give how
  late the detector finds each row's notes; that lateness is taken off the
  same rows' onsets in the other recordings, which are matched to the
  capture's rows by the one constant offset that matches the most onsets.
  What is left is each onset's distance from the schedule. A recording whose
  clock runs at another rate than the schedule's matches few onsets.

Usage: onsets.py CAPTURE_DIR [NAME=FILE[:raw] ...]
  CAPTURE_DIR holds show.wav and timeline.csv from tavakirulo-capture; a
  FILE is a WAV, or with :raw 16-bit little-endian stereo at 44,100 Hz
  (:raw@RATE: taken by its device at RATE samples per second of real time).
"""
import csv
import math
import os
import struct
import sys
import wave

ROW_SECONDS = 2 * 23855 / 1193182
MATCH_SECONDS = 0.004


def read_mono(path, raw):
    if raw:
        rate, channels = raw, 2
        with open(path, "rb") as f:
            data = f.read()
    else:
        with wave.open(path, "rb") as w:
            rate, channels = w.getframerate(), w.getnchannels()
            if w.getsampwidth() != 2:
                sys.exit(f"{path}: only 16-bit samples are read")
            data = w.readframes(w.getnframes())
    count = len(data) // (2 * channels)
    values = struct.unpack(f"<{count * channels}h", data[: count * channels * 2])
    return rate, [sum(values[i * channels:(i + 1) * channels]) for i in range(count)]


def onsets(rate, x):
    """Onset sample positions."""
    step = max(1, rate // 1000)
    energy = [sum(v * v for v in x[i:i + step]) for i in range(0, len(x) - step, step)]
    loudest = max(energy) if energy else 0
    found, last = [], None
    for i in range(10, len(energy) - 3):
        before = sum(energy[i - 10:i]) / 10 + 1e-9
        after = sum(energy[i:i + 3]) / 3
        if after > 4 * before and after > loudest * 1e-3 and (last is None or i - last > 25):
            last = i
            start = i * step
            lo, hi = max(1, start - 2 * step), min(len(x), start + 3 * step)
            base = max((abs(x[n] - x[n - 1]) for n in range(max(1, lo - 10 * step), lo)), default=0)
            for n in range(lo, hi):
                if abs(x[n] - x[n - 1]) > 2 * base + 64:
                    found.append(n)
                    break
    return found


def report(name, errors, rate, extra=""):
    mean = sum(abs(e) for e in errors) / len(errors)
    worst = max(abs(e) for e in errors)
    print(f"{name:8s} {len(errors):4d} onsets  mean {mean / rate * 1000:7.3f} ms  "
          f"worst {worst / rate * 1000:7.3f} ms  ({mean:.2f} / {worst:.2f} samples){extra}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    rows = {}
    with open(os.path.join(folder, "timeline.csv")) as f:
        for line in csv.DictReader(f):
            if line["kind"] == "row":
                rows[int(line["index"])] = int(line["sample"])
    rate, x = read_mono(os.path.join(folder, "show.wav"), None)
    period = ROW_SECONDS * rate
    first = rows[0]
    # The capture's rows against the schedule, and where the detector finds them.
    report("capture", [rows[k] - (first + k * period) for k in rows], rate, "  (its row starts)")
    lateness = {}
    for d in onsets(rate, x):
        k = round((d - first) / period)
        if k in rows and 0 <= d - rows[k] < MATCH_SECONDS * rate:
            lateness[k] = d - rows[k]
    print(f"         the detector finds {len(lateness)} of the capture's rows, "
          f"{sum(lateness.values()) / max(1, len(lateness)) / rate * 1000:.2f} ms late on average")
    for recording in sys.argv[2:]:
        name, _, path = recording.partition("=")
        path, _, kind = path.partition(":raw")
        # A raw stream's rate: 44,100 Hz unless given as :raw@RATE (the pace,
        # in samples per second of real time, at which its device took it).
        raw = float(kind[1:]) if kind.startswith("@") else 44100.0 if _ else None
        r, y = read_mono(path, raw)
        found = onsets(int(r), y)
        scale = r / rate
        found_period = ROW_SECONDS * r
        late = {k: v * scale for k, v in lateness.items()}
        best = (0, None)
        for d in found[:12]:
            for k in late:
                origin = d - late[k] - k * found_period
                matched = 0
                for e in found:
                    j = round((e - origin) / found_period)
                    if j in late and abs(e - late[j] - (origin + j * found_period)) < MATCH_SECONDS * r:
                        matched += 1
                if matched > best[0]:
                    best = (matched, origin)
        if best[1] is None:
            print(f"{name:8s} no onsets matched the tune's rows")
            continue
        origin = best[1]
        residual = []
        for e in found:
            j = round((e - origin) / found_period)
            if j in late:
                d = e - late[j] - (origin + j * found_period)
                if abs(d) < MATCH_SECONDS * r:
                    residual.append(d)
        shift = sum(residual) / len(residual)
        report(name, [d - shift for d in residual], r, f"  (of {len(found)} found)")


if __name__ == "__main__":
    main()
