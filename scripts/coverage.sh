#!/usr/bin/env bash
# Line coverage of the suite: a Coverage build (gcov instrumentation) in
# build-coverage, the suite run there, and a gcovr report of our own sources.
# Usage: scripts/coverage.sh [BUILD_DIR [ctest arguments...]]
#   e.g. scripts/coverage.sh build-coverage -LE e2e   for a quicker run
# Writes BUILD_DIR/coverage/index.html (default build-coverage) and prints
# the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-coverage}
[ $# -gt 0 ] && shift
scripts/setup.sh "$build" Coverage
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure "$@" || echo "(some tests failed; the report covers what ran)"
mkdir -p "$build/coverage"
# Headers are reached through the per-target include folders in the build
# tree (cmake/Layers.cmake); gcovr follows them back to the sources. The
# report covers the program's own folders of cmake/layers.txt.
gcovr --root . --object-directory "$build" \
      --filter "($(scripts/layer_folders.sh --code --regex))/" \
      --exclude-unreachable-branches --print-summary \
      --html-details "$build/coverage/index.html" \
      --txt "$build/coverage/summary.txt"
echo "report: $build/coverage/index.html"
