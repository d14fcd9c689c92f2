#!/usr/bin/env bash
# The live program against DOSBox running the DOS build, side by side: the
# whole show as a whole process each, in a window of the same size under one
# virtual X display, with sound going to SDL's dummy audio device in both
# (so that each mixes its music as it would for a speaker). The two take
# turns, ROUNDS times, and the script prints each run and the medians with the
# ratio of CPU time (user + system), of the program alone and with what the X
# server spent meanwhile drawing what it sent.
#
#   bench/versus_dosbox.sh [ROUNDS]          default 3; needs xvfb, dosbox
#
# DOSBox runs with the shipped settings (dos/dosbox.conf; its window is
# 960 x 720); the live program's window is 960 x 720 on the 1280 x 1024
# display (the largest whole multiple of 320 x 240 within 80 % of it).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }

cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" --target tavakirulo >/dev/null
cmake --preset dos >/dev/null && cmake --build --preset dos -j "$(nproc)" >/dev/null
work=$(mktemp -d)
cp build/dos/TAVAKIRU.COM "$work/"
# DOSBox closes when the show ends (the shipped file leaves it at the prompt).
sed -e "s|^mount c .*|mount c \"$work\"|" -e 's|^TAVAKIRU.COM$|TAVAKIRU.COM\nexit|' \
  dos/dosbox.conf >"$work/dosbox.conf"

server=
trap 'if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
. scripts/virtual_display.sh
start_virtual_display 1280x1024x24 "$work"
# The server's CPU time so far, in seconds.
server_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$server/stat"; }
# One run: its /usr/bin/time line with the server's CPU seconds added.
run() {
  local who=$1 before after
  shift
  rm -f "$work/one"
  before=$(server_seconds)
  (cd "$work" && DISPLAY=":$display" SDL_AUDIODRIVER=dummy \
    /usr/bin/time -f "$who %U %S %e %M" -o "$work/one" "$@" >/dev/null 2>"$work/errors") || true
  after=$(server_seconds)
  # A run that did not last the show (the program failed) is told and left
  # out; the next round runs as usual.
  # (The last line is the format's: a failed one's has one before it.)
  if [[ ! -s $work/one ]] || ! tail -n1 "$work/one" | awk '{ exit !($4 + 0 >= 20) }'; then
    echo "$who did not run the show:" >&2
    tail -n 5 "$work/errors" >&2
    return 0
  fi
  echo "$(tail -n1 "$work/one") $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')" \
    >>"$work/times"
}
for round in $(seq 1 "$rounds"); do
  run live "$PWD/build/default/tavakirulo"
  run dosbox dosbox -conf dosbox.conf
done

awk '
  { cpu = $2 + $3; printf "%-7s user %6.2f s  system %5.2f s  wall %6.2f s  peak %7.1f MiB  X server %5.2f s\n",
           $1, $2, $3, $4, $5 / 1024, $6
    n[$1]++; c[$1, n[$1]] = cpu; w[$1, n[$1]] = $4; m[$1, n[$1]] = $5 / 1024; x[$1, n[$1]] = cpu + $6 }
  function median(a, who, k,   i, j, t, v) {
    for (i = 1; i <= k; i++) v[i] = a[who, i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
  END {
    if (!n["live"] || !n["dosbox"]) { print "a program did not run" > "/dev/stderr"; exit 1 }
    lc = median(c, "live", n["live"]); dc = median(c, "dosbox", n["dosbox"])
    lx = median(x, "live", n["live"]); dx = median(x, "dosbox", n["dosbox"])
    printf "\nmedians over %d rounds (CPU = user + system):\n", n["live"]
    printf "live    CPU %6.2f s  with the X server %6.2f s  wall %6.2f s  peak %7.1f MiB\n", lc, lx, median(w, "live", n["live"]), median(m, "live", n["live"])
    printf "dosbox  CPU %6.2f s  with the X server %6.2f s  wall %6.2f s  peak %7.1f MiB\n", dc, dx, median(w, "dosbox", n["dosbox"]), median(m, "dosbox", n["dosbox"])
    printf "DOSBox takes %.1f x the CPU time of the live program (%.1f x with the X server'"'"'s)\n", dc / lc, dx / lx }
' "$work/times"
