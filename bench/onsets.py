#!/usr/bin/python3
"""Note onsets of the show's music against the ideal row schedule.

The show starts a row every second tick of the 1,193,182 / 23,855 Hz timer:
one row every 2 * 23,855 / 1,193,182 s (39.985 ms).

- The capture tool's timeline names the sample at which each row's notes
  start: the capture is checked against the schedule directly, row by row.
- A recording of the show (the live program's sound through a sound device,
  DOSBox's capture) is set against the capture's sound: for every row whose
  notes start clearly in the capture (the 5 ms after the row's start hold
  four times the energy of the 5 ms before), the stretch of the capture from
  2 ms before to 10 ms after the row's start is found in the recording, to
  the sample, as the shift of best normalised correlation within 5 ms of the
  shift found for the row before (the first row's shift comes from the first
  sound in each). The capture being exact, a row's shift is where that row
  began in the recording; the one constant that fits the shifts best (their
  median: the recording's start is not the show's) is taken off, and what is
  left is each onset's error against the schedule. Rows whose stretch does
  not match (normalised correlation under --match, 0.9 by default) are left
  out and counted.

Usage: onsets.py [--match R] CAPTURE_DIR [NAME=FILE[:raw] ...]
  CAPTURE_DIR holds show.wav and timeline.csv from tavakirulo-capture; a
  FILE is a WAV of 16-bit samples, or with :raw 16-bit little-endian stereo
  at 44,100 Hz. --errors prints every row's error.
"""
import argparse
import csv
import os
import sys
import wave

import numpy as np

ROW_SECONDS = 2 * 23855 / 1193182
RATE = 44100
BEFORE = int(0.002 * RATE)  # the stretch matched around a row's start
AFTER = int(0.010 * RATE)
SEARCH = int(0.005 * RATE)  # how far a row's shift may lie from the last one
CLEAR = int(0.005 * RATE)  # the spans before and after a start that make it clear


def read_mono(path, raw):
    """The recording as float mono (left + right) at 44,100 Hz."""
    if raw:
        with open(path, "rb") as f:
            data = np.frombuffer(f.read(), "<i2")
        rate, channels = RATE, 2
    else:
        with wave.open(path, "rb") as w:
            rate, channels = w.getframerate(), w.getnchannels()
            if w.getsampwidth() != 2:
                sys.exit(f"{path}: only 16-bit samples are read")
            data = np.frombuffer(w.readframes(w.getnframes()), "<i2")
    data = data[: len(data) // channels * channels].reshape(-1, channels).astype(np.float64)
    x = data.sum(axis=1)
    if rate != RATE:
        # Linear interpolation onto the capture's rate (enough for onsets to
        # the sample; DOSBox's mixer may run at another rate).
        t = np.arange(int(len(x) * RATE / rate)) * (rate / RATE)
        x = np.interp(t, np.arange(len(x)), x)
    return x


def first_sound(x, level=256.0):
    loud = np.nonzero(np.abs(x) > level)[0]
    return int(loud[0]) if len(loud) else None


def clear_rows(rows, c):
    """Rows whose notes start clearly in the capture."""
    out = []
    for k, s in sorted(rows.items()):
        if s - max(BEFORE, CLEAR) < 0 or s + max(AFTER, CLEAR) > len(c):
            continue
        before = np.sum(c[s - CLEAR:s] ** 2)
        after = np.sum(c[s:s + CLEAR] ** 2)
        if after > 4 * before + 1e6:
            out.append(k)
    return out


def shifts(rows, clear, c, y, match):
    """Each clear row's shift in the recording, and the rows that did not match."""
    fc, fy = first_sound(c), first_sound(y)
    if fc is None or fy is None:
        return {}, len(clear)
    shift = fy - fc
    found, missed = {}, 0
    for k in clear:
        s = rows[k]
        seg = c[s - BEFORE:s + AFTER]
        lo = s - BEFORE + shift - SEARCH
        hi = s + AFTER + shift + SEARCH
        if lo < 0 or hi > len(y):
            missed += 1
            continue
        region = y[lo:hi]
        corr = np.correlate(region, seg, "valid")
        # Energy of each candidate stretch of the recording.
        energy = np.convolve(region ** 2, np.ones(len(seg)), "valid")
        norm = corr / np.sqrt(energy * np.sum(seg ** 2) + 1e-9)
        best = int(np.argmax(norm))
        if norm[best] < match:
            missed += 1
            continue
        shift += best - SEARCH
        found[k] = shift
    return found, missed


def report(name, errors, extra=""):
    e = np.abs(np.asarray(errors, dtype=np.float64))
    print(f"{name:8s} {len(e):4d} onsets  mean {e.mean() / RATE * 1000:6.3f} ms  "
          f"worst {e.max() / RATE * 1000:6.3f} ms  ({e.mean():.2f} / {e.max():.0f} samples){extra}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--match", type=float, default=0.9)
    parser.add_argument("--errors", action="store_true")
    parser.add_argument("capture")
    parser.add_argument("recordings", nargs="*")
    args = parser.parse_args()
    rows = {}
    with open(os.path.join(args.capture, "timeline.csv")) as f:
        for line in csv.DictReader(f):
            if line["kind"] == "row":
                rows[int(line["index"])] = int(line["sample"])
    c = read_mono(os.path.join(args.capture, "show.wav"), False)
    period = ROW_SECONDS * RATE
    first = rows[0]
    report("capture", [rows[k] - (first + k * period) for k in rows], "  (its row starts)")
    clear = clear_rows(rows, c)
    print(f"         {len(clear)} of its {len(rows)} rows start clearly: the onsets set against it")
    for recording in args.recordings:
        name, _, path = recording.partition("=")
        path, raw, _ = path.partition(":raw")
        y = read_mono(path, bool(raw))
        found, missed = shifts(rows, clear, c, y, args.match)
        if not found:
            print(f"{name:8s} no onsets matched the capture's")
            continue
        offset = float(np.median(list(found.values())))
        errors = {k: v - offset for k, v in found.items()}
        report(name, list(errors.values()),
               f"  ({missed} unmatched; recording starts {offset / RATE:+.3f} s from the capture)")
        if args.errors:
            print("         row: error in ms: " + "  ".join(
                f"{k}:{e / RATE * 1000:+.2f}" for k, e in errors.items()))


if __name__ == "__main__":
    main()
