#!/usr/bin/env bash
# Runs the live show once on a virtual X display and prints its wall time and
# the CPU time it used (user + system), to check that it stays light.
# Usage: scripts/live_cpu.sh [path/to/tavakirulo]
set -euo pipefail
program=${1:-"$(dirname "$0")/../build/default/tavakirulo"}
export TIMEFORMAT='wall %R s, user %U s, system %S s'
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "time '$program' >/dev/null"
