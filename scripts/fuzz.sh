#!/usr/bin/env bash
# Builds the fuzz preset and runs the module fuzzer for SECONDS (default 600),
# starting from the named seeds and the saved inputs in fuzz/regressions/,
# with the dictionary fuzz/module.dict, in WORKERS processes (default 1).
# Exits non-zero on any finding; libFuzzer leaves the input that caused it in
# build/fuzz/artifacts/ (crash-*, leak-*, timeout-*, oom-*).
# Usage: scripts/fuzz.sh [SECONDS] [WORKERS] [RUNS]
#   RUNS: stop after this many executions in all instead (the time still
#   bounds the run).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
workers=${2:-1}
runs=${3:--1}
build=build/fuzz
corpus=$build/corpus
artifacts=$build/artifacts

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_module write_module_seeds

rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/fuzz/write_module_seeds" "$corpus"
# The saved inputs are module images; the fuzzer's inputs start with the byte
# that says how to play (fuzz/module_harness.h).
for f in fuzz/regressions/*; do
  case "$f" in *.md | *.txt) continue ;; esac
  if [ -f "$f" ]; then
    { printf '\x0b'; cat "$f"; } >"$corpus/regression_$(basename "$f")"
  fi
done

# The harness reads no byte past the first 1 + fuzz::kFuzzImageReach of an
# input (fuzz/module_harness.h): longer inputs, the seeds included, are cut
# there, so that no mutation is spent on bytes that no run reads.
max_len=3390

status=0
# One input takes at most a few milliseconds (128 rows, 128 output frames
# apart); ten seconds without an answer is a hang.
log=$build/fuzz.log
rm -f "$build"/fuzz-*.log "$log"
if [ "$workers" -gt 1 ]; then
  # libFuzzer's workers share the corpus; each runs jobs of RUNS / WORKERS.
  per_job=-1
  if [ "$runs" -gt 0 ]; then per_job=$(((runs + workers - 1) / workers)); fi
  (cd "$build" && "./fuzz/fuzz_module" -max_len="$max_len" -max_total_time="$seconds" -timeout=10 \
    -dict="$OLDPWD/fuzz/module.dict" -print_final_stats=1 -artifact_prefix="$OLDPWD/$artifacts/" \
    -runs="$per_job" -workers="$workers" -jobs="$workers" "$OLDPWD/$corpus") || status=$?
  cat "$build"/fuzz-*.log >"$log" 2>/dev/null || true
else
  "$build/fuzz/fuzz_module" -max_len="$max_len" -max_total_time="$seconds" -timeout=10 \
    -dict=fuzz/module.dict -print_final_stats=1 -artifact_prefix="$artifacts/" -runs="$runs" \
    "$corpus" 2>&1 | tee "$log" || status=$?
fi
# The figures: executions and their rate, per process.
grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | sort | uniq -c || true

if [ -n "$(ls -A "$artifacts")" ]; then
  echo "fuzz.sh: findings in $artifacts:" >&2
  ls -l "$artifacts" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer ended with status $status" >&2
  exit "$status"
fi
executed=$(awk '/^stat::number_of_executed_units/ { n += $2 } END { print n + 0 }' "$log")
echo "fuzz.sh: no findings in $executed executions"
