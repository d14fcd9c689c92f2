#!/usr/bin/env bash
# Runs the live show once on a virtual X display and prints its wall time, the
# CPU time it used (user + system) and its peak memory, to check that it
# stays light, and the CPU time the X server used meanwhile (it draws what
# the program sends). The window is 320 x 240 times a whole factor: the
# largest within 80 % of the virtual screen, which is sized for the window
# asked for.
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
work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display "$screen" "$work"
# The server's CPU time so far (its start), in clock ticks.
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
before=$(server_ticks)
DISPLAY=":$display" /usr/bin/time -f '%e %U %S %M' -o "$work/report" "$program" >/dev/null 2>&1
after=$(server_ticks)
read -r wall user system peak <"$work/report"
awk -v s="$size" -v w="$wall" -v u="$user" -v y="$system" -v m="$peak" \
  -v x="$(((after - before)))" -v hz="$(getconf CLK_TCK)" 'BEGIN {
  printf "%s: wall %.2f s, user %.2f s, system %.2f s, CPU %.2f %% of a core, peak %.1f MiB; " \
         "X server %.2f s CPU (%.2f %%)\n",
         s, w, u, y, 100 * (u + y) / w, m / 1024, x / hz, 100 * x / hz / w }'
