#!/usr/bin/env bash
# The tune's listening report: captures the show's sound with
# tavakirulo-capture and measures its music (from the first row to the end)
# with scripts/tune_measure.py (numpy; loudness by ffmpeg's ebur128), beside
# released module music from Debian's game-data packages (tecnoballz-data:
# three 4-channel MODs; pingus-data: an S3M and an IT), which it downloads
# with `apt-get download` into BUILD_DIR/tune_references when missing and
# renders with openmpt123 (44,100 Hz, no volume ramping, the first 60 s).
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
measure=(/usr/bin/python3 scripts/tune_measure.py)
for program in ffmpeg sox gnuplot awk od openmpt123 dpkg-deb apt-get; do
  command -v "$program" >/dev/null || { echo "$program is missing (./dev.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${measure[@]}" selftest >"$work/selftest" || { cat "$work/selftest" >&2; exit 1; }
"$tool" --out "$work" --wav >/dev/null
wav="$work/show.wav"
timeline="$work/timeline.csv"
rate=44100
docs=docs
pictures=docs/capture
mkdir -p "$pictures"

# ---- Rows and order positions, from the timeline -------------------------------
# "order first_sample end_sample" for each of the 12 order positions.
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
end_sample=$(awk -F, '$1 == "end" { print $4 }' "$timeline")
section_names=(intro theme theme bridge build theme theme bridge build climax climax ending)

# ---- Loudness -----------------------------------------------------------------
# Integrated loudness (LUFS) and true peak (dBTP) of the ebur128 summary; the
# whole show's and each order position's, for the loudness curve.
ebur128_summary() {
  awk '/Integrated loudness:/ { mode = "I" } /True peak:/ { mode = "P" }
       mode == "I" && $1 == "I:" { i = $2 } mode == "P" && $1 == "Peak:" { p = $2 }
       END { print i, p }'
}
read -r integrated _ < <(ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
  -af ebur128=peak=true -f null - 2>&1 | ebur128_summary)
: >"$work/order_loudness"
while read -r k from to; do
  read -r lufs peak < <(ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
    -af "atrim=start_sample=$from:end_sample=$to,ebur128=peak=true" -f null - 2>&1 |
    ebur128_summary)
  echo "$k $from $to $lufs $peak" >>"$work/order_loudness"
done <"$work/orders"

# Momentary (400 ms) and short-term (3 s) loudness every 100 ms.
ffmpeg -nostdin -nostats -hide_banner -i "$wav" \
  -af "ebur128=metadata=1,ametadata=print:file=$work/r128.txt" -f null - 2>/dev/null
awk '
  /^frame:/ { split($3, t, ":"); time = t[2] }
  /lavfi.r128.M=/ { split($0, v, "="); m = v[2] }
  /lavfi.r128.S=/ { split($0, v, "="); s = v[2]; if (time >= last + 0.1) { print time, (m < -70 ? "NaN" : m), (s < -70 ? "NaN" : s); last = time } }
' "$work/r128.txt" >"$work/curve"

# ---- The figures, by scripts/tune_measure.py ------------------------------------------
first_row=$(awk 'NR == 1 { print $2 }' "$work/rows")
"$build/music/render_voices" "$work/voices_all.wav"
"$build/music/render_voices" --keep 7 "$work/voices_harmony.wav"
"${measure[@]}" measure "$wav" --from "$first_row" --to "$end_sample" --rows "$work/rows" \
  --harmony "$work/voices_harmony.wav" --full "$work/voices_all.wav" >"$work/tune.json"

# Released module music: the packages, the pieces, rendered.
references="$build/tune_references"
mkdir -p "$references"
pieces=(
  "tecnoballz-data:usr/share/games/tecnoballz/musics/area1-game.mod"
  "tecnoballz-data:usr/share/games/tecnoballz/musics/tecnoballz.mod"
  "tecnoballz-data:usr/share/games/tecnoballz/musics/over-theme.mod"
  "pingus-data:usr/share/games/pingus/data/music/gd-giirm.s3m"
  "pingus-data:usr/share/games/pingus/data/music/pingus-1.it"
)
reference_args=()
for piece in "${pieces[@]}"; do
  package=${piece%%:*}
  file=${piece#*:}
  if ! ls "$references/$package"_*.deb >/dev/null 2>&1; then
    (cd "$references" && apt-get download "$package" >/dev/null)
  fi
  [ -f "$references/tree/$file" ] || dpkg-deb -x "$references/$package"_*.deb "$references/tree"
  name=$(basename "$file")
  if [ ! -f "$references/$name.wav" ]; then
    cp "$references/tree/$file" "$work/$name"
    openmpt123 --render --output-type wav --no-float --samplerate 44100 --ramping 0 \
      --end-time 60 --force "$work/$name" >/dev/null 2>&1
    mv "$work/$name.wav" "$references/$name.wav"
  fi
  "${measure[@]}" measure "$references/$name.wav" >"$work/$name.json"
  reference_args+=("$package:$name=$work/$name.json")
done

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
{
  echo "# The tune: listening report"
  echo
  echo "Made by \`scripts/tune_report.sh\` from the capture of the whole show"
  echo "(\`tavakirulo-capture --wav\`: 44,100 Hz 16-bit stereo, $(awk -v e="$end_sample" -v r="$rate" 'BEGIN { printf "%.2f", e / r }') s), measured"
  echo "over its music (the first row to the end) by \`scripts/tune_measure.py\`"
  echo "(numpy; loudness and true peak by ffmpeg's \`ebur128\` filter). Do not edit:"
  echo "run the script again."
  echo
  "${measure[@]}" report "$work/tune.json" "${reference_args[@]}"
  echo
  echo "The measurement's own proof, run by the script before it measures"
  echo "(\`scripts/tune_measure.py selftest\`):"
  echo
  echo '```'
  cat "$work/selftest"
  echo '```'
  echo
  echo "![Loudness per order position](capture/tune_loudness.png)"
  echo
  echo "## Spectrograms"
  echo
  echo "The whole show, and the first theme close up."
  echo
  echo "![Spectrogram of the tune](capture/tune_frequencies.png)"
  echo
  echo "![Spectrogram of the first theme](capture/tune_theme_frequencies.png)"
} >"$docs/tune.md"
cat "$docs/tune.md"
