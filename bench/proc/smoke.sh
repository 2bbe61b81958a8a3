#!/usr/bin/env bash
# Runs each whole-process probe briefly against both programs and checks that
# it completes with every run done; no figure is asserted.
#   smoke.sh PROBE_DIR HOPKOR HOPQZ DEMO
set -euo pipefail
probes=$1 hopkor=$2 hopqz=$3 demo=$4
for program in hopkor hopqz; do
  door=$hopkor
  [[ $program == hopqz ]] && door=$hopqz
  common=(--program "$program" --door "$door" --demo "$demo" --floors "$probes")
  out=$("$probes/door_probe" "${common[@]}" --runs 2 --settle-ms 20)
  grep -q '^failed 0, prompt bytes differing from the capture 0$' <<<"$out" || {
    echo "door_probe $program: $out" >&2
    exit 1
  }
  for floor in "" --floor; do
    out=$("$probes/nodes_probe" "${common[@]}" --nodes 3 --wait-s 0.2 $floor)
    grep -q '^failed 0$' <<<"$out" || {
      echo "nodes_probe $program $floor: $out" >&2
      exit 1
    }
  done
done
echo "probes completed"
