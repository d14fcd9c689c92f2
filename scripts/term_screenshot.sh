#!/usr/bin/env bash
# A screenshot of tavakirulo-term made from tmux's own record of its screen:
# the show runs in a detached session of COLUMNSxROWS, is paused (space)
# SECONDS after the start, and the pane's contents (capture-pane -e) are drawn
# into a PNG by scripts/tmux_to_png.py.
# Usage: scripts/term_screenshot.sh OUT.png [SECONDS] [COLUMNSxROWS] [program options...]
#        (default 8 seconds, 160x50, options --no-card --seed 5)
set -euo pipefail
out=${1:?usage: $0 OUT.png [SECONDS] [COLUMNSxROWS] [program options...]}
seconds=${2:-8}
size=${3:-160x50}
shift $(($# < 3 ? $# : 3))
[[ $# -eq 0 ]] && set -- --no-card --seed 5
if [[ ! $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "usage: $0 OUT.png [SECONDS] [COLUMNSxROWS] [program options...]" >&2
  exit 2
fi
columns=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
here="$(cd "$(dirname "$0")" && pwd)"
program=${TAVAKIRULO_TERM:-"$here/../build/default/tavakirulo-term"}
work=$(mktemp -d)
socket="tavakirulo-term-shot-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
options=$(printf ' %q' "$@")
tmux -L "$socket" -f /dev/null new-session -d -x "$columns" -y "$rows" -s shot \
  "COLORTERM=truecolor $program$options; sleep 600"
sleep "$seconds"
tmux -L "$socket" send-keys -t shot Space
sleep 0.5
tmux -L "$socket" capture-pane -t shot -e -p -N >"$work/capture.txt"
tmux -L "$socket" send-keys -t shot q
"$here/tmux_to_png.py" "$work/capture.txt" "$columns" "$rows" "$out"
echo "$out"
