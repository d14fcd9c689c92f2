#!/bin/sh
# Makes the README's pictures under docs/capture/ with tavakirulo-capture:
# the banner, one frame of each effect type (from the middle of its first
# run) and a spectrogram of the tune. The same build gives the same files.
#
#   tools/capture/make_docs.sh [BUILD_DIR]
set -eu
build=${1:-build/default}
tool="$build/tools/capture/tavakirulo-capture"
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
docs=docs/capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs"

# The banner: without a card the show waits a second in text mode.
"$tool" --out "$work/banner" --no-card --frames --key-at-tick 0 --scale 2 --aspect 4:3
cp "$work/banner/frames/000000.png" "$docs/banner.png"

# The effects, as a 4:3 monitor shows them.
"$tool" --out "$work/show" --wav --frames --scale 2 --aspect 4:3
for type in 0 2 3 4 5 6; do
  # Frames drawn by the first effect of this type: the middle one.
  frame=$(awk -F, -v type="$type" '
    NR == 1 { for (i = 1; i <= NF; ++i) column[$i] = i; next }
    $1 == "frame" && $column["drawn"] == 1 && $column["effect_type"] == type {
      if (first == "") first = $column["effect"]
      if ($column["effect"] == first) frames[n++] = $column["index"]
    }
    END { printf "%06d", frames[int(n / 2)] }' "$work/show/timeline.csv")
  case $type in
    0) name=rays ;; 2) name=angle_wave ;; 3) name=radius_wave ;; 4) name=half_radius_wave ;;
    5) name=radius_wave_angle_shift ;; 6) name=radius_wave_twist ;;
  esac
  cp "$work/show/frames/$frame.png" "$docs/effect_${type}_$name.png"
done

# The tune.
sox "$work/show/show.wav" -n remix - spectrogram -x 1200 -y 400 -t "Tavakirulo: the tune" \
  -c "tavakirulo-capture" -o "$docs/tune_frequencies.png"
ls -l "$docs"
