// Each sample is made at the rate it is mostly played at (its design rate),
// so that envelope times are in seconds. Melodic samples are band-limited
// sums of harmonics: every partial stays below 0.45 cycles per sample point,
// so nothing aliases at any playback rate. Their pitch is set so that note
// index n, played at FrequencyTable entry n + 12, sounds the equal-tempered
// note of concert pitch A = 440 Hz, corrected by the mean error that the
// table's rounding gives the notes the score plays with the sample.
#include "music/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace music {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kBandLimit = 0.45;  // cycles per sample point

constexpr uint16_t kFrequencyTable[61] = {
    0,   56,  59,  62,   66,   70,   74,   79,   83,   88,   94,   99,   105,  112, 118, 125,
    133, 141, 149, 158,  167,  177,  188,  199,  211,  224,  237,  251,  266,  282, 299, 317,
    335, 355, 377, 399,  423,  448,  475,  503,  532,  564,  598,  634,  671,  711, 754, 798,
    846, 896, 950, 1006, 1065, 1129, 1197, 1268, 1343, 1423, 1508, 1597, 1692,
};

// Sample points per second of table entry i; the chip mixes 44,100 frames a
// second and advances value / 1,024 points per frame.
double EntryRate(int i) {
  return kFrequencyTable[i] * 44100.0 / 1024.0;
}
double IdealEntryRate(int i) {
  return 56 * std::pow(2.0, (i - 1) / 12.0) * 44100.0 / 1024.0;
}

double MidiHz(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A small deterministic noise source.
struct Noise {
  uint32_t state;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 2147483648.0 - 1.0;
  }
};

// A state-variable filter (trapezoidal integration, stable at any cutoff).
struct Svf {
  double ic1 = 0, ic2 = 0;
  double low = 0, band = 0, high = 0;
  void Run(double x, double cutoffHz, double q, double rate) {
    const double g = std::tan(kPi * std::min(cutoffHz, 0.49 * rate) / rate);
    const double k = 1 / q;
    const double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    const double v3 = x - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    low = v2;
    band = v1;
    high = x - k * v1 - v2;
  }
};

// The tuning correction, as a frequency ratio, for the notes the score plays
// with sample k: the table's mean error over them, taken out.
double TuningRatio(int k, const Score& score) {
  double cents = 0;
  int count = 0;
  for (const Pattern& p : score.patterns)
    for (const auto& row : p.rows)
      for (const Cell& cell : row)
        if (cell.sample == k && cell.note >= 1 && cell.note <= 36) {
          const int i = cell.note + 12;
          cents += 1200 * std::log2(EntryRate(i) / IdealEntryRate(i));
          ++count;
        }
  return count ? std::pow(2.0, -cents / count / 1200) : 1.0;
}

// The fundamental of sample k in cycles per sample point, for a sample in
// which note index 1 sounds the given MIDI note.
double Fundamental(double midiOfNote1, int k, const Score& score) {
  return MidiHz(midiOfNote1) / IdealEntryRate(13) * TuningRatio(k, score);
}

// The points of sample k that can sound before the score cuts a note of it:
// the least, over the score's notes of the sample, of the points played until
// the next note on the same channel (the card stops a voice at once when its
// channel starts a note). The song is followed as the show plays it, from the
// first order position to the last.
int PointsBeforeCut(int k, const Score& score) {
  constexpr double kRowSeconds = 2 * 23855.0 / 1193182.0;
  double least = 1e9;
  for (int c = 0; c < kScoreChannels; ++c) {
    int lastRow = -1, lastNote = 0;
    int row = 0;
    auto close = [&](int at) {
      if (lastRow >= 0)
        least = std::min(least, (at - lastRow) * kRowSeconds * PlaybackRate(lastNote));
    };
    for (uint8_t p : score.order) {
      for (const auto& cells : score.patterns[p].rows) {
        const Cell& cell = cells[c];
        if (cell.sample != 0) {
          close(row);
          lastRow = -1;
          if (cell.sample == k) lastRow = row, lastNote = cell.note;
        }
        ++row;
      }
    }
  }
  return int(std::min(least, 1e9));
}

