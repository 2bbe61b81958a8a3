#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy on our sources, warnings as
# errors; headers of every folder of cmake/layers.txt are checked where a
# checked source includes them. Needs a configured BUILD_DIR (default build)
# for its compile_commands.json.
# By default only the sources changed since the merge base with main (on main
# itself: in the last commit), uncommitted changes included, and for a
# changed header one source that includes it; --all checks every source (so
# does a clone without the history to compare with).
#   scripts/tidy.sh [--all] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
if [[ "${1:-}" == --all ]]; then
  all=1
  shift
fi
build=${1:-build}
db="$build/compile_commands.json"
[[ -f "$db" ]] || { echo "tidy.sh: no $db (configure $build first)" >&2; exit 2; }
root=$(pwd)
folders=$(scripts/layer_folders.sh --regex)

# Our sources in the compile database, by their path in the repository.
sources=$(python3 -c '
import json, os, sys
root = sys.argv[2]
for e in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root + "/"): print(os.path.relpath(f, root))
' "$db" "$root" | grep -E "^($folders)/" | sort -u)

if ((all)); then
  files=$sources
else
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [[ -z "$base" || "$base" == "$(git rev-parse HEAD)" ]]; then base=$(git rev-parse HEAD~1 2>/dev/null || true); fi
  if [[ -n "$base" ]]; then
    changed=$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.cc' '*.c' '*.h' | grep -E "^($folders)/" || true)
  else
    echo "tidy.sh: no history to compare with (a shallow clone?): checking every source"
    changed=$sources
  fi
  files=$(for f in $changed; do
    if grep -qx "$f" <<<"$sources"; then
      echo "$f"
    elif [[ "$f" == *.h ]]; then
      # A header: its own source, else the first source that includes it.
      own="${f%.h}.cpp"
      if grep -qx "$own" <<<"$sources"; then echo "$own"; continue; fi
      # shellcheck disable=SC2086
      grep -lF "#include \"$f\"" $sources 2>/dev/null | head -n1 || true
    fi
  done | sort -u)
fi
if [[ -z "$files" ]]; then
  echo "tidy.sh: no changed sources to check"
  exit 0
fi

count=$(wc -l <<<"$files")
echo "tidy.sh: checking $count sources"
out=$(mktemp "${TMPDIR:-/tmp}/hopgate-tidy-XXXXXX")
# The test units' precompiled header is gcc's, which clang cannot read, and
# comes with gcc-only warning options: clang-tidy reads a copy of the
# database without them (each unit includes what it uses).
tidy_db=$(mktemp -d "${TMPDIR:-/tmp}/hopgate-tidy-db-XXXXXX")
trap 'rm -rf "$out" "$tidy_db"' EXIT
python3 -c '
import json, re, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = re.sub(r" -Winvalid-pch -include \S+/cmake_pch\.hxx| -Wno-stringop-\S+", "", e["command"])
json.dump(entries, open(sys.argv[2], "w"))
' "$db" "$tidy_db/compile_commands.json"
status=0
# shellcheck disable=SC2086
xargs -P "${JOBS:-$(nproc)}" -n 1 clang-tidy -p "$tidy_db" --quiet --warnings-as-errors='*' \
  --header-filter="/($folders)/" <<<"$files" >"$out" 2>&1 || status=$?
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' "$out" || true
if ((status != 0)); then
  echo "FAIL: clang-tidy found something (see above)"
  exit 1
fi
echo "PASS: clang-tidy on $count sources"
