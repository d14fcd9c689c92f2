#!/usr/bin/env bash
# Runs the live show once on a virtual X display and prints its wall time, the
# CPU time it used (user + system) and its peak memory, to check that it
# stays light. The window is 320 x 240 times a whole factor: the largest
# within 80 % of the virtual screen, which is sized for the window asked for.
# Usage: scripts/live_cpu.sh [WIDTHxHEIGHT] [path/to/tavakirulo]
#        (default 960x720 and build/default/tavakirulo)
set -euo pipefail
size=${1:-960x720}
program=${2:-"$(dirname "$0")/../build/default/tavakirulo"}
if [[ ! $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "usage: $0 [WIDTHxHEIGHT] [program]" >&2
  exit 2
fi
width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
screen="$((width * 5 / 4 + 4))x$((height * 5 / 4 + 4))x24"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
xvfb-run -a -s "-screen 0 $screen" \
  /usr/bin/time -f '%e %U %S %M' -o "$report" "$program" >/dev/null 2>&1
read -r wall user system peak <"$report"
awk -v s="$size" -v w="$wall" -v u="$user" -v y="$system" -v m="$peak" 'BEGIN {
  printf "%s: wall %.2f s, user %.2f s, system %.2f s, CPU %.2f %% of a core, peak %.1f MiB\n",
         s, w, u, y, 100 * (u + y) / w, m / 1024 }'
