#!/usr/bin/env bash
# Stops the built HOPKOR and HOPQZ with SIGTERM, SIGINT, SIGHUP and SIGKILL
# at random moments on stdio, listen: and fd: lines, some with a pty as the
# sysop's terminal, and checks every run: one name of the logon file with its
# content, the documented exit code, no death by a signal the door was not
# sent (an abort), the shared descriptors still blocking, the terminal's
# settings back. The suite runs a fixed set of these; this runs many random
# ones for each program.
#
#   bench/signal_stress.sh [BUILD_DIR] [RUNS] [SEED]
#
# BUILD_DIR defaults to build, RUNS to 300; a failure prints the seed that
# repeats it (HOPGATE_SIGNAL_SEED).
set -euo pipefail
build=${1:-build}
runs=${2:-300}
seed=${3:-}
test_bin="$build/tests/test_e2e"
if [[ ! -x $test_bin ]]; then
  echo "signal_stress: $test_bin not found; build first (cmake --build $build --target test_e2e)" >&2
  exit 1
fi
export HOPGATE_SIGNAL_RUNS=$runs
if [[ -n $seed ]]; then export HOPGATE_SIGNAL_SEED=$seed; fi
start=$(date +%s.%N)
"$test_bin" --gtest_filter='HopkorSignals.*:HopqzSignals.*' --gtest_brief=1
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN { printf "signal_stress: %d runs of each program in %.1f s (%.0f ms a run)\n", n, e - s, 500 * (e - s) / n }'
