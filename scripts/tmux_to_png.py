#!/usr/bin/env python3
"""Draws what tmux's `capture-pane -e -p -N` printed as a picture of the
terminal: every character cell 8 x 16 pixels in an 8 x 16 console font (the
same PSF font the build takes its VGA font from), in the cell's colours
(24-bit, 256 and 16 colours, the defaults as white on black).

Usage: scripts/tmux_to_png.py CAPTURE.txt COLUMNS ROWS OUT.png [FONT.psf.gz]
Writes a binary PPM and turns it into a PNG with ImageMagick's convert."""

import gzip
import subprocess
import sys

DEFAULT_FG, DEFAULT_BG = (0xAA, 0xAA, 0xAA), (0, 0, 0)
ANSI16 = [0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
          0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF]


def rgb(value):
    return (value >> 16 & 255, value >> 8 & 255, value & 255)


def palette256(n):
    if n < 16:
        return rgb(ANSI16[n])
    if n < 232:
        n -= 16
        levels = [0, 95, 135, 175, 215, 255]
        return (levels[n // 36], levels[n // 6 % 6], levels[n % 6])
    grey = 8 + 10 * (n - 232)
    return (grey, grey, grey)


def read_font(path):
    data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
    glyphs, table = [], {}
    if data[:4] == b'\x72\xb5\x4a\x86':
        header = int.from_bytes(data[8:12], 'little')
        flags = int.from_bytes(data[12:16], 'little')
        count = int.from_bytes(data[16:20], 'little')
        size = int.from_bytes(data[20:24], 'little')
        for i in range(count):
            glyphs.append(data[header + i * size:header + (i + 1) * size])
        if flags & 1:
            at, glyph = header + count * size, 0
            while at < len(data) and glyph < count:
                end = data.index(b'\xff', at)
                for part in data[at:end].split(b'\xfe')[0:1]:
                    for ch in part.decode('utf-8', 'replace'):
                        table.setdefault(ord(ch), glyph)
                at, glyph = end + 1, glyph + 1
    else:
        mode, size = data[2], data[3]
        count = 512 if mode & 1 else 256
        for i in range(count):
            glyphs.append(data[4 + i * size:4 + (i + 1) * size])
        at, glyph = 4 + count * size, 0
        while at + 1 < len(data) and glyph < count:
            value = int.from_bytes(data[at:at + 2], 'little')
            at += 2
            if value == 0xFFFF:
                glyph += 1
            elif value != 0xFFFE:
                table.setdefault(value, glyph)
    return glyphs, table


def parse(text, columns, rows):
    cells = [[(' ', DEFAULT_FG, DEFAULT_BG) for _ in range(columns)] for _ in range(rows)]
    fg, bg, row, column, i = DEFAULT_FG, DEFAULT_BG, 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == '\x1b' and i + 1 < len(text) and text[i + 1] == '[':
            j = i + 2
            while j < len(text) and not ('\x40' <= text[j] <= '\x7e'):
                j += 1
            params, final = text[i + 2:j], text[j] if j < len(text) else ''
            i = j + 1
            if final != 'm' or params.startswith('?'):
                continue
            n = [int(p) if p else 0 for p in params.replace(':', ';').split(';')]
            k = 0
            while k < len(n):
                v = n[k]
                if v == 0:
                    fg, bg = DEFAULT_FG, DEFAULT_BG
                elif v in (38, 48) and k + 1 < len(n):
                    if n[k + 1] == 2 and k + 4 < len(n):
                        colour, k = (n[k + 2], n[k + 3], n[k + 4]), k + 4
                    elif n[k + 1] == 5 and k + 2 < len(n):
                        colour, k = palette256(n[k + 2]), k + 2
                    else:
                        colour = DEFAULT_FG if v == 38 else DEFAULT_BG
                    if v == 38:
                        fg = colour
                    else:
                        bg = colour
                elif v == 39:
                    fg = DEFAULT_FG
                elif v == 49:
                    bg = DEFAULT_BG
                elif 30 <= v <= 37:
                    fg = rgb(ANSI16[v - 30])
                elif 40 <= v <= 47:
                    bg = rgb(ANSI16[v - 40])
                elif 90 <= v <= 97:
                    fg = rgb(ANSI16[v - 90 + 8])
                elif 100 <= v <= 107:
                    bg = rgb(ANSI16[v - 100 + 8])
                k += 1
        elif c == '\x1b':
            i += 3 if text[i + 1:i + 2] == '(' else 2
        elif c == '\n':
            row, column, i = row + 1, 0, i + 1
        else:
            if row < rows and column < columns and c >= ' ':
                cells[row][column] = (c, fg, bg)
            column, i = column + 1, i + 1
    return cells


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    capture, columns, rows, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    font = sys.argv[5] if len(sys.argv) > 5 else '/usr/share/consolefonts/Lat15-VGA16.psf.gz'
    glyphs, table = read_font(font)
    cells = parse(open(capture, encoding='utf-8', errors='replace').read(), columns, rows)
    width, height = columns * 8, rows * 16
    pixels = bytearray(width * height * 3)
    blank = bytes(16)
    for r in range(rows):
        for c in range(columns):
            ch, fg, bg = cells[r][c]
            glyph = glyphs[table[ord(ch)]] if ord(ch) in table else blank
            for y in range(16):
                bits = glyph[y] if y < len(glyph) else 0
                at = ((r * 16 + y) * width + c * 8) * 3
                for x in range(8):
                    pixels[at + 3 * x:at + 3 * x + 3] = bytes(fg if bits & (0x80 >> x) else bg)
    ppm = out + '.ppm'
    with open(ppm, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (width, height))
        f.write(pixels)
    subprocess.run(['convert', ppm, '-strip', out], check=True)
    subprocess.run(['rm', '-f', ppm], check=True)


if __name__ == '__main__':
    main()
