#!/usr/bin/env bash
# Draws the program's icon from a frame of the show: the picture tool's frame
# of the angle wave effect (fixed seed), its middle 200 x 200 pixels scaled
# to each icon size. The PNGs in packaging/icons/ are this script's output,
# committed so that the build needs no image tools:
#
#   packaging/make_icons.sh build/default
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR (a host build with effect_pictures)}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/effect_pictures/effect_pictures" --out "$work" >/dev/null
frame="$work/2_angle_wave.png"
[ -f "$frame" ] || { echo "$0: no $frame" >&2; exit 1; }
for size in 16 32 48 64 128 256; do
  convert "$frame" -gravity center -crop 200x200+0+0 +repage \
    -filter Lanczos -resize "${size}x${size}" -strip -define png:color-type=2 \
    "$here/icons/tavakirulo-$size.png"
done
echo "icons written to $here/icons"
