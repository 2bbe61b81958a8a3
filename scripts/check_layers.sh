#!/usr/bin/env bash
# Checks every #include of the sources against the layers in cmake/layers.txt:
# a file may include from its own folder and from the folders its row names.
# Prints each include across a forbidden arrow and exits non-zero if any.
# Usage: scripts/check_layers.sh [source-root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files, less those deleted in the work tree, and new files in the
  # folders of the table (not a build tree of another name).
  folders=$(sed -nE 's|^([a-z0-9_]+)[a-z0-9_/]*:.*|\1|p' cmake/layers.txt | sort -u | paste -sd'|')
  files=$({ git ls-files --cached -- '*.cpp' '*.h' '*.cc' '*.hpp'
            git ls-files --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp' | grep -E "^($folders)/" || true
          } | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  files=$(find . \( -name 'build*' -prune \) -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
fi
[ -n "$files" ] || { echo "FAIL: no sources found under $root"; exit 1; }

# shellcheck disable=SC2086
awk '
  # The row a path belongs to: the longest row that is a prefix of it.
  function row_of(path,   r, best) {
    best = ""
    for (r in allowed)
      if (index(path, r "/") == 1 && length(r) > length(best)) best = r
    return best
  }
  FNR == NR {
    if (match($0, /^[a-z0-9_\/]+:/)) {
      name = substr($0, 1, RLENGTH - 1)
      allowed[name] = " " name " " substr($0, RLENGTH + 1) " "
    }
    next
  }
  FNR == 1 {
    from = row_of(FILENAME)
    if (from == "") { print FILENAME ": its folder has no row in cmake/layers.txt"; bad = 1; nextfile }
    if (allowed[from] ~ / \* /) nextfile
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    path = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", path)
    sub(/[">].*$/, "", path)
    to = row_of(path)
    if (to != "" && index(allowed[from], " " to " ") == 0) {
      print FILENAME ":" FNR ": includes " path ", but " from " may not include from " to
      bad = 1
    }
  }
  END {
    if (bad) { print "FAIL: includes across a forbidden arrow (see cmake/layers.txt)"; exit 1 }
    print "PASS: every include follows the layers"
  }
' cmake/layers.txt $files
