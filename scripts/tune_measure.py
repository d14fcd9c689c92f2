#!/usr/bin/python3
"""The tune's figures, measured on 16-bit stereo WAV files with numpy.

  tune_measure.py selftest
      proves the band split and the click detector on signals whose answer is
      known; exits 1 when one of them is wrong.
  tune_measure.py measure WAV [--from S] [--to S] [--rows FILE]
                  [--harmony STEM.wav --full FULL.wav] > figures.json
      the figures of one piece of music: frames [S, E) of WAV (default all).
      --rows names a file of "row first_frame" lines (frames of WAV) for the
      per-section and per-stretch figures; --harmony and --full name two
      renderings aligned with each other, of the harmony voices alone and of
      the whole tune, for the harmony's share of each section.
  tune_measure.py report TUNE.json [PACKAGE:PIECE=PIECE.json]...
      the Markdown tables of docs/tune.md: ours against the goals and the
      released pieces.

Definitions (docs/tune.md repeats them):
  mono        (left + right) / 2, full scale 1.0.
  bands       Welch power spectrum of the mono sum (Hann windows of 8,192
              points, hop 4,096); a band's energy is the sum of its bins.
  click       a first difference d[n] of the mono sum with |d[n]| above
              6 x the RMS of d over n - 220 .. n + 220 (10 ms) and above
              -30 dBFS (0.0316); steps less than 100 samples apart count once.
  sustain     the mono sum band-limited to 300 Hz - 4 kHz (FFT, bins outside
              set to zero), its RMS level in dB over 10 ms frames, and over
              each 3 s window (hop 100 ms) the spread p90 - p10; the figure
              is the median spread.
  brightness  energy 2 - 6 kHz : energy above 6 kHz.
  ending dip  over the last 1.2 s, levels of 50 ms windows every 10 ms; the
              deepest dip is the largest rise of the level above an earlier
              minimum, max over t of (max over s > t of L(s)) - L(t), counting
              only levels above -70 dBFS.
"""
import json
import sys
import wave

import numpy as np

RATE = 44100
BANDS = [(20, 100), (100, 400), (400, 1500), (1500, 5000), (5000, 20000)]
BRIGHT_LOW = (2000, 6000)
BRIGHT_HIGH = (6000, 22050)
SUSTAIN_BAND = (300, 4000)
CLICK_RATIO = 6.0
CLICK_FLOOR_DB = -30.0
CLICK_HALF_WINDOW = 220  # samples each side: +-5 ms
CLICK_MERGE = 100


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getframerate() != RATE:
            raise SystemExit(f"{path}: want 16-bit {RATE} Hz")
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    data = data.reshape(-1, channels) / 32768.0
    return data


def mono_of(stereo):
    return stereo.mean(axis=1) if stereo.shape[1] > 1 else stereo[:, 0]


def db(x, floor=-120.0):
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(divide="ignore"):
        out = 10 * np.log10(np.maximum(x, 10 ** (floor / 10)))
    return out


# ---- Bands -------------------------------------------------------------------------

