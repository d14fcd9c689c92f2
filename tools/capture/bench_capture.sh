#!/bin/sh
# Times tavakirulo-capture on the whole show (not a test): WAV + timeline,
# then with the PNG frames, then (when ffmpeg is there) with the video.
# Goals: WAV + timeline under 0.5 s, with frames under 10 s.
#
#   tools/capture/bench_capture.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build/default}
runs=${2:-5}
tool="$build/tools/capture/tavakirulo-capture"
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the best and the median wall time of $runs runs of the tool.
measure() {
  label=$1
  shift
  times=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$tool" --out "$work/out" "$@"
    end=$(date +%s.%N)
    times="$times $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
    i=$((i + 1))
  done
  sorted=$(for t in $times; do echo "$t"; done | sort -n)
  best=$(echo "$sorted" | head -n 1)
  median=$(echo "$sorted" | sed -n "$(((runs + 1) / 2))p")
  frames=$(grep -c '^frame' "$work/out/timeline.csv")
  printf '%-28s best %6.3f s  median %6.3f s  (%s frames)\n' "$label" "$best" "$median" "$frames"
}

echo "tavakirulo-capture, whole show, $runs runs each, $(nproc) processors"
measure "WAV + timeline" --wav
measure "WAV + timeline, no card" --wav --no-card
measure "WAV + timeline + PNG frames" --wav --frames
measure "  ... PNG level 1" --wav --frames --png-level 1
measure "  ... scale 2" --wav --frames --scale 2
if command -v ffmpeg >/dev/null 2>&1; then
  runs=1
  measure "everything with the video" --wav --frames --video
fi
