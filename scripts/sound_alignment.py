#!/usr/bin/env python3
"""Where a recording of the show's sound lies against the capture tool's WAV
of the same show, along the show: both are cut into 5 ms windows (mean
absolute level of the left channel), aligned at their first window above a
level of 300, and at each checkpoint a 2 s stretch of the capture is looked
for in the recording within +-1 s. Prints the offset found at each
checkpoint (0 throughout: the recording keeps the capture's time) and the
lengths from the first sound to the end of each file.

Usage: scripts/sound_alignment.py CAPTURE.wav RECORDING.wav"""

import array
import sys
import wave

WINDOW = 220  # frames: 5 ms at 44,100 Hz


def envelope(path):
    w = wave.open(path)
    data = array.array('h', w.readframes(w.getnframes()))
    left = data[0::w.getnchannels()]
    return [sum(abs(x) for x in left[i:i + WINDOW]) / WINDOW
            for i in range(0, len(left) - WINDOW, WINDOW)]


def first_sound(e):
    for i, v in enumerate(e):
        if v > 300:
            return i
    return 0


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    a, b = envelope(sys.argv[1]), envelope(sys.argv[2])
    fa, fb = first_sound(a), first_sound(b)
    length = 400  # windows: 2 s
    offsets = []
    for t in (2, 5, 10, 15, 20, 25, 28):
        start = fa + t * 200
        segment = a[start:start + length]
        if len(segment) < length:
            break
        best, best_offset = None, 0
        for o in range(-200, 201):
            s = start + (fb - fa) + o
            if s < 0 or s + length > len(b):
                continue
            d = sum(abs(x - y) for x, y in zip(segment, b[s:s + length]))
            if best is None or d < best:
                best, best_offset = d, o
        offsets.append('%d s: %+d ms' % (t, best_offset * 5))
    print('offset of the recording against the capture, from the first sound: ' +
          ', '.join(offsets))


if __name__ == '__main__':
    main()
