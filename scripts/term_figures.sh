#!/usr/bin/env bash
# Runs one whole show of tavakirulo-term in a detached tmux session of a
# fixed size (a pseudo-terminal, as over SSH) and prints what it wrote (bytes,
# bytes a second, refreshes sent and dropped, what sending the sent ones whole
# would have written, and about what redrawing every character at every
# refresh of the show would have), its wall time and CPU use, and the CPU time
# of the tmux server that read and drew the output.
# Usage: scripts/term_figures.sh [COLUMNSxROWS] [program options...]
#        (default 160x50; for example: scripts/term_figures.sh 160x50 --rate 0)
set -euo pipefail
size=${1:-160x50}
[[ $# -gt 0 ]] && shift
if [[ ! $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "usage: $0 [COLUMNSxROWS] [program options...]" >&2
  exit 2
fi
columns=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
program=${TAVAKIRULO_TERM:-"$(cd "$(dirname "$0")/.." && pwd)/build/default/tavakirulo-term"}
work=$(mktemp -d)
socket="tavakirulo-term-figures-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
options=$(printf ' %q' --stats "$@")
tmux -L "$socket" -f /dev/null new-session -d -x "$columns" -y "$rows" -s figures \
  "cd $work && COLORTERM=truecolor /usr/bin/time -f '%e %U %S %M' -o report $program$options 2>err; echo \$? >rc; sleep 600"
server=$(tmux -L "$socket" display-message -p '#{pid}')
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
before=$(server_ticks)
until [[ -s $work/rc ]]; do sleep 0.2; done
after=$(server_ticks)
code=$(cat "$work/rc")
if [[ $code != 0 ]]; then
  echo "tavakirulo-term exited with $code:" >&2
  cat "$work/err" >&2
  exit 1
fi
read -r wall user system peak <"$work/report"
stats=$(grep 'bytes in' "$work/err")
other=$(grep -v 'bytes in' "$work/err" || true)
[[ -n $other ]] && echo "$other"
echo "$stats" | awk -v s="$size" -v w="$wall" -v u="$user" -v y="$system" -v m="$peak" \
  -v x="$((after - before))" -v hz="$(getconf CLK_TCK)" '{
  bytes = $2; seconds = $5; sent = $9; dropped = $12; whole = $18
  all = sent > 0 ? whole / sent * (sent + dropped) : 0
  printf "%s: %d bytes in %.2f s = %.3f MB/s; refreshes sent %d, dropped %d; " \
         "the sent ones whole: %d bytes; every character of every refresh: about %.0f bytes " \
         "(%.1f MB/s, %.1f times as many)\n",
         s, bytes, w, bytes / w / 1e6, sent, dropped, whole, all, all / w / 1e6,
         (bytes > 0 ? all / bytes : 0)
  printf "%s: user %.2f s, system %.2f s, CPU %.1f %% of a core, peak %.1f MiB; " \
         "tmux server %.2f s CPU (%.1f %%)\n",
         s, u, y, 100 * (u + y) / w, m / 1024, x / hz, 100 * x / hz / w }'
