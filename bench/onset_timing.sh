#!/usr/bin/env bash
# Note onsets against the ideal row schedule (a row every two ticks of
# 1,193,182 / 23,855 Hz), mean and worst error in ms, for
# - the capture tool (its row starts, from its timeline),
# - the live program (its audio through SDL's disk audio driver, which takes
#   the stream at the device's pace and writes it to a file),
# - DOSBox running the DOS build with the shipped settings, recorded with its
#   own wave capture (Ctrl+F6, pressed once its window is there).
# The analysis is bench/onsets.py. Needs xvfb, xdotool, dosbox.
#
#   bench/onset_timing.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" >/dev/null
cmake --preset dos >/dev/null && cmake --build --preset dos -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/default/tools/capture/tavakirulo-capture --out "$work/capture" --wav >/dev/null

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/live.raw" \
  xvfb-run -a -s "-screen 0 1280x1024x24" build/default/tavakirulo >/dev/null 2>&1 || true

mkdir -p "$work/dos/cap"
cp build/dos/TAVAKIRU.COM "$work/dos/"
sed -e "s|^mount c .*|mount c \"$work/dos\"|" -e 's|^\[dosbox\]|[dosbox]\ncaptures=cap|' \
  dos/dosbox.conf >"$work/dos/dosbox.conf"
cat >"$work/dos/run.sh" <<'SCRIPT'
#!/usr/bin/env bash
cd "$(dirname "$0")"
SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf dosbox.conf >dosbox.log 2>&1 &
p=$!
w=$(timeout 60 xdotool search --sync --name DOSBox | head -1)
if [ -n "$w" ]; then
  xdotool mousemove --window "$w" 100 100
  sleep 0.3
  xdotool key ctrl+F6
fi
wait $p
SCRIPT
chmod +x "$work/dos/run.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/dos/run.sh" >/dev/null 2>&1 || true
dosbox_wav=$(ls "$work"/dos/cap/*.wav 2>/dev/null | head -1 || true)

sources=("live=$work/live.raw:raw")
if [ -n "$dosbox_wav" ]; then sources+=("dosbox=$dosbox_wav"); else echo "DOSBox made no capture" >&2; fi
python3 bench/onsets.py "$work/capture" "${sources[@]}"
