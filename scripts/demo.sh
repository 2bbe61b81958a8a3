#!/usr/bin/env bash
# Installs, builds and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
exec build/apps/hopkor/hopkor "$@"
