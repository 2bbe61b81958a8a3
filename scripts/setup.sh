#!/usr/bin/env bash
# Installs what the build needs on Debian, then configures and builds.
# Usage: scripts/setup.sh [build-dir] [build-type]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
type=${2:-RelWithDebInfo}

packages=(build-essential cmake ninja-build pkg-config
          libtelnet-dev libncurses-dev libvterm-dev libpng-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          telnet tmux asciinema socat expect hyperfine time procps
          zlib1g-dev console-setup-linux clang libclang-rt-14-dev lld gcovr clang-format clang-tidy)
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

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$build" -j"$(nproc)"
