#!/usr/bin/env bash
# Note onsets against the ideal row schedule (a row every two ticks of
# 1,193,182 / 23,855 Hz), mean and worst error in ms, for
# - the capture tool (its row starts, from its timeline),
# - the live program, its sound played to a real-time sound device and
#   recorded from it,
# - DOSBox running the DOS build with the shipped settings, recorded with its
#   own wave capture (Ctrl+F6, pressed once its window is there).
#
# The sound device: a PulseAudio server of this script's own (runtime and
# state in a temporary folder, gone at the end), with a null sink, which
# plays at the pace of the host's monotonic clock; its monitor is recorded
# with parec while the live program plays to it through SDL's pulseaudio
# driver. The sink runs at 50,000 Hz: at 44,100 Hz it counts its blocks'
# durations in whole microseconds, rounded down, and so runs up to 170 ppm
# fast when a client asks for a short latency. Before the live program, the
# capture's own WAV is played through the same path (paplay) and set against
# itself: what the path alone adds, the line "path".
#
# The analysis is bench/onsets.py (numpy). Needs xvfb, xdotool, dosbox,
# pulseaudio, pulseaudio-utils, python3-numpy.
#
#   bench/onset_timing.sh            (ONSETS_KEEP=DIR keeps the recordings there)
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" >/dev/null
cmake --preset dos >/dev/null && cmake --build --preset dos -j "$(nproc)" >/dev/null
work=$(mktemp -d)
pulse_pid=
cleanup() {
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build/default/tools/capture/tavakirulo-capture --out "$work/capture" --wav >/dev/null

# ---- The sound device ---------------------------------------------------------------
mkdir -p "$work/pulse/runtime" "$work/pulse/home"
cat >"$work/pulse/server.pa" <<PA
load-module module-null-sink sink_name=show rate=50000 format=s16le channels=2 norewinds=1
load-module module-native-protocol-unix socket=$work/pulse/socket auth-anonymous=1
set-default-sink show
set-default-source show.monitor
PA
# -n: no default script; the server stays however long it is idle.
XDG_RUNTIME_DIR="$work/pulse/runtime" HOME="$work/pulse/home" \
  pulseaudio -n -F "$work/pulse/server.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target=stderr >"$work/pulse/log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$work/pulse/socket"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse/log" >&2; echo "no sound server" >&2; exit 1; }

# Records the null sink's monitor while the command runs.
record() {
  local out=$1
  shift
  parec -d show.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=20 >"$out" &
  local rec=$!
  sleep 0.5
  "$@" >/dev/null 2>&1 || true
  sleep 0.5
  kill "$rec"
  wait "$rec" 2>/dev/null || true
}

record "$work/path.raw" paplay -d show "$work/capture/show.wav"
record "$work/live.raw" env SDL_AUDIODRIVER=pulseaudio \
  xvfb-run -a -s "-screen 0 1280x1024x24" build/default/tavakirulo --window 960x720

# ---- DOSBox ----------------------------------------------------------------------------
mkdir -p "$work/dos/cap"
cp build/dos/TAVAKIRU.COM "$work/dos/"
sed -e "s|^mount c .*|mount c \"$work/dos\"|" -e 's|^\[dosbox\]|[dosbox]\ncaptures=cap|' \
  -e 's|^TAVAKIRU.COM$|TAVAKIRU.COM\nexit|' \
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

if [ -n "${ONSETS_KEEP:-}" ]; then
  mkdir -p "$ONSETS_KEEP"
  cp -r "$work/capture" "$work/path.raw" "$work/live.raw" ${dosbox_wav:+"$dosbox_wav"} "$ONSETS_KEEP/"
fi
sources=("path=$work/path.raw:raw" "live=$work/live.raw:raw")
if [ -n "$dosbox_wav" ]; then sources+=("dosbox=$dosbox_wav"); else echo "DOSBox made no capture" >&2; fi
"$python" bench/onsets.py "$work/capture" "${sources[@]}"
# DOSBox's mixer is not the capture's: its stretches match less closely.
if [ -n "$dosbox_wav" ]; then
  "$python" bench/onsets.py --match 0.5 "$work/capture" "dosbox(0.5)=$dosbox_wav" | tail -n 1
fi