def power_spectrum(x, size=8192):
    """Welch estimate: the mean power of Hann-windowed frames, per bin."""
    if len(x) < size:
        x = np.concatenate([x, np.zeros(size - len(x))])
    hop = size // 2
    window = np.hanning(size)
    starts = range(0, len(x) - size + 1, hop)
    total = np.zeros(size // 2 + 1)
    for s in starts:
        total += np.abs(np.fft.rfft(x[s:s + size] * window)) ** 2
    freqs = np.fft.rfftfreq(size, 1 / RATE)
    return freqs, total / max(1, len(starts))


def band_energy(freqs, power, lo, hi):
    return float(power[(freqs >= lo) & (freqs < hi)].sum())


def band_shares(x):
    freqs, power = power_spectrum(x)
    energies = [band_energy(freqs, power, lo, hi) for lo, hi in BANDS]
    total = sum(energies)
    shares = [e / total for e in energies]
    low = band_energy(freqs, power, *BRIGHT_LOW)
    high = band_energy(freqs, power, *BRIGHT_HIGH)
    return shares, low / high if high > 0 else float("inf")


def band_limited(x, lo, hi):
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    spectrum[(freqs < lo) | (freqs >= hi)] = 0
    return np.fft.irfft(spectrum, len(x))


# ---- Clicks ------------------------------------------------------------------------

def clicks(x):
    """Frames of the hard steps of x (each cluster's first) and their sizes (its largest)."""
    d = np.diff(x)
    sq = np.concatenate([[0.0], np.cumsum(d * d)])
    n = np.arange(len(d))
    lo = np.maximum(n - CLICK_HALF_WINDOW, 0)
    hi = np.minimum(n + CLICK_HALF_WINDOW + 1, len(d))
    local = np.sqrt((sq[hi] - sq[lo]) / (hi - lo))
    hard = np.nonzero((np.abs(d) > CLICK_RATIO * local) & (np.abs(d) > 10 ** (CLICK_FLOOR_DB / 20)))[0]
    found, sizes = [], []
    last = -(10 ** 9)
    for i in hard:
        if i - last >= CLICK_MERGE:
            found.append(int(i) + 1)
            sizes.append(abs(d[i]))
        else:
            sizes[-1] = max(sizes[-1], abs(d[i]))
        last = i
    return found, sizes


# ---- Levels ------------------------------------------------------------------------

def frame_levels(x, frame=441):
    count = len(x) // frame
    ms = (x[:count * frame].reshape(count, frame) ** 2).mean(axis=1)
    return db(ms)


def sustain_spread(x):
    levels = frame_levels(band_limited(x, *SUSTAIN_BAND))
    spreads = []
    for s in range(0, len(levels) - 300 + 1, 10):
        w = levels[s:s + 300]
        spreads.append(np.percentile(w, 90) - np.percentile(w, 10))
    return float(np.median(spreads)) if spreads else float("nan")


def sliding_levels(x, window=2205, hop=441):
    sq = np.concatenate([[0.0], np.cumsum(x * x)])
    starts = np.arange(0, len(x) - window + 1, hop)
    return db((sq[starts + window] - sq[starts]) / window)


def deepest_dip(levels, floor=-70.0):
    deepest = 0.0
    later_max = -np.inf
    for level in levels[::-1]:
        if level > floor:
            deepest = max(deepest, later_max - level)
            later_max = max(later_max, level)
        else:
            # A level under the floor counts as the floor.
            deepest = max(deepest, later_max - floor)
    return float(deepest)


def loudness(stereo):
    """Integrated loudness (LUFS) and true peak (dBTP) by ffmpeg's ebur128 filter."""
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".wav") as f:
        with wave.open(f.name, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(np.clip(np.round(stereo * 32768), -32768, 32767).astype("<i2").tobytes())
        out = subprocess.run(["ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-i", f.name, "-af",
                              "ebur128=peak=true", "-f", "null", "-"], capture_output=True,
                             text=True).stderr
    summary = out[out.rfind("Summary:"):]
    integrated = peak = float("nan")
    section = ""
    for line in summary.splitlines():
        words = line.split()
        if "Integrated loudness:" in line:
            section = "I"
        elif "True peak:" in line:
            section = "P"
        elif words[:1] == ["I:"] and section == "I":
            integrated = float(words[1])
        elif words[:1] == ["Peak:"] and section == "P":
            peak = float(words[1])
    return integrated, peak


# ---- Measuring ---------------------------------------------------------------------

def measure(args):
    path = args[0]
    opts = {args[i]: args[i + 1] for i in range(1, len(args) - 1, 2)}
    stereo = read_wav(path)
    start = int(opts.get("--from", 0))
    end = int(opts.get("--to", len(stereo)))
    music = stereo[start:end]
    x = mono_of(music)
    seconds = len(x) / RATE
    found, sizes = clicks(x)
    shares, brightness = band_shares(x)
    integrated, peak = loudness(music)
    clipped = int(np.count_nonzero((music >= 32767 / 32768) | (music <= -1.0)))
    ending = sliding_levels(x[-int(1.2 * RATE):])
    fig = {
        "seconds": seconds,
        "clicks": len(found),
        "clicks_per_second": len(found) / seconds,
        "click_median_dbfs": float(np.median(db(np.square(sizes)))) if sizes else None,
        "click_times": [round(f / RATE, 4) for f in found],
        "sustain_db": sustain_spread(x),
        "bands": [{"lo": lo, "hi": hi, "share": s} for (lo, hi), s in zip(BANDS, shares)],
        "below_400": shares[0] + shares[1],
        "below_400_percent": 100 * (shares[0] + shares[1]),
        "brightness": brightness,
        "lufs": integrated,
        "true_peak": peak,
        "clipped": clipped,
        "ending_dip_db": deepest_dip(ending),
        "ending_last_dbfs": float(ending[-1]),
        "ending_first_dbfs": float(ending[0]),
    }
    if "--rows" in opts:
        rows = [int(line.split()[1]) - start for line in open(opts["--rows"]) if line.strip()]
        rows.append(len(x))
        sections = []
        for k in range(len(rows) // 64):
            a, b = rows[64 * k], rows[64 * (k + 1)] if 64 * (k + 1) < len(rows) else len(x)
            sections.append({"position": k, "from": a, "to": b})
        for s in sections:
            s["lufs"], s["true_peak"] = loudness(music[s["from"]:s["to"]])
        stretches = []
        for k in range(0, len(rows) - 16, 16):
            lufs, _ = loudness(music[rows[k]:rows[k + 16]])
            stretches.append({"row": k, "position": k // 64, "lufs": lufs})
        fig["sections"] = sections
        fig["stretches"] = stretches
        if "--harmony" in opts:
            stem = mono_of(read_wav(opts["--harmony"]))
            full = mono_of(read_wav(opts["--full"]))
            n = min(len(stem), len(full))
            stem_levels = frame_levels(stem[:n])
            full_levels = frame_levels(full[:n])
            sounding = (stem_levels >= full_levels - 20) & (stem_levels > -60)
            # The renderings start at row 0; the rows' frames, relative to it.
            for s in sections:
                a, b = (s["from"] - rows[0]) // 441, (s["to"] - rows[0]) // 441
                s["harmony"] = float(sounding[a:b].mean()) if b > a else 0.0
    json.dump(fig, sys.stdout, indent=1)
    print()


# ---- The report --------------------------------------------------------------------

SECTIONS = ["intro", "theme", "theme", "bridge", "build", "theme", "theme", "bridge", "build",
            "climax", "climax", "ending"]
ORDER = [0, 1, 1, 2, 3, 1, 1, 2, 3, 4, 5, 6]


def power_mean(values):
    return 10 * np.log10(np.mean([10 ** (v / 10) for v in values]))


def median_text(fig):
    level = fig["click_median_dbfs"]
    return "" if level is None else f", median {level:.1f} dBFS"


def report(args):
    tune = json.load(open(args[0]))
    refs = []
    for arg in args[1:]:
        label, path = arg.split("=", 1)
        refs.append((label, json.load(open(path))))
    sec = tune["sections"]
    theme = power_mean([sec[k]["lufs"] for k in (1, 2, 5, 6)])
    climax = power_mean([sec[k]["lufs"] for k in (9, 10)])
    intro = sec[0]["lufs"] - theme
    loudest = max(tune["stretches"], key=lambda s: s["lufs"])
    harmony_least = min(s["harmony"] for s in sec) if "harmony" in sec[0] else float("nan")

    def span(key, fmt):
        values = [r[key] for _, r in refs]
        return (fmt % min(values)) + " – " + (fmt % max(values)) if values else "—"

    def met(ok):
        return "met" if ok else "**missed**"

    out = []
    w = out.append
    w("## Goals")
    w("")
    w("| Figure | Ours | Goal | | Released pieces (range) |")
    w("|---|---|---|---|---|")
    w(f"| Hard steps (clicks) per second | {tune['clicks_per_second']:.2f} ({tune['clicks']} in "
      f"{tune['seconds']:.1f} s{median_text(tune)}) | ≤ 1 | "
      f"{met(tune['clicks_per_second'] <= 1)} | {span('clicks_per_second', '%.2f')} |")
    w(f"| Sustain: 300 Hz – 4 kHz level, p90 − p10 over 3 s (median) | {tune['sustain_db']:.1f} dB | "
      f"≤ 6 dB | {met(tune['sustain_db'] <= 6)} | {span('sustain_db', '%.1f dB')} |")
    w(f"| Harmony (the stab) sounding, the least of the sections | {100 * harmony_least:.0f} % | "
      f"≥ 50 % in each | {met(harmony_least >= 0.5)} | — |")
    w(f"| Brightness: energy 2 – 6 kHz : above 6 kHz | {tune['brightness']:.2f} | ≥ 2.5 | "
      f"{met(tune['brightness'] >= 2.5)} | {span('brightness', '%.1f')} |")
    w(f"| The loudest 16 rows | rows {loudest['row'] % 64}–{loudest['row'] % 64 + 15} of position "
      f"{loudest['position']} ({SECTIONS[loudest['position']]}), {loudest['lufs']:.1f} LUFS | in positions 9–10 | "
      f"{met(loudest['position'] in (9, 10))} | — |")
    w(f"| Intro against the theme (positions 1, 2, 5, 6) | {intro:+.1f} LU | ≤ −4 LU | {met(intro <= -4)} | — |")
    w(f"| Climax (positions 9, 10) against the theme | {climax - theme:+.1f} LU | ≥ +2 LU | "
      f"{met(climax - theme >= 2)} | — |")
    w(f"| Integrated loudness | {tune['lufs']:.1f} LUFS | −16 ± 1 LUFS | {met(abs(tune['lufs'] + 16) <= 1)} | "
      f"{span('lufs', '%.1f')} LUFS |")
    w(f"| True peak | {tune['true_peak']:.1f} dBTP | ≤ −1 dBTP | {met(tune['true_peak'] <= -1)} | "
      f"{span('true_peak', '%.1f')} dBTP |")
    w(f"| Clipped samples | {tune['clipped']} | 0 | {met(tune['clipped'] == 0)} | {span('clipped', '%d')} |")
    w(f"| Ending: the deepest dip of the last 1.2 s | {tune['ending_dip_db']:.1f} dB | ≤ 6 dB | "
      f"{met(tune['ending_dip_db'] <= 6)} | — |")
    w(f"| Ending: level at its end (last 50 ms) | {tune['ending_last_dbfs']:.1f} dBFS | silence (< −60) | "
      f"{met(tune['ending_last_dbfs'] < -60)} | — |")
    w(f"| Energy below 400 Hz | {100 * tune['below_400']:.0f} % | (no goal) | | "
      f"{span('below_400_percent', '%.0f %%')} |")
    w("")
    w("## The released pieces")
    w("")
    w("Rendered by openmpt123 (44,100 Hz, `--ramping 0`: no volume ramping, as the card")
    w("has none), the first 60 s of each, measured exactly as ours. The packages are")
    w("downloaded by the script with `apt-get download` into the build folder; nothing")
    w("of them is kept in the repository.")
    w("")
    w("| Package: piece | Clicks / s | Sustain | Brightness | Below 400 Hz | Loudness | True peak |")
    w("|---|---|---|---|---|---|---|")
    for label, r in [("ours (the show's music)", tune)] + refs:
        w(f"| {label} | {r['clicks_per_second']:.2f} | {r['sustain_db']:.1f} dB | {r['brightness']:.1f} | "
          f"{100 * r['below_400']:.0f} % | {r['lufs']:.1f} LUFS | {r['true_peak']:.1f} dBTP |")
    w("")
    w("## Energy per band")
    w("")
    w("| Band (Hz) | Ours | " + " | ".join(label.split(":")[1] for label, _ in refs) + " |")
    w("|---|---|" + "---|" * len(refs))
    for i, band in enumerate(tune["bands"]):
        w(f"| {band['lo']}–{band['hi']} | {100 * band['share']:.1f} % | " +
          " | ".join(f"{100 * r['bands'][i]['share']:.1f} %" for _, r in refs) + " |")
    w("")
    w("## The arc, per order position")
    w("")
    w("| Position | Pattern | Section | Loudness | True peak | Harmony sounding |")
    w("|---|---|---|---|---|---|")
    for s in sec:
        k = s["position"]
        w(f"| {k} | {ORDER[k]} | {SECTIONS[k]} | {s['lufs']:.1f} LUFS | {s['true_peak']:.1f} dBTP | "
          f"{100 * s.get('harmony', float('nan')):.0f} % |")
    w("")
    w("## Definitions")
    w("")
    w("- **Mono**: (left + right) / 2, full scale 1.0 (0 dBFS).")
    w("- **Click** (hard step): a first difference d[n] of the mono sum with |d[n]| above 6 × the RMS")
    w("  of d over n − 220 … n + 220 (±5 ms) and above −30 dBFS; steps less than 100 samples apart")
    w("  count once. Its level is that of the cluster's largest step.")
    w("- **Bands**: Welch power spectrum of the mono sum (Hann windows of 8,192 points, hop 4,096);")
    w("  a band's energy is the sum of its bins. **Brightness** is the 2–6 kHz energy over the energy")
    w("  above 6 kHz.")
    w("- **Sustain**: the mono sum band-limited to 300 Hz – 4 kHz by FFT (bins outside set to zero),")
    w("  its RMS level over 10 ms frames, and over every 3 s window (hop 100 ms) p90 − p10 of those")
    w("  levels; the figure is the median over the music.")
    w("- **Harmony sounding**: the harmony voices (the stab, sample 7) rendered alone through the")
    w("  emulated card (`render_voices --keep 7`) against the whole tune rendered the same way; a 10 ms")
    w("  frame counts when the harmony is above −60 dBFS and no more than 20 dB under the whole tune.")
    w("- **Loudness**: EBU R 128 integrated loudness and true peak (ffmpeg `ebur128`), of the whole")
    w("  music, of each order position (64 rows) and of each 16-row stretch.")
    w("- **Ending dip**: over the last 1.2 s, RMS levels of 50 ms windows every 10 ms; the deepest dip")
    w("  is the largest rise of the level above an earlier lower level (levels under −70 dBFS count as")
    w("  −70).")
    print("\n".join(out))


# ---- Proofs ------------------------------------------------------------------------

def selftest():
    failures = 0
    t = np.arange(10 * RATE) / RATE

    def check(ok, text):
        nonlocal failures
        print(("ok    " if ok else "WRONG ") + text)
        failures += 0 if ok else 1

    # Each test sine lands in its own band: the band centres, and 60 Hz.
    for hz, band in [(45, 0), (60, 0), (200, 1), (775, 2), (2700, 3), (10000, 4)]:
        shares, _ = band_shares(0.3 * np.sin(2 * np.pi * hz * t + 0.3))
        check(shares[band] >= 0.99, f"a {hz} Hz sine: {100 * shares[band]:.3f} % in "
              f"{BANDS[band][0]}-{BANDS[band][1]} Hz")
    # Two sines of known powers give their ratio as the brightness.
    x = 0.4 * np.sin(2 * np.pi * 3500 * t) + 0.2 * np.sin(2 * np.pi * 9000 * t)
    _, bright = band_shares(x)
    check(abs(bright - 4.0) < 0.04, f"brightness of 3.5 kHz at twice the amplitude of 9 kHz: "
          f"{bright:.3f} (4.0)")
    # The sustain band keeps a sine inside it and takes one outside it away.
    inside = band_limited(0.3 * np.sin(2 * np.pi * 1000 * t), *SUSTAIN_BAND)
    outside = band_limited(0.3 * np.sin(2 * np.pi * 120 * t), *SUSTAIN_BAND)
    check(abs(np.sqrt(np.mean(inside ** 2)) / (0.3 / np.sqrt(2)) - 1) < 0.01 and
          np.sqrt(np.mean(outside ** 2)) < 0.003, "the 300 Hz - 4 kHz band keeps 1 kHz and drops 120 Hz")
    # A steady tone has no spread; one switched 12 dB every 1.5 s spreads 12 dB.
    steady = 0.2 * np.sin(2 * np.pi * 1000 * t)
    gated = steady * np.where((t // 1.5) % 2 == 0, 1.0, 10 ** (-12 / 20))
    check(sustain_spread(steady) < 0.1 and abs(sustain_spread(gated) - 12) < 0.2,
          f"sustain spread of a steady tone {sustain_spread(steady):.2f} dB, of one switched "
          f"by 12 dB {sustain_spread(gated):.2f} dB")

    # Clicks: notes of a tone mix, each cut hard at a known sample, between
    # notes that fade out smoothly; hiss under all of it. Exactly the cuts
    # above -30 dBFS are found, where they are.
    rng = np.random.default_rng(7)
    x = 0.003 * rng.standard_normal(len(t))
    cuts = []
    note = int(0.25 * RATE)
    for k, start in enumerate(range(RATE // 2, 9 * RATE, note)):
        span = np.arange(note)
        env = np.exp(-span / (0.12 * RATE)) * np.minimum(1, span / (0.002 * RATE))
        tone = np.sin(2 * np.pi * 330 * span / RATE + k) + 0.1 * np.sin(2 * np.pi * 2200 * span / RATE)
        amp = 0.3 if k % 3 else 0.02  # every third note too quiet to count
        if k % 2:  # a cut note: it stops where its sound is not near zero
            stop = int(0.08 * RATE) + 37 * k
            while abs(tone[stop] * env[stop]) < 0.2:
                stop += 1
            x[start:start + stop] += amp * tone[:stop] * env[:stop]
            if amp * abs(tone[stop - 1] * env[stop - 1]) > 10 ** (-30 / 20):
                cuts.append(start + stop)
        else:  # a note that fades to silence before its end
            fade = np.minimum(1, (note - span) / (0.02 * RATE))
            x[start:start + note] += amp * tone * env * fade
    found, _ = clicks(x)
    check(len(cuts) > 5 and found == cuts,
          f"clicks: {len(cuts)} cuts made, {len(found)} found, "
          f"{sum(1 for f in found if f in cuts)} at the cuts' samples")
    # Steps closer than 100 samples are one click.
    y = 0.003 * rng.standard_normal(RATE)
    y[20000:] += 0.2
    y[20050:] -= 0.2
    y[30000:] += 0.2
    found, _ = clicks(y)
    check(found == [20000, 30000], f"two steps 50 samples apart count once: found {found}")
    # The deepest dip: a fall with a bump of 8 dB after its lowest point.
    check(abs(deepest_dip([-10, -20, -30, -22, -40, -80]) - 8) < 1e-9 and
          deepest_dip([-10, -12, -20, -30, -80]) == 0, "ending dip: 8 dB bump found, smooth fall 0")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["selftest"]:
        sys.exit(selftest())
    if sys.argv[1:2] == ["report"]:
        report(sys.argv[2:])
        sys.exit(0)
    if sys.argv[1:2] == ["measure"]:
        measure(sys.argv[2:])
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