// Rises linearly over the attack from a fiftieth (far too small a step to
// click, but enough that a note's second point already sounds), then stays.
double Attack(double t, double attack) {
  return t < attack ? 0.02 + 0.98 * t / attack : 1.0;
}

// The synthesised sound, as floating-point points at the design rate.
using Sound = std::vector<double>;

// The gentle roll-off that every additive sound gets on top of its own
// spectrum: flat at first, falling with the eighth power of frequency above
// kRollOff cycles per sample point. Without it a bright sawtooth's edge is a
// step of a few points, which the ear hears as a click at every period.
constexpr double kRollOff = 0.2;
double RollOff(double cyclesPerPoint) {
  const double r = cyclesPerPoint / kRollOff;
  return 1 / std::sqrt(1 + r * r * r * r * r * r * r * r);
}

// A band-limited sawtooth-like sum with per-harmonic gains from a function.
template <typename Gain>
double Partials(double phase, double f0, Gain gain) {
  double y = 0;
  for (int h = 1; h * f0 < kBandLimit; ++h) y += gain(h) * RollOff(h * f0) * std::sin(h * phase);
  return y;
}

// The same sum with its harmonics at Schroeder's phases (pi h (h - 1) / n,
// for a spectrum about n harmonics wide). The ear hears nearly the same
// steady tone, but the harmonics' slopes no longer line up into one steep
// edge a period: the wave's steepest step stays near its typical one, also
// at a note's start, where the silence before makes any edge stand out.
template <typename Gain>
double SpreadPartials(double phase, double f0, double n, Gain gain) {
  double y = 0;
  for (int h = 1; h * f0 < kBandLimit; ++h)
    y += gain(h) * RollOff(h * f0) * std::sin(h * phase + kPi * h * (h - 1) / n);
  return y;
}

// A low-pass response over harmonic numbers with a resonant bump at the
// cutoff, applied to additive partials.
double LowPass(double h, double cutoff, double resonance) {
  const double r = h / cutoff;
  const double bump = resonance * std::exp(-(r - 1) * (r - 1) * 6);
  return (1 + bump) / std::sqrt(1 + r * r * r * r);
}

Sound Lead(int points, double f0, double rate) {
  Sound out(points);
  double phaseA = 0, phaseB = 0;
  const double detune = std::pow(2.0, 1.5 / 1200.0);
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double vibDepth = std::clamp((t - 0.12) / 0.12, 0.0, 1.0) * 0.006;
    const double vib = 1 + vibDepth * std::sin(kTwoPi * 5.5 * t);
    const double cutoff = 8.0 + 2.0 * std::exp(-t / 0.1);
    auto gain = [&](int h) { return LowPass(h, cutoff, 0.3) / h; };
    const double y = SpreadPartials(phaseA, f0, 8, gain) + SpreadPartials(phaseB, f0, 8, gain);
    const double env = Attack(t, 0.003) * (0.8 + 0.2 * std::exp(-t / 0.06)) * std::exp(-t / 2.0);
    out[i] = y * env;
    phaseA += kTwoPi * f0 * detune * vib;
    phaseB += kTwoPi * f0 / detune * vib;
  }
  return out;
}

Sound Kick(int points, double rate) {
  Sound out(points);
  double phase = 0;
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double f = 52 + 130 * std::exp(-t / 0.025) + 400 * std::exp(-t / 0.003);
    const double env = Attack(t, 0.001) * std::exp(-t / 0.11);
    out[i] = std::tanh(2.6 * env * std::sin(phase)) / std::tanh(2.6);
    phase += kTwoPi * f / rate;
  }
  return out;
}

