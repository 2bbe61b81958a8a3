#!/usr/bin/env bash
# A program busy-polling the BIOS keyboard on the real clock uses under 0.05%
# of a core and still sees a key within 2 ms: the medians of five probes of
# six seconds each, so one slow sample on a loaded machine does not decide.
# label: timing
set -euo pipefail
build=$3
shares=()
latencies=()
for _ in 1 2 3 4 5; do
  out=$("$build/bench/idle_probe" 6)
  echo "$out"
  shares+=("$(sed -E 's/.*= ([0-9.]+)% of a core.*/\1/' <<<"$out")")
  latencies+=("$(sed -E 's/.*key seen after ([0-9.]+) ms.*/\1/' <<<"$out")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
share=$(median "${shares[@]}")
latency=$(median "${latencies[@]}")
echo "median: cpu share $share% of a core, key latency $latency ms"
awk -v s="$share" -v l="$latency" 'BEGIN { exit !(s < 0.05 && l < 2.0) }' || {
  echo "FAIL: median cpu share $share% (limit 0.05%), median key latency $latency ms (limit 2 ms)"
  exit 1
}
