#!/usr/bin/env bash
# The live program against DOSBox running the DOS build, side by side: the
# whole show as a whole process each, in a window of the same size under one
# virtual X display, with sound going to SDL's dummy audio device in both
# (so that each mixes its music as it would for a speaker). The two take
# turns, ROUNDS times, and the script prints each run and the medians with the
# ratio of CPU time (user + system).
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
trap 'rm -rf "$work"' EXIT
cp build/dos/TAVAKIRU.COM "$work/"
sed "s|^mount c .*|mount c \"$work\"|" dos/dosbox.conf >"$work/dosbox.conf"

cat >"$work/rounds.sh" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
for round in \$(seq 1 $rounds); do
  SDL_AUDIODRIVER=dummy /usr/bin/time -f "live %U %S %e %M" -a -o "$work/times" \
    "$PWD/build/default/tavakirulo" >/dev/null 2>&1 || true
  (cd "$work" && SDL_AUDIODRIVER=dummy /usr/bin/time -f "dosbox %U %S %e %M" -a -o "$work/times" \
    dosbox -conf dosbox.conf >/dev/null 2>&1) || true
done
SCRIPT
chmod +x "$work/rounds.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/rounds.sh"

awk '
  { cpu = $2 + $3; printf "%-7s user %6.2f s  system %5.2f s  wall %6.2f s  peak %7.1f MiB\n",
           $1, $2, $3, $4, $5 / 1024
    n[$1]++; c[$1, n[$1]] = cpu; w[$1, n[$1]] = $4; m[$1, n[$1]] = $5 / 1024 }
  function median(a, who, k,   i, j, t, v) {
    for (i = 1; i <= k; i++) v[i] = a[who, i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
  END {
    if (!n["live"] || !n["dosbox"]) { print "a program did not run" > "/dev/stderr"; exit 1 }
    lc = median(c, "live", n["live"]); dc = median(c, "dosbox", n["dosbox"])
    printf "\nmedians over %d rounds (CPU = user + system):\n", n["live"]
    printf "live    CPU %6.2f s  wall %6.2f s  peak %7.1f MiB\n", lc, median(w, "live", n["live"]), median(m, "live", n["live"])
    printf "dosbox  CPU %6.2f s  wall %6.2f s  peak %7.1f MiB\n", dc, median(w, "dosbox", n["dosbox"]), median(m, "dosbox", n["dosbox"])
    printf "DOSBox takes %.1f x the CPU time of the live program\n", dc / lc }
' "$work/times"
