#!/usr/bin/env bash
# Builds the fuzz preset and runs the module fuzzer for SECONDS (default 600),
# starting from the named seeds and the saved findings in fuzz/regressions/.
# Exits non-zero on any finding; libFuzzer leaves the input that caused it in
# build/fuzz/artifacts/ (crash-*, leak-*, timeout-*, oom-*).
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
build=build/fuzz
corpus=$build/corpus
artifacts=$build/artifacts

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_module write_module_seeds

rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/fuzz/write_module_seeds" "$corpus"
for f in fuzz/regressions/*; do
  if [ -f "$f" ] && [ "${f##*.}" != md ]; then cp "$f" "$corpus/regression_$(basename "$f")"; fi
done

status=0
# One input takes at most a few seconds (the largest sample upload); a minute
# without an answer is a hang.
"$build/fuzz/fuzz_module" -max_len=70000 -max_total_time="$seconds" -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" || status=$?

if [ -n "$(ls -A "$artifacts")" ]; then
  echo "fuzz.sh: findings in $artifacts:" >&2
  ls -l "$artifacts" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer ended with status $status" >&2
  exit "$status"
fi
echo "fuzz.sh: no findings in $seconds s"
