#!/usr/bin/env bash
# Installs what the build needs on Debian (apt-get), then configures and builds.
# Usage: scripts/setup.sh [--for demo|test] [--install-only] [BUILD_DIR [BUILD_TYPE [CMAKE_ARGS...]]]
#   --for demo       only what the programs need to build and run (and telnet)
#   --for test       that and the test tools (the default)
#   --install-only   install, configure and build nothing
#   BUILD_DIR        default build; BUILD_TYPE default RelWithDebInfo
#   CMAKE_ARGS       passed to cmake's configure, e.g. -DHOPGATE_BENCH=OFF
# Environment: JOBS=N builds with N jobs (default: every core); TARGETS="a b"
# builds only those targets (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '3,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 64
}
want=test
install_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --for)
      [ $# -ge 2 ] || usage
      want=$2
      shift 2
      ;;
    --install-only)
      install_only=1
      shift
      ;;
    --help | -h) usage ;;
    --*) usage ;;
    *) break ;;
  esac
done
case "$want" in demo | test) ;; *) usage ;; esac
build=${1:-build}
type=${2:-RelWithDebInfo}
shift $(($# < 2 ? $# : 2))
jobs=${JOBS:-$(nproc)}
case "$jobs" in '' | *[!0-9]* | 0) echo "setup.sh: JOBS wants a positive number, got \"$jobs\"" >&2; exit 64 ;; esac

# What the programs need to build and run, and telnet for the demo's caller.
packages=(build-essential cmake ninja-build pkg-config
          libtelnet-dev libncurses-dev libpng-dev zlib1g-dev nlohmann-json3-dev libcli11-dev lld telnet)
if [ "$want" = test ]; then
  # The suite, the benchmarks, the sanitizer and fuzz builds, coverage and the
  # format check; man-db renders the manual pages (tests/e2e/install.sh).
  packages+=(libvterm-dev libgtest-dev libgmock-dev libbenchmark-dev
             tmux asciinema socat expect hyperfine time procps console-setup-linux
             clang libclang-rt-14-dev gcovr clang-format clang-tidy man-db)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
[ "$install_only" -eq 0 ] || exit 0

echo "Configuring $build ($type)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
read -r -a targets <<<"${TARGETS:-}"
echo "Building ${TARGETS:-everything} in $build with $jobs jobs"
cmake --build "$build" -j"$jobs" ${targets[@]+--target "${targets[@]}"}
