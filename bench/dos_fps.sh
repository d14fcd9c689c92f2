#!/usr/bin/env bash
# The DOS build's drawing speed (a benchmark, not a test): for DOSBox's normal
# core at several fixed cycle settings, the frames that one whole show with
# the GUS draws (TAVBENCH.COM, the show as shipped with a frame count at its
# exit), against the display refreshes of a full show; then the instruction
# count of the renderer's inner loop per cell, from the disassembly.
#
#   bench/dos_fps.sh [cycles ...]      default: 10000 15000 20000 30000 50000
#   TAVAKIRULO_DOSBOX_CORE=dynamic bench/dos_fps.sh ...   the dynamic core instead
#
# The settings run side by side, each in its own headless DOSBox. DOSBox's
# emulated time follows the cycles it runs, not the host's clock, so the
# figures hold on a loaded machine as long as each DOSBox keeps pace.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=("$@")
[ ${#cycles[@]} -eq 0 ] && cycles=(10000 15000 20000 30000 50000)

cmake --preset dos >/dev/null
cmake --build --preset dos -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for c in "${cycles[@]}"; do
  dir="$work/$c"
  mkdir -p "$dir"
  cp build/dos/TAVBENCH.COM "$dir/"
  cat >"$dir/dosbox.conf" <<CONF
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=${TAVAKIRULO_DOSBOX_CORE:-normal}
cputype=386
cycles=fixed $c
[mixer]
rate=44100
[gus]
gus=true
gusbase=240
ultradir=C:\\ULTRASND
[speaker]
pcspeaker=false
[sblaster]
sbtype=none
[autoexec]
mount c "$dir"
c:
TAVBENCH.COM
exit
CONF
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
     timeout 900 dosbox -conf dosbox.conf -noconsole >dosbox.log 2>&1 || true) &
done
wait

# A full show is 1,536 ticks of 50.018 Hz; mode 13h refreshes at 70.086 Hz.
refreshes=$(awk 'BEGIN { printf "%d", 1536 / (1193182 / 23855) * 70.086 }')
echo "Frames drawn in one whole show (DOSBox ${TAVAKIRULO_DOSBOX_CORE:-normal} core; $refreshes refreshes):"
printf '%10s %8s %8s\n' cycles frames share
for c in "${cycles[@]}"; do
  frames=$(tr -d '\r\n' <"$work/$c/FRAMES.TXT" 2>/dev/null || echo 0)
  printf '%10s %8s %7s%%\n' "$c" "$frames" "$(awk -v f="$frames" -v r="$refreshes" 'BEGIN { printf "%.0f", 100 * f / r }')"
done

# The innermost loop of the frame loop: the shortest backward branch in the
# renderer's function that stores the cells. TAVAKIRULO_CELLS_PER_ITERATION
# gives the cells one pass of it draws (2: two cells per 32-bit store).
object=$(find build/dos -name 'effects_renderer.cpp.o' | head -1)
function=${TAVAKIRULO_RENDER_FUNCTION:-DrawCellsInColours}
cells=${TAVAKIRULO_CELLS_PER_ITERATION:-2}
symbol=$(llvm-nm "$object" | awk -v f="$function" '$3 ~ f { print $3; exit }')
llvm-objdump -d --no-show-raw-insn --triple=i386-unknown-linux-code16 \
  --disassemble-symbols="$symbol" "$object" |
  awk -v cells="$cells" -v name="$function" '
    function hex(text,    i, v) {
      sub(/^0x/, "", text)
      v = 0
      for (i = 1; i <= length(text); ++i) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return v
    }
    /^ +[0-9a-f]+:/ {
      address = hex(substr($1, 1, length($1) - 1))
      order[n++] = address
      if ($2 ~ /^j/ && $3 ~ /^0x/) {
        target = hex($3)
        if (target <= address && (best == "" || address - target < bestSpan)) {
          best = target; bestEnd = address; bestSpan = address - target
        }
      }
    }
    END {
      count = 0
      for (i = 0; i < n; ++i) if (order[i] >= best && order[i] <= bestEnd) ++count
      printf "Renderer inner loop (%s): %d instructions for %d cells, %.1f per cell\n",
             name, count, cells, count / cells
    }'
