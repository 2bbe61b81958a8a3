#!/usr/bin/env bash
# Prints the top-level folders of cmake/layers.txt, one a line, so lists of
# our folders (the coverage filter, clang-tidy's header filter) come from the
# table instead of being kept by hand.
#   scripts/layer_folders.sh          every folder of the table
#   scripts/layer_folders.sh --code   the program's own code: not the tests,
#                                     and not the folders that may include
#                                     everything (benchmarks, fuzz targets)
#   scripts/layer_folders.sh --regex [--code]   the same as one alternation, a|b|c
set -euo pipefail
cd "$(dirname "$0")/.."
code=0 regex=0
for arg in "$@"; do
  case "$arg" in
    --code) code=1 ;;
    --regex) regex=1 ;;
    *) echo "usage: scripts/layer_folders.sh [--code] [--regex]" >&2; exit 64 ;;
  esac
done
folders=$(awk -v code="$code" '
  match($0, /^[a-z0-9_\/]+:/) {
    row = substr($0, 1, RLENGTH - 1)
    allowed = " " substr($0, RLENGTH + 1) " "
    if (code && (row ~ /^tests(\/|$)/ || allowed ~ / \* /)) next
    sub(/\/.*/, "", row)
    if (!(row in seen)) { seen[row] = 1; print row }
  }
' cmake/layers.txt)
if ((regex)); then paste -sd'|' <<<"$folders"; else echo "$folders"; fi
