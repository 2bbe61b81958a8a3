#!/usr/bin/env bash
# Installs, builds and runs the demo: HOPKOR on a sample BBS in this terminal.
#   scripts/demo.sh                 local logon
#   scripts/demo.sh --listen 2323   a caller connects with telnet
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
exec build/tools/demo/hopgate-demo "$@"
