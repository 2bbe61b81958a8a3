#!/usr/bin/env bash
# Installs what the demo needs, builds the programs it runs and runs it:
# HOPKOR on a sample BBS in this terminal (or HOPQZ on a sample Quarry/Z
# BBS). Every option goes to tools/demo; JOBS=N builds with N jobs.
#   scripts/demo.sh                 local logon
#   scripts/demo.sh --listen 2323   a caller connects with telnet
#   scripts/demo.sh --bbs qz        HOPQZ; with --listen too on a telnet line
set -euo pipefail
cd "$(dirname "$0")/.."
# A build tree configured before keeps its settings; a new one leaves out the
# suite and the benchmarks, which the demo does not run.
args=()
[ -f build/CMakeCache.txt ] || args=(-DHOPGATE_TESTS=OFF -DHOPGATE_BENCH=OFF)
TARGETS=hopgate-demo scripts/setup.sh --for demo build RelWithDebInfo ${args[@]+"${args[@]}"}
echo
exec build/tools/demo/hopgate-demo "$@"
