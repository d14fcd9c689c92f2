#!/usr/bin/env bash
# The tune's listening report: captures the show's sound with
# tavakirulo-capture and measures it with ffmpeg (ebur128), sox and gnuplot.
# Writes docs/tune.md with the figures, docs/capture/tune_loudness.png (the
# loudness curve with one step per order position) and the spectrograms
# docs/capture/tune_frequencies.png (whole show) and
# docs/capture/tune_theme_frequencies.png (the first theme, close up).
#
#   scripts/tune_report.sh [BUILD_DIR]    (default build/default)
#
# The same build gives the same report.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
tool="$build/tools/capture/tavakirulo-capture"
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
for program in ffmpeg sox gnuplot awk od; do
  command -v "$program" >/dev/null || { echo "$program is missing (./dev.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --out "$work" --wav >/dev/null
wav="$work/show.wav"
timeline="$work/timeline.csv"
rate=44100
docs=docs
pictures=docs/capture
mkdir -p "$pictures"

# ---- Rows and order positions, from the timeline -------------------------------
# "order first_sample end_sample" for each of the 12 order positions, and the
# first sample of the last row.
awk -F, '
  NR == 1 { for (i = 1; i <= NF; ++i) column[$i] = i; next }
  $1 == "row" { n = $column["index"]; sample[n] = $column["sample"]; rows = n + 1 }
  $1 == "end" { end = $column["sample"] }
  END {
    for (k = 0; k * 64 < rows; ++k) {
      stop = (k + 1) * 64 < rows ? sample[(k + 1) * 64] : end
      print k, sample[k * 64], stop
    }
  }' "$timeline" >"$work/orders"
awk -F, '$1 == "row" { print $2, $4 }' "$timeline" >"$work/rows"
last_row=$(awk 'END { print $2 }' "$work/rows")
end_sample=$(awk -F, '$1 == "end" { print $4 }' "$timeline")
order_table=(0 1 1 2 3 1 1 2 3 4 5 6)
section_names=(intro theme theme bridge build theme theme bridge build climax climax ending)

# ---- Loudness -----------------------------------------------------------------
# Integrated loudness (LUFS) and true peak (dBTP) of the ebur128 summary.
ebur128_summary() {
  awk '/Integrated loudness:/ { mode = "I" } /True peak:/ { mode = "P" }
       mode == "I" && $1 == "I:" { i = $2 } mode == "P" && $1 == "Peak:" { p = $2 }
       END { print i, p }'
}
read -r integrated true_peak < <(ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
  -af ebur128=peak=true -f null - 2>&1 | ebur128_summary)
: >"$work/order_loudness"
while read -r k from to; do
  read -r lufs peak < <(ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
    -af "atrim=start_sample=$from:end_sample=$to,ebur128=peak=true" -f null - 2>&1 |
    ebur128_summary)
  echo "$k $from $to $lufs $peak" >>"$work/order_loudness"
done <"$work/orders"

# The integrated loudness of rows [r0, r1) of order position k.
rows_loudness() {
  local from to
  from=$(awk -v n="$(($1 * 64 + $2))" '$1 == n { print $2 }' "$work/rows")
  to=$(awk -v n="$(($1 * 64 + $3))" '$1 == n { print $2 }' "$work/rows")
  ffmpeg -nostdin -nostats -hide_banner -i "$wav" -af "atrim=start_sample=$from:end_sample=$to,ebur128" \
    -f null - 2>&1 | ebur128_summary | awk '{ print $1 }'
}
# Each build: its first 16 rows against its last 16.
build1_start=$(rows_loudness 4 0 16)
build1_end=$(rows_loudness 4 48 64)
build2_start=$(rows_loudness 8 0 16)
build2_end=$(rows_loudness 8 48 64)

# Momentary (400 ms) and short-term (3 s) loudness every 100 ms.
ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
  -af "ebur128=metadata=1,ametadata=print:file=$work/r128.txt" -f null - 2>/dev/null
awk '
  /^frame:/ { split($3, t, ":"); time = t[2] }
  /lavfi.r128.M=/ { split($0, v, "="); m = v[2] }
  /lavfi.r128.S=/ { split($0, v, "="); s = v[2]; if (time >= last + 0.1) { print time, (m < -70 ? "NaN" : m), (s < -70 ? "NaN" : s); last = time } }
' "$work/r128.txt" >"$work/curve"

# ---- Samples: clipping and the level of the ending ---------------------------------
sox "$wav" -t s16 - | od -An -v -td2 -w2 >"$work/samples"
clipped=$(awk '$1 >= 32767 || $1 <= -32768 { ++n } END { print n + 0 }' "$work/samples")
# RMS level (dBFS) over interleaved samples [from, to) of frames.
frames_rms() {
  awk -v from="$((2 * $1))" -v to="$((2 * $2))" '
    NR > from && NR <= to { s += $1 * $1; ++n }
    END { if (n == 0 || s == 0) print "-inf"; else printf "%.1f\n", 10 * log(s / n / 32768 / 32768) / log(10) }
  ' "$work/samples"
}
row_frames=1764
last_row_rms=$(frames_rms "$last_row" "$end_sample")
before_last_rms=$(frames_rms "$((last_row - 4 * row_frames))" "$last_row")

# ---- Energy per band ---------------------------------------------------------------
# Mean square of the mono sum through a band filter, from sox's RMS level.
band_energy() {
  sox -D "$wav" -n remix - vol 0.5 "$@" stats 2>&1 |
    awk '/^RMS lev dB/ { printf "%.6g\n", 10 ^ ($4 / 10) }'
}
bands=("20-100:sinc 20-100" "100-400:sinc 100-400" "400-1500:sinc 400-1500"
  "1500-5000:sinc 1500-5000" "5000-20000:sinc 5000-20000")
: >"$work/bands"
for band in "${bands[@]}"; do
  name=${band%%:*}
  read -r -a filter <<<"${band#*:}"
  echo "$name $(band_energy "${filter[@]}")" >>"$work/bands"
done
band_total=$(awk '{ s += $2 } END { print s }' "$work/bands")
below400=$(awk -v t="$band_total" '$1 == "20-100" || $1 == "100-400" { s += $2 } END { printf "%.1f", 100 * s / t }' "$work/bands")

# ---- Pictures --------------------------------------------------------------------
# The same picture as tools/capture/make_docs.sh makes.
sox "$wav" -n remix - spectrogram -x 1200 -y 400 -t "Tavakirulo: the tune" \
  -c "tavakirulo-capture" -o "$pictures/tune_frequencies.png"
read -r _ theme_from theme_to < <(awk '$1 == 1' "$work/orders")
sox "$wav" -n remix - trim "${theme_from}s" "=${theme_to}s" spectrogram -x 1200 -y 400 \
  -t "Tavakirulo: the first theme (order position 1)" -c "scripts/tune_report.sh" \
  -o "$pictures/tune_theme_frequencies.png"

awk -v r="$rate" '{ print $2 / r, $4; print $3 / r, $4 }' "$work/order_loudness" >"$work/steps"
awk -v r="$rate" '{ printf "%g %d\n", $2 / r, $1 }' "$work/orders" >"$work/bounds"
gnuplot <<EOF
set terminal pngcairo size 1200,450 font "DejaVu Sans,10"
set output "$pictures/tune_loudness.png"
set title "Tavakirulo: loudness of the tune (EBU R 128)"
set xlabel "seconds"
set ylabel "LUFS"
set xrange [0:$(awk -v e="$end_sample" -v r="$rate" 'BEGIN { printf "%.2f", e / r }')]
set yrange [-45:-5]
set grid ytics
set key bottom right
$(while read -r x k; do
  echo "set arrow from $x, graph 0 to $x, graph 1 nohead lc rgb '#bbbbbb' dt 2"
  echo "set label '$k ${section_names[$k]}' at $x + 0.1, graph 0.97 font ',8'"
done <"$work/bounds")
plot "$work/curve" using 1:2 with lines lc rgb '#9ecae1' title 'momentary (400 ms)', \
     "$work/curve" using 1:3 with lines lw 2 lc rgb '#3182bd' title 'short-term (3 s)', \
     "$work/steps" using 1:2 with lines lw 2 lc rgb '#e6550d' title 'integrated, per order position', \
     $integrated with lines dt 3 lc rgb '#636363' title 'integrated, whole show'
EOF

# ---- The report -----------------------------------------------------------------
lu() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", a - b }'; }
loud() { awk -v k="$1" '$1 == k { print $4 }' "$work/order_loudness"; }
mean_loud() {  # the power mean of the orders' loudness
  local list=" $* "
  awk -v list="$list" '
    index(list, " " $1 " ") { s += 10 ^ ($4 / 10); ++n }
    END { printf "%.1f", 10 * log(s / n) / log(10) }' "$work/order_loudness"
}
theme=$(mean_loud 1 2 5 6)
climax=$(mean_loud 9 10)
loudest=$(sort -k4 -g "$work/order_loudness" | tail -1 | awk '{ print $1 }')
check() { if awk "BEGIN { exit !($1) }"; then echo met; else echo "**missed**"; fi; }
{
  echo "# The tune: listening report"
  echo
  echo "Made by \`scripts/tune_report.sh\` from the capture of the whole show"
  echo "(\`tavakirulo-capture --wav\`: 44,100 Hz 16-bit stereo, $(awk -v e="$end_sample" -v r="$rate" 'BEGIN { printf "%.2f", e / r }') s) with"
  echo "ffmpeg's \`ebur128\` filter, sox and gnuplot. Do not edit: run the script again."
  echo
  echo "## Whole show"
  echo
  echo "| Figure | Value | Goal | |"
  echo "|---|---|---|---|"
  echo "| Integrated loudness | $integrated LUFS | −16 ± 1 LUFS | $(check "$integrated >= -17 && $integrated <= -15") |"
  echo "| True peak | $true_peak dBTP | ≤ −1 dBTP | $(check "$true_peak <= -1") |"
  echo "| Clipped samples (±full scale) | $clipped | 0 | $(check "$clipped == 0") |"
  echo "| Energy below 400 Hz | $below400 % | under 45 % | $(check "$below400 < 45") |"
  echo "| Level of the last row | $last_row_rms dBFS RMS | silence | $(check "\"$last_row_rms\" == \"-inf\" || $last_row_rms < -60") |"
  echo "| Level of the four rows before it | $before_last_rms dBFS RMS | falling to silence | |"
  echo
  echo "## Energy per band"
  echo
  echo "The mono sum through band filters (sox \`sinc\`), as shares of their total."
  echo
  echo "| Band (Hz) | Share | What sounds there |"
  echo "|---|---|---|"
  awk -v t="$band_total" '
    BEGIN { what["20-100"] = "kick, the bass'"'"'s fundamentals"; what["100-400"] = "bass, the kick'"'"'s click, low stabs";
            what["400-1500"] = "lead, stabs, plucks, the snare'"'"'s body"; what["1500-5000"] = "the lead'"'"'s brightness, the snare";
            what["5000-20000"] = "hats, the snare'"'"'s hiss" }
    { printf "| %s | %.1f %% | %s |\n", $1, 100 * $2 / t, what[$1] }' "$work/bands"
  echo
  echo "## The arc, per order position"
  echo
  echo "Integrated loudness of each order position (64 rows, 2.56 s) on its own."
  echo
  echo "| Position | Pattern | Section | Loudness | True peak |"
  echo "|---|---|---|---|---|"
  while read -r k from to lufs peak; do
    echo "| $k | ${order_table[$k]} | ${section_names[$k]} | $lufs LUFS | $peak dBTP |"
  done <"$work/order_loudness"
  echo
  echo "| Arc | Value | Goal | |"
  echo "|---|---|---|---|"
  echo "| Intro against the theme (positions 1, 2, 5, 6) | $(lu "$(loud 0)" "$theme") LU | ≤ −4 LU | $(check "$(loud 0) - $theme <= -4") |"
  echo "| Across the first build (position 4: its last 16 rows against its first 16) | $(lu "$build1_end" "$build1_start") LU | ≥ +3 LU | $(check "$build1_end - $build1_start >= 3") |"
  echo "| Across the second build (position 8, the same) | $(lu "$build2_end" "$build2_start") LU | ≥ +3 LU | $(check "$build2_end - $build2_start >= 3") |"
  echo "| Climax (9 and 10) against the theme | $(lu "$climax" "$theme") LU | ≥ +2 LU | $(check "$climax - $theme >= 2") |"
  echo "| Loudest position | $loudest (${section_names[$loudest]}) | 9 or 10 | $(check "$loudest == 9 || $loudest == 10") |"
  echo
  echo "![Loudness per order position](capture/tune_loudness.png)"
  echo
  echo "## Spectrograms"
  echo
  echo "The whole show, and the first theme close up: the kick and the bass at the"
  echo "bottom, the lead's harmonics in the middle, the snare as broad columns"
  echo "from about 1 to 8 kHz on beats 2 and 4, and the hats as short strokes"
  echo "above 6 kHz between them."
  echo
  echo "![Spectrogram of the tune](capture/tune_frequencies.png)"
  echo
  echo "![Spectrogram of the first theme](capture/tune_theme_frequencies.png)"
} >"$docs/tune.md"
cat "$docs/tune.md"
