#!/usr/bin/env bash
# Plays the capture tool's web video in Debian's Chromium, headless: checks
# that it loads and plays, that its duration is the show's (from the
# timeline) and that its first picture is the first frame's (mean colour
# within 3 levels of frames/000000.png).
# Usage: scripts/check_web_video.sh [CAPTURE_ARGUMENTS...]   (default: a short show)
set -euo pipefail
cd "$(dirname "$0")/.."

capture=build/default/tools/capture/tavakirulo-capture
[ -x "$capture" ] || { echo "check_web_video.sh: build the default preset first" >&2; exit 2; }
command -v chromium >/dev/null || { echo "check_web_video.sh: no chromium" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--key-at-tick 0)
"$capture" --out "$work" --frames --video "${args[@]}"

cat >"$work/check.html" <<'HTML'
<!doctype html><html><body><pre id="out">pending</pre>
<video id="v" src="show.mp4" muted playsinline preload="auto"></video>
<canvas id="c" width="1440" height="1080"></canvas>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
v.addEventListener('error', () => { out.textContent = 'error ' + (v.error && v.error.code); });
v.addEventListener('loadeddata', async () => {
  const c = document.getElementById('c').getContext('2d');
  c.drawImage(v, 0, 0, 1440, 1080);
  const d = c.getImageData(0, 0, 1440, 1080).data;
  const sum = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) { sum[0] += d[i]; sum[1] += d[i + 1]; sum[2] += d[i + 2]; }
  const first = 'size ' + v.videoWidth + 'x' + v.videoHeight + ' duration ' + v.duration +
      ' mean ' + sum.map((s) => (s / (d.length / 4)).toFixed(2)).join(' ');
  try { await v.play(); } catch (e) { out.textContent = first + ' play_error'; return; }
  const from = v.currentTime;
  setTimeout(() => { out.textContent = first + ' played ' + (v.currentTime > from ? 1 : 0); }, 1500);
});
</script></body></html>
HTML

result=$(timeout 120 chromium --headless=new --no-sandbox --disable-gpu \
  --autoplay-policy=no-user-gesture-required --allow-file-access-from-files \
  --virtual-time-budget=10000 --dump-dom "file://$work/check.html" 2>/dev/null |
  sed -n 's/.*<pre id="out">\([^<]*\).*/\1/p')
echo "chromium: $result"

frames=$(grep -c '^frame,' "$work/timeline.csv")
expected=$(python3 -c "print($frames * 1796 / 125875)")
reference=$(ffmpeg -v error -i "$work/frames/000000.png" -f rawvideo -pix_fmt rgb24 - |
  python3 -c "
import sys
d = sys.stdin.buffer.read()
n = len(d) // 3
print(' '.join('%.2f' % (sum(d[c::3]) / n) for c in range(3)))")
python3 - "$result" "$expected" "$reference" <<'PY'
import sys
result, expected, reference = sys.argv[1], float(sys.argv[2]), [float(x) for x in sys.argv[3].split()]
words = result.split()
ok = True
def check(what, good):
    global ok
    print(('ok   ' if good else 'FAIL ') + what)
    ok = ok and good
check('loads: ' + result, words[:1] == ['size'])
if words[:1] == ['size']:
    fields = dict(zip(words[::2], words[1::2]))
    check('1440x1080', fields.get('size') == '1440x1080')
    duration = float(fields['duration'])
    check('duration %.3f s, the show %.3f s' % (duration, expected), abs(duration - expected) < 0.05)
    mean = [float(x) for x in words[words.index('mean') + 1:words.index('mean') + 4]]
    check('first picture mean %s, frame 000000 %s' % (mean, reference),
          all(abs(a - b) < 3 for a, b in zip(mean, reference)))
    check('plays', fields.get('played') == '1')
sys.exit(0 if ok else 1)
PY
