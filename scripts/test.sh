#!/usr/bin/env bash
# Installs, builds and runs the whole test suite; exits non-zero on any failure.
#   1. build/ (gcc, RelWithDebInfo, warnings as errors): the whole suite
#   2. build-sanitize/ (clang, ASan + UBSan, warnings as errors, with the fuzz
#      targets): the suite less the tests that assert wall-clock or CPU
#      figures (label `timing`), then a short run of every fuzz target
#   3. the format check
# A failed build stops it; a failed check does not stop the later ones, and
# the failures are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$(date +%s)
step() { printf '\n=== %s (%s, %ds)\n' "$*" "$(date -u +%H:%M:%S)" "$(($(date +%s) - start))"; }
failed=()
check() {
  local name=$1
  shift
  "$@" || failed+=("$name")
}

# A build dir configured earlier keeps its options; -Werror is turned on here
# for both builds.
export HOPGATE_WERROR=ON
step "build"
if command -v cmake >/dev/null && command -v ninja >/dev/null; then
  cmake -S . -B build -G Ninja -DHOPGATE_WERROR=ON >/dev/null
fi
scripts/setup.sh build

step "sanitize build"
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DHOPGATE_SANITIZE_OPT="-O0 -g1" -DHOPGATE_FUZZ=ON -DHOPGATE_BENCH=OFF -DHOPGATE_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"

step "suite"
check suite ctest --test-dir build --output-on-failure -j"$jobs"

step "sanitize suite (without the timing tests)"
check "sanitize suite" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE timing

if [ -x scripts/fuzz.sh ]; then
  step "fuzz smoke"
  check "fuzz smoke" scripts/fuzz.sh 5 build-sanitize
fi

# Last, so that a tree not yet formatted still shows every other result.
step "format check"
check "format check" scripts/format.sh --check

step "done"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "PASS: scripts/test.sh"
