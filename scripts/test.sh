#!/usr/bin/env bash
# Installs, builds and runs the whole test suite; exits non-zero on any failure.
#   1. the packages of the build and the test tools (scripts/setup.sh)
#   2. build/ (gcc, RelWithDebInfo, warnings as errors): the whole suite
#   3. build-sanitize/ (clang, ASan + UBSan, warnings as errors, with the fuzz
#      targets): the suite less the tests that assert wall-clock or CPU
#      figures (label `timing`), then a short run of every fuzz target
#   4. build-nopie/ (the programs alone, static without PIE): the first-run
#      test (the demo's command pasted, every program's --version and
#      --help, bad options) on those programs
#   5. clang-tidy on the sources changed since the merge base with main
#      (scripts/tidy.sh, on build/'s compile database)
#   6. the format check
# The tests that assert real time or CPU run first, alone; build-nopie/ then
# builds at the lowest priority while the other tests run.
# A failed build stops it; a failed check does not stop the later ones, and
# the failures are listed at the end.
# Environment: JOBS=N builds and tests with N jobs (default: every core);
# HOPGATE_TEST_STEPS names the steps to run, of: build sanitize suite
# sanitize-suite fuzz nopie tidy format (default: all; the packages are always
# installed, and a suite step, like tidy, needs its build step), and slow:
# the tests that wait real minutes (label `slow`, left out of the suite
# step), run only when named.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
steps=" ${HOPGATE_TEST_STEPS:-build sanitize suite sanitize-suite fuzz nopie tidy format} "
start=$(date +%s)
step() { printf '\n=== %s (%s, %ds)\n' "$*" "$(date -u +%H:%M:%S)" "$(($(date +%s) - start))"; }
wanted() { [[ "$steps" == *" $1 "* ]]; }
failed=()
check() {
  local name=$1
  shift
  "$@" || failed+=("$name")
}

step "packages"
scripts/setup.sh --for test --install-only

# A build tree configured earlier keeps its other options; warnings are errors
# here for both builds, and the suite and the benchmarks are built.
if wanted build; then
  step "build"
  scripts/setup.sh build RelWithDebInfo -DHOPGATE_WERROR=ON -DHOPGATE_TESTS=ON -DHOPGATE_BENCH=ON
fi

if wanted sanitize; then
  step "sanitize build"
  CC=clang CXX=clang++ scripts/setup.sh build-sanitize Sanitize -DHOPGATE_SANITIZE_OPT="-O0 -g1" \
    -DHOPGATE_FUZZ=ON -DHOPGATE_TESTS=ON -DHOPGATE_BENCH=OFF -DHOPGATE_WERROR=ON
fi

# The suite's timing tests first, alone on a quiet machine.
if wanted suite; then
  step "suite: the timing tests"
  check "suite (timing)" ctest --test-dir build --output-on-failure -j"$jobs" -L timing -LE slow
fi

# The tests that wait real minutes, timing tests too, when asked.
if wanted slow; then
  step "slow tests"
  check "slow tests" ctest --test-dir build --output-on-failure -j"$jobs" -L slow
fi

# The link without PIE is a build option sysops may take; its programs run
# the first-run test (the step "programs linked without PIE" below). They
# build now, at the lowest priority, on the cores that the suites' tests
# leave idle while they wait on real peers: no test that asserts real time
# or CPU runs from here on.
nopie_log=$(mktemp "${TMPDIR:-/tmp}/hopgate-nopie-XXXXXX")
trap 'rm -f "$nopie_log"' EXIT
if wanted nopie; then
  nice -n 19 scripts/setup.sh build-nopie RelWithDebInfo -DHOPGATE_STATIC_PIE=OFF -DHOPGATE_TESTS=OFF \
    -DHOPGATE_BENCH=OFF -DHOPGATE_WERROR=ON >"$nopie_log" 2>&1 &
  nopie_pid=$!
fi

if wanted suite; then
  step "suite: the other tests"
  check suite ctest --test-dir build --output-on-failure -j"$jobs" -LE 'slow|timing'
fi

if wanted sanitize-suite; then
  step "sanitize suite (without the timing tests)"
  check "sanitize suite" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE timing
fi

if wanted fuzz && [ -x scripts/fuzz.sh ]; then
  step "fuzz smoke"
  check "fuzz smoke" scripts/fuzz.sh 5 build-sanitize
fi

if wanted nopie; then
  step "programs linked without PIE"
  if wait "$nopie_pid"; then
    cat "$nopie_log"
    check "no-PIE programs" bash tests/e2e/first_run.sh - - build-nopie
  else
    cat "$nopie_log"
    failed+=("no-PIE build")
  fi
fi

if wanted tidy; then
  step "clang-tidy (the changed sources)"
  check "clang-tidy" scripts/tidy.sh build
fi

# Last, so that a tree not yet formatted still shows every other result.
if wanted format; then
  step "format check"
  check "format check" scripts/format.sh --check
fi

step "done"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "PASS: scripts/test.sh"