Sound Snare(int points, double rate) {
  Sound out(points);
  Noise noise{0x5EED1234u};
  Svf high, band;
  double p1 = 0, p2 = 0;
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double body =
        0.7 * std::sin(p1) * std::exp(-t / 0.030) + 0.3 * std::sin(p2) * std::exp(-t / 0.020);
    p1 += kTwoPi * (200 + 90 * std::exp(-t / 0.006)) / rate;
    p2 += kTwoPi * 345 / rate;
    const double n = noise.Next();
    high.Run(n, 1800, 0.7, rate);
    band.Run(high.high, 4000, 0.9, rate);
    const double hiss = 1.6 * band.band * std::exp(-t / 0.045);
    out[i] = std::tanh(2.0 * Attack(t, 0.0005) * (0.55 * body + 1.0 * hiss));
  }
  return out;
}

Sound Bass(int points, double f0, double rate) {
  Sound out(points);
  double phase = 0;
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double cutoff = 4.0 + 6.0 * std::exp(-t / 0.08);
    auto gain = [&](int h) {
      const double saw = 1.0 / h, square = h % 2 ? 1.0 / h : 0.0;
      return LowPass(h, cutoff, 0.8) * (0.7 * saw + 0.4 * square);
    };
    const double y = Partials(phase, f0, gain);
    const double env = Attack(t, 0.003) * (0.8 + 0.2 * std::exp(-t / 0.08)) * std::exp(-t / 2.0);
    out[i] = y * env;
    phase += kTwoPi * f0;
  }
  return out;
}

Sound Hat(int points, double rate) {
  Sound out(points);
  Noise noise{0xC0FFEE11u};
  Svf high, band;
  static constexpr double kMetal[6] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};
  double phases[6] = {};
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    double metal = 0;
    for (int m = 0; m < 6; ++m) {
      metal += std::sin(phases[m]) > 0 ? 1 : -1;
      phases[m] += kTwoPi * 3400 * kMetal[m] / rate;
    }
    const double n = noise.Next();
    band.Run(metal / 6, 7000, 1.2, rate);
    high.Run(n, 6000, 0.7, rate);
    const double env =
        Attack(t, 0.0003) * (0.75 * std::exp(-t / 0.012) + 0.25 * std::exp(-t / 0.05));
    out[i] = env * (0.9 * high.high + 0.6 * band.band);
  }
  return out;
}

Sound Pluck(int points, double f0, double rate) {
  Sound out(points);
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double phase = kTwoPi * f0 * i;
    double y = 0;
    for (int h = 1; h * f0 < kBandLimit; ++h) {
      const double decay = 6 + 1.2 * h * h;
      y += std::pow(h, -1.6) * RollOff(h * f0) * std::exp(-t * decay) * std::sin(h * phase);
    }
    out[i] = y * Attack(t, 0.0005);
  }
  return out;
}

Sound Stab(int points, double f0, double rate) {
  Sound out(points);
  // Root, fifth and octave, each a pair of slightly detuned voices.
  static constexpr double kRatios[3] = {1.0, 1.5, 2.0};
  static constexpr double kLevels[3] = {1.0, 0.8, 0.55};
  const double spread = std::pow(2.0, 1.5 / 1200.0);
  // Voices start at scattered phases: aligned, their sawtooth edges would add
  // up to one step every two periods of the root.
  double phases[6] = {0.0, 2.1, 4.0, 1.3, 5.2, 3.3};
  for (int i = 0; i < points; ++i) {
    const double t = i / rate;
    const double cutoffHz = 4.0 + 3.0 * std::exp(-t / 0.10);  // in root harmonics
    double y = 0;
    for (int v = 0; v < 6; ++v) {
      const int tone = v / 2;
      const double f = f0 * kRatios[tone] * (v % 2 ? spread : 1 / spread);
      auto gain = [&](int h) { return LowPass(h * kRatios[tone], cutoffHz, 0.4) / h; };
      y += kLevels[tone] * Partials(phases[v], f, gain);
      phases[v] += kTwoPi * f;
    }
    out[i] = y * Attack(t, 0.0015) * std::exp(-t / 1.5);
  }
  return out;
}

