#!/usr/bin/env bash
# A program busy-polling the BIOS keyboard on the real clock for 30 seconds
# uses under 0.05% of a core and still sees a key within 2 ms.
set -euo pipefail
build=$3
out=$("$build/bench/idle_probe" 30)
echo "$out"
share=$(sed -E 's/.*= ([0-9.]+)% of a core.*/\1/' <<<"$out")
latency=$(sed -E 's/.*key seen after ([0-9.]+) ms.*/\1/' <<<"$out")
awk -v s="$share" -v l="$latency" 'BEGIN { exit !(s < 0.05 && l < 2.0) }' || {
  echo "FAIL: cpu share $share% (limit 0.05%), key latency $latency ms (limit 2 ms)"
  exit 1
}
