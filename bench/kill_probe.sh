#!/usr/bin/env bash
# Stops HOPKOR and HOPQZ with SIGKILL, SIGTERM, SIGINT and SIGHUP at random
# moments on each path (y, n, restore, hang-up) and checks every run: the
# logon file under one of its two names, every record old or new byte for
# byte, the exit code, no SIGABRT (bench/proc/kill_probe.cpp). With
# --bindfs the runs go onto a FUSE mount made with bindfs, a file system
# without no-replace renames, as NFS is.
#
#   bench/kill_probe.sh [BUILD_DIR] [RUNS] [--bindfs] [kill_probe options]
#
# BUILD_DIR defaults to build, RUNS (per program, path and signal) to 100.
set -euo pipefail
build=${1:-build}
runs=${2:-100}
shift $(($# < 2 ? $# : 2))
bindfs=0
if [[ ${1:-} == --bindfs ]]; then
  bindfs=1
  shift
fi
probe="$build/bench/proc/kill_probe"
if [[ ! -x $probe ]]; then
  echo "kill_probe: $probe not found; build first (cmake --build $build --target kill_probe hopkor hopqz)" >&2
  exit 1
fi
if ((bindfs)); then
  command -v bindfs >/dev/null || {
    echo "kill_probe: bindfs is not installed (apt-get install bindfs)" >&2
    exit 1
  }
  base=$(mktemp -d "${TMPDIR:-/tmp}/hopgate-kill-fuse-XXXXXX")
  mkdir "$base/under" "$base/mount"
  trap 'fusermount -u "$base/mount" 2>/dev/null || umount "$base/mount" 2>/dev/null || true; rm -rf "$base"' EXIT
  bindfs "$base/under" "$base/mount"
  export TMPDIR="$base/mount"
  echo "kill_probe: on $(findmnt -no FSTYPE "$base/mount") at $base/mount"
fi
status=0
for program in hopkor hopqz; do
  start=$(date +%s.%N)
  "$probe" --program $program --door "$build/apps/$program/$program" --demo "$build/tools/demo/hopgate-demo" \
    --floors "$build/bench/proc" --runs "$runs" "$@" || status=1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "kill_probe: %.1f s\n", e - s }'
done
exit $status