// Places the sound after the silent lead-in, ends it at the sample's end or
// where the score first cuts a note of it, whichever comes first, fades its
// last fadePoints before that end to exactly zero, scales its peak to the
// given level and rounds to 8 bits. The points after the end are silent.
std::vector<int8_t> Finish(const Sound& sound, int lengthBytes, int fadePoints, double peak,
                           int cutPoints) {
  std::vector<double> points(lengthBytes, 0.0);
  const int body = std::min(lengthBytes - kLeadIn, cutPoints);
  fadePoints = std::min(fadePoints, body / 2);
  for (int i = 0; i < body; ++i) {
    double y = sound[i];
    const int left = body - 1 - i;
    if (left < fadePoints) y *= 0.5 - 0.5 * std::cos(kPi * left / fadePoints);
    points[kLeadIn + i] = y;
  }
  double max = 0;
  for (double y : points) max = std::max(max, std::abs(y));
  std::vector<int8_t> out(lengthBytes);
  for (int i = 0; i < lengthBytes; ++i) {
    const long v = std::lround(points[i] / max * peak);
    out[i] = int8_t(std::clamp(v, -127L, 127L));
  }
  return out;
}

}  // namespace

const std::vector<SampleInfo>& Samples() {
  static const std::vector<SampleInfo> samples = {
      {"lead", 6976}, {"kick", 3496},  {"snare", 3172}, {"bass", 3494},
      {"hat", 1442},  {"pluck", 1742}, {"stab", 3424},
  };
  return samples;
}

double PlaybackRate(int note) {
  return EntryRate(note + 12);
}

std::vector<int8_t> SynthesiseSample(int k, const Score& score) {
  const int length = Samples()[k - 1].lengthBytes;
  const int points = length - kLeadIn;
  const int cut = PointsBeforeCut(k, score);
  switch (k) {
    case 1: {  // lead: note index 13 sounds C4
      const double rate = PlaybackRate(20);
      return Finish(Lead(points, Fundamental(48, k, score), rate), length, int(0.012 * rate), 120,
                    cut);
    }
    case 2: {  // kick, played at note index 13
      const double rate = PlaybackRate(13);
      return Finish(Kick(points, rate), length, int(0.06 * rate), 124, cut);
    }
    case 3: {  // snare, played at note index 29
      const double rate = PlaybackRate(29);
      return Finish(Snare(points, rate), length, int(0.02 * rate), 122, cut);
    }
    case 4: {  // bass: note index 13 sounds C2
      const double rate = PlaybackRate(17);
      return Finish(Bass(points, Fundamental(24, k, score), rate), length, int(0.03 * rate), 120,
                    cut);
    }
    case 5: {  // closed hat, played at note index 36
      const double rate = PlaybackRate(36);
      return Finish(Hat(points, rate), length, int(0.005 * rate), 118, cut);
    }
    case 6: {  // pluck: note index 13 sounds C4
      const double rate = PlaybackRate(20);
      return Finish(Pluck(points, Fundamental(48, k, score), rate), length, int(0.015 * rate), 118,
                    cut);
    }
    case 7: {  // stab of root, fifth and octave: note index 25 sounds C4
      // The stab is the held harmony: struck again as soon as its sound
      // ends, so it fades out over 3 ms only (a longer fade leaves a hole
      // at every strike), and it sits at middle C, where its root and fifth
      // sound in the voices' band rather than under it.
      const double rate = PlaybackRate(25);
      return Finish(Stab(points, Fundamental(36, k, score), rate), length, int(0.003 * rate), 118,
                    cut);
    }
    default:
      return {};
  }
}

}  // namespace music
