#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz/<name>.cpp -> fuzz_<name>) for SECONDS
# each (default 60) under ASan and UBSan, on a copy of its seed corpus
# fuzz/corpus/<name>/ so the repository is not written; builds BUILD_DIR
# (default build-fuzz, a clang Sanitize build with -DHOPGATE_FUZZ=ON) first.
# JOBS targets run at once (default: every core). One summary line per
# target; on a crash, the end of its log and where the input that crashed it
# was kept, and the exit code is 1.
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DHOPGATE_FUZZ=ON -DHOPGATE_BENCH=OFF >/dev/null
fi
if ! grep -q '^HOPGATE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "fuzz.sh: $build is not configured with -DHOPGATE_FUZZ=ON" >&2
  exit 2
fi

root=$(pwd)
bin_dir=$(cd "$build" && pwd)/fuzz
names=()
for src in fuzz/*.cpp; do names+=("$(basename "$src" .cpp)"); done
if ! out=$(cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${names[@]/#/fuzz_}" 2>&1); then
  echo "$out" >&2
  echo "fuzz.sh: the build of the fuzz targets failed" >&2
  exit 2
fi

# Per-target options: longer inputs where a fault needs them (a subnegotiation
# past libtelnet's 16 KiB buffer, whole record files), and kit A's ANSI
# words for kit B's local interpreter.
options_for() {
  case "$1" in
    telnet | telnet_line) echo "-max_len=20000" ;;
    records) echo "-max_len=12000" ;;
    qz_ansi) echo "-dict=$root/fuzz/ansi.dict" ;;
    *) echo "" ;;
  esac
}

# One target's run; its summary goes to stdout, and its exit status says
# whether it crashed.
run_one() {
  local name=$1 work
  work=$(mktemp -d "${TMPDIR:-/tmp}/hopgate-fuzz-$name-XXXXXX")
  mkdir "$work/corpus"
  if [[ -d "fuzz/corpus/$name" ]]; then cp -r "fuzz/corpus/$name/." "$work/corpus/"; fi
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
              -artifact_prefix="$work/")
  if [[ -f "fuzz/$name.dict" ]]; then args+=(-dict="$root/fuzz/$name.dict"); fi
  local extra
  read -r -a extra <<<"$(options_for "$name")"
  args+=("${extra[@]}")
  if (cd "$work" && "$bin_dir/fuzz_$name" "${args[@]}" corpus >log 2>&1); then
    local runs rate entries
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
    entries=$(find "$work/corpus" -type f | wc -l)
    printf '%-12s ok    %10s runs %8s execs/s  corpus %s\n' "$name" "${runs:-?}" "${rate:-?}" "$entries"
    rm -rf "$work"
  else
    printf '%-12s CRASH (log and input kept in %s)\n' "$name" "$work"
    grep -E 'fuzz: |ERROR|SUMMARY|runtime error|Test unit written' "$work/log" | head -8 | sed 's/^/    /' || true
    return 1
  fi
}

# The targets run side by side, JOBS at a time (each gets its SECONDS of one
# core); the summaries are printed in the targets' order.
jobs=${JOBS:-$(nproc)}
results=$(mktemp -d "${TMPDIR:-/tmp}/hopgate-fuzz-XXXXXX")
trap 'rm -rf "$results"' EXIT
for i in "${!names[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
  (run_one "${names[$i]}" >"$results/$i" 2>&1 || touch "$results/$i.crashed") &
done
wait
status=0
for i in "${!names[@]}"; do
  cat "$results/$i"
  if [[ -e "$results/$i.crashed" ]]; then status=1; fi
done
exit $status
