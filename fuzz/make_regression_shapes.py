#!/usr/bin/env python3
"""Writes the hostile module shapes of fuzz/regressions/ (small, fixed bytes).

Usage: fuzz/make_regression_shapes.py [DIR]   (default: fuzz/regressions)
"""
import os
import random
import struct
import sys


def module(nsamples=1, orders=(0,), song=1, npat=1, slen=128, vol=64, loopstart=0,
           looplen=1, records=None):
    """A small eight-channel image: npat patterns of a few notes, square-wave samples."""
    image = bytearray(20)
    for k in range(1, 32):
        record = bytearray(30)
        if k <= nsamples:
            struct.pack_into('>H', record, 22, slen // 2)
            record[25] = vol
            struct.pack_into('>H', record, 26, loopstart)
            struct.pack_into('>H', record, 28, looplen)
        if records and k in records:
            length, volume, start, loop = records[k]
            struct.pack_into('>H', record, 22, length)
            record[25] = volume
            struct.pack_into('>H', record, 26, start)
            struct.pack_into('>H', record, 28, loop)
        image += record
    image += bytes([song, 0x7F])
    order_list = bytearray(128)
    for i, p in enumerate(orders):
        order_list[i] = p
    image += order_list + b'8CHN'
    assert len(image) == 1084
    for _ in range(npat):
        pattern = bytearray(64 * 8 * 4)
        for row in range(0, 64, 4):
            for channel in range(2):
                at = (row * 8 + channel) * 4
                period = [428, 381, 339, 320][(row // 4 + channel) % 4]
                pattern[at] = (period >> 8) & 0x0F
                pattern[at + 1] = period & 0xFF
                pattern[at + 2] = 0x10
        image += pattern
    for _ in range(nsamples):
        image += bytes(100 if (i // 8) % 2 else 156 for i in range(slen))
    return bytes(image)


def shapes():
    rng = random.Random(12)
    files = {
        'all_zero_4k': bytes(4096),
        'all_ff_4k': b'\xff' * 4096,
        'random_64k': bytes(rng.getrandbits(8) for _ in range(65536)),
        'song_length_0': module(song=0),
        'song_length_255': module(song=255),
        'orders_past_last_pattern': module(orders=(0, 5, 9, 0, 31), song=5),
        'lengths_and_loops_ffff': module(nsamples=0, records={1: (0xFFFF, 64, 0xFFFF, 0xFFFF),
                                                             2: (0xFFFF, 64, 0, 0xFFFF)}),
        'overlapping_loops': module(nsamples=3, slen=256, loopstart=64, looplen=200),
    }
    two = module(nsamples=2, slen=256)
    for cut in (20, 950, 1084, 1084 + 1000, len(two) - 100):
        files['truncated_at_%d' % cut] = two[:cut]
    one = module(nsamples=1)
    files['longer_than_the_cut'] = one + bytes(rng.getrandbits(8) for _ in range(70100 - len(one)))
    return files


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                                    'regressions')
    for name, data in shapes().items():
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
