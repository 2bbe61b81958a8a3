#!/usr/bin/env bash
# Installs, builds and runs the demo: HOPKOR on a sample BBS in this terminal
# (or HOPQZ on a sample Quarry/Z BBS). Every option goes to tools/demo.
#   scripts/demo.sh                 local logon
#   scripts/demo.sh --listen 2323   a caller connects with telnet
#   scripts/demo.sh --bbs qz        HOPQZ; with --listen too on a telnet line
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
exec build/tools/demo/hopgate-demo "$@"
