#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the style in .clang-format.
# Usage: scripts/format.sh [--check] [FILE...]
#   --check  change nothing; list the files that would change and exit
#            non-zero if any would
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/setup.sh installs it)"; exit 1; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
if [ "$check" -eq 0 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "FAIL: ${#unformatted[@]} of ${#files[@]} files are not formatted (scripts/format.sh formats them)"
  exit 1
fi
echo "PASS: ${#files[@]} files formatted"
