#!/usr/bin/env bash
# Checks that each hot text list names only functions its program has:
#   scripts/check_hot_text.sh [--prune] PROGRAM LIST [PROGRAM LIST...]
# A name the program lacks went stale (the function was renamed, removed or
# is now inlined); the function that took its place lands among the rest of
# the text. --prune removes such names from the list; scripts/hot_text.py
# writes the lists anew.
set -euo pipefail
prune=0
if [ "${1:-}" = --prune ]; then
  prune=1
  shift
fi
if [ $# -eq 0 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "usage: $0 [--prune] PROGRAM LIST [PROGRAM LIST...]" >&2
  exit 64
fi
status=0
while [ $# -gt 0 ]; do
  program=$1 list=$2
  shift 2
  missing=$(comm -23 <(sort -u "$list") <(nm --defined-only "$program" | awk '{print $NF}' | sort -u))
  if [ -z "$missing" ]; then
    echo "$list: all $(wc -l <"$list") names are in $program"
  elif [ $prune -eq 1 ]; then
    grep -vxF -f <(printf '%s\n' "$missing") "$list" >"$list.new" || true
    mv "$list.new" "$list"
    echo "$list: removed $(wc -l <<<"$missing") names $program does not have"
  else
    echo "FAIL: $list names $(wc -l <<<"$missing") functions $program does not have:"
    sed 's/^/  /' <<<"$missing"
    echo "(scripts/check_hot_text.sh --prune $program $list removes them)"
    status=1
  fi
done
exit $status
