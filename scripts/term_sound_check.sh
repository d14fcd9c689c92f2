#!/usr/bin/env bash
# Checks that tavakirulo-term keeps the music on time while it draws into a
# terminal: a private PulseAudio server with a null sink takes the show's
# sound, parec records the sink, and the recording is set against the
# capture tool's WAV of the same show (same seed) along the whole show by
# scripts/sound_alignment.py. Offsets of 0 at every checkpoint mean the
# emulated PC ran on the host's clock for the whole show while every refresh
# went to the terminal (a tmux session of COLUMNSxROWS). Also prints the
# program's --stats line and its CPU use.
# Usage: scripts/term_sound_check.sh [COLUMNSxROWS] [SEED]   (default 160x50, 5)
set -euo pipefail
size=${1:-160x50}
seed=${2:-5}
if [[ ! $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "usage: $0 [COLUMNSxROWS] [SEED]" >&2
  exit 2
fi
columns=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
build="$(cd "$(dirname "$0")/.." && pwd)/build/default"
work=$(mktemp -d)
socket="tavakirulo-term-sound-$$"
pulse= recorder=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [[ -n $recorder ]] && kill "$recorder" 2>/dev/null || true
  if [[ -n $pulse ]]; then
    kill "$pulse" 2>/dev/null || true
    wait "$pulse" 2>/dev/null || true
  fi
  if [[ -n ${KEEP:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
"$build/tools/capture/tavakirulo-capture" --out "$work/capture" --seed "$seed" --wav >/dev/null
XDG_RUNTIME_DIR="$work" HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disable-shm=yes -L "module-null-sink sink_name=show" \
  -L "module-native-protocol-unix socket=$work/sock auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pulse=$!
export PULSE_SERVER="unix:$work/sock"
ready=
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && ready=1 && break
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "the PulseAudio server did not start:" >&2
  cat "$work/pulse.log" >&2
  exit 1
fi
parec -d show.monitor --file-format=wav --rate=44100 --channels=2 --format=s16le "$work/rec.wav" &
recorder=$!
sleep 0.5
tmux -L "$socket" -f /dev/null new-session -d -x "$columns" -y "$rows" -s sound \
  "cd $work && PULSE_SERVER=$PULSE_SERVER COLORTERM=truecolor /usr/bin/time -f '%e %U %S' -o time $build/tavakirulo-term --seed $seed --stats 2>err; echo \$? >rc; sleep 600"
until [[ -s $work/rc ]]; do sleep 0.2; done
sleep 0.5
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=
cat "$work/err"
read -r wall user system <"$work/time"
awk -v w="$wall" -v u="$user" -v y="$system" \
  'BEGIN { printf "wall %.2f s, CPU %.1f %% of a core\n", w, 100 * (u + y) / w }'
"$(dirname "$0")/sound_alignment.py" "$work/capture/show.wav" "$work/rec.wav"
