#!/usr/bin/env bash
# Runs the whole-process probes against the built HOPKOR and HOPQZ and prints
# their figures beside the floor's (the least C program doing the same work,
# measured in the same run) with the ratio and the goal. Builds nothing.
#   bench/proc/perf_table.sh [BUILD_DIR] [RUNS]     (default build, 30)
# Environment: PROBES (the probes and floors; default BUILD_DIR/bench/proc,
# so another build's programs can be measured with this build's probes),
# NODES (255), WAIT_S (10, the many-nodes CPU window), IDLE_S (10, the one
# waiting node's CPU window), DESIGN (4).
set -euo pipefail
build=${1:-build}
runs=${2:-30}
probes=${PROBES:-$build/bench/proc}
nodes=${NODES:-255}
wait_s=${WAIT_S:-10}
idle_s=${IDLE_S:-10}
design=${DESIGN:-4}
demo=$build/tools/demo/hopgate-demo
for f in "$probes/door_probe" "$probes/nodes_probe" "$build/apps/hopkor/hopkor" "$build/apps/hopqz/hopqz" "$demo"; do
  [[ -x $f ]] || {
    echo "perf_table: $f is missing; build it first" >&2
    exit 1
  }
done

out=$(mktemp -d -t hopgate-perf-XXXXXX)
trap 'rm -rf "$out"' EXIT

common() { echo --program "$1" --door "$build/apps/$1/$1" --demo "$demo" --floors "$probes" --design "$design"; }
for p in hopkor hopqz; do
  echo "perf_table: $p, $runs runs against the floor..." >&2
  # shellcheck disable=SC2046
  "$probes/door_probe" $(common $p) --runs "$runs" >"$out/door.$p"
done
for p in hopkor hopqz; do
  echo "perf_table: $p, $nodes waiting nodes..." >&2
  # shellcheck disable=SC2046
  "$probes/nodes_probe" $(common $p) --nodes "$nodes" --wait-s "$wait_s" >"$out/nodes.$p"
done
echo "perf_table: the floor, $nodes waiting nodes..." >&2
# shellcheck disable=SC2046
"$probes/nodes_probe" $(common hopkor) --nodes "$nodes" --wait-s "$wait_s" --floor >"$out/nodes.floor"
echo "perf_table: one waiting node of each, ${idle_s} s..." >&2
for p in hopkor hopqz; do
  # shellcheck disable=SC2046
  "$probes/nodes_probe" $(common $p) --nodes 1 --wait-s "$idle_s" >"$out/idle.$p" &
done
wait
bench=$build/bench/door_write_bench
if [[ -x $bench ]]; then
  echo "perf_table: $bench..." >&2
  # Not the paced runs: their counter of their own stops the CSV reporter.
  "$bench" --benchmark_filter='DoorWrite(Raw)?/' --benchmark_format=csv --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true \
    >"$out/write.csv" 2>/dev/null || rm -f "$out/write.csv"
fi

# field FILE FIGURE PROGRAM COLUMN: min 3, median 4, max 5 (a single value: 3)
field() { awk -v f="$2" -v p="$3" -v c="$4" '$1 == f && $2 == p { print $c; exit }' "$1"; }
# spread FILE FIGURE PROGRAM: "median (min-max)"
spread() {
  awk -v f="$2" -v p="$3" '$1 == f && $2 == p { printf "%.2f (%.2f-%.2f)", $4, $3, $5; exit }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }'; }
# ok VALUE OP LIMIT
ok() {
  awk -v v="$1" -v op="$2" -v l="$3" \
    'BEGIN { if (op == "-") { print "-"; exit } r = op == "<=" ? v <= l : op == "<" ? v < l : v >= l; print r ? "ok" : "not" }'
}
num() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }
row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }

# A ratio row of door_probe: FIGURE TITLE GOAL_RATIO
ratio_row() {
  local k=$out/door.hopkor q=$out/door.hopqz fk fq rk rq
  fk=$(field "$k" "$1" floor 4)
  fq=$(field "$q" "$1" floor 4)
  rk=$(awk -v a="$(field "$k" "$1" hopkor 4)" -v b="$fk" 'BEGIN { print a / b }')
  rq=$(awk -v a="$(field "$q" "$1" hopqz 4)" -v b="$fq" 'BEGIN { print a / b }')
  row "$2" "$(spread "$k" "$1" hopkor)" "$(spread "$q" "$1" hopqz)" "$(num "$fk") / $(num "$fq")" \
    "$(num "$rk" 1)x / $(num "$rq" 1)x" "<= $3x" "$(ok "$rk" "<=" "$3") / $(ok "$rq" "<=" "$3")"
}

# An absolute row: TITLE FILE_K FILE_Q FILE_FLOOR FIGURE COLUMN SCALE DIGITS OP LIMIT GOAL_TEXT
absolute_row() {
  local vk vq vf
  vk=$(awk -v v="$(field "$2" "$5" hopkor "$6")" -v s="$7" 'BEGIN { print v * s }')
  vq=$(awk -v v="$(field "$3" "$5" hopqz "$6")" -v s="$7" 'BEGIN { print v * s }')
  vf=$(awk -v v="$(field "$4" "$5" floor "$6")" -v s="$7" 'BEGIN { print v * s }')
  row "$1" "$(num "$vk" "$8")" "$(num "$vq" "$8")" "$(num "$vf" "$8")" "$(ratio "$vk" "$vf") / $(ratio "$vq" "$vf")" \
    "${11}" "$(ok "$vk" "$9" "${10}") / $(ok "$vq" "$9" "${10}")"
}

# door_write_bench's median MB/s of one benchmark, or "-": BENCH_median, or
# with arguments its run on the TCP caller (local:0)
mbps() {
  [[ -f $out/write.csv ]] || {
    echo -
    return
  }
  awk -F, -v b="$1" '
    NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "bytes_per_second") c = i; next }
    {
      name = $1; gsub(/"/, "", name)
      if (name !~ /_median$/ || !c) next
      if (name == b "_median" || (index(name, b "/") == 1 && (name !~ /local:/ || name ~ /local:0/))) {
        printf "%.1f", $c / 1e6; found = 1; exit
      }
    }
    END { if (!found) printf "-" }' "$out/write.csv"
}

echo
echo "Whole-process figures: median (min-max) of $runs runs, interleaved with the floor; design $design;"
echo "the caller on an inherited loopback TCP socket; floor / ratio / ok for the HOPKOR run / the HOPQZ run."
echo
row figure hopkor hopqz floor ratio goal ok/not
row --- --- --- --- --- --- ---
ratio_row restore 'restore run "B", fork to exit (ms)' 1.6
ratio_row prompt_sent 'prompt fully sent, from the fork (ms)' 1.5
ratio_row key_to_exit "caller's key to exit (ms)" 1.5
f=$out/door
absolute_row 'peak RSS of a prompt run, wait4 (MiB)' "$f".hopkor "$f".hopqz "$f".hopkor peak_rss 4 "$(awk 'BEGIN { print 1 / 1024 }')" \
  2 '<=' 2 '<= 2 MiB'
vk=$(field "$f".hopkor pss hopkor 4) vq=$(field "$f".hopqz pss hopqz 4) vf=$(field "$f".hopkor pss floor 4)
row 'Pss of one waiting node alone (KiB)' "$(num "$vk" 0)" "$(num "$vq" 0)" "$(num "$vf" 0)" \
  "$(ratio "$vk" "$vf") / $(ratio "$vq" "$vf")" - -
n=$out/nodes
absolute_row "private memory per waiting node, median of $nodes (KiB)" "$n".hopkor "$n".hopqz "$n".floor private_node 4 1 0 \
  '<=' 512 '<= 512 KiB'
absolute_row "$nodes waiting nodes: CPU of all over ${wait_s} s (% of a core)" "$n".hopkor "$n".hopqz "$n".floor cpu_all 3 1 3 \
  '<' 1 '< 1%'
absolute_row "$nodes waiting nodes: private memory in all (MiB)" "$n".hopkor "$n".hopqz "$n".floor private_all 3 1 1 \
  '<' 128 '< 128 MiB'
# The answers while the others wait: "median / max", judged on the max.
answer_row() {
  local k q f
  k=$(field "$n".hopkor "$1" hopkor 5) q=$(field "$n".hopqz "$1" hopqz 5) f=$(field "$n".floor "$1" floor 5)
  row "$2" "$(num "$(field "$n".hopkor "$1" hopkor 4)") / $(num "$k")" \
    "$(num "$(field "$n".hopqz "$1" hopqz 4)") / $(num "$q")" "$(num "$(field "$n".floor "$1" floor 4)") / $(num "$f")" \
    - "$3" "$(ok "$k" "$4" "$5") / $(ok "$q" "$4" "$5")"
}
answer_row answer_first "$nodes waiting nodes: key to first byte back, median / max (ms)" '< 5 ms each' '<' 5
answer_row answer_exit "$nodes waiting nodes: key to exit, median / max (ms)" - - -
vk=$(field "$out"/idle.hopkor cpu_all hopkor 3) vq=$(field "$out"/idle.hopqz cpu_all hopqz 3)
row "idle CPU of one waiting node over ${idle_s} s (% of a core)" "$(num "$vk" 4)" "$(num "$vq" 4)" \
  "$(num "$(field "$n".floor cpu_node_max floor 3)" 4)" - '<= 0.01%' "$(ok "$vk" '<=' 0.01) / $(ok "$vq" '<=' 0.01)"
if [[ -f $out/write.csv ]]; then
  for kind in DoorWrite:60 DoorWriteRaw:120; do
    name=${kind%:*} goal=${kind#*:}
    vk=$(mbps "BM_KitA_$name") vq=$(mbps "BM_KitB_$name")
    okk=- okq=-
    [[ $vk != - ]] && okk=$(ok "$vk" '>=' "$goal")
    [[ $vq != - ]] && okq=$(ok "$vq" '>=' "$goal")
    row "10 MiB through $name to a TCP caller, local screen on (MB/s)" "$vk" "$vq" - - ">= $goal MB/s" "$okk / $okq"
  done
else
  row '10 MiB through DoorWrite / DoorWriteRaw (MB/s)' - - - - '>= 60 / >= 120' "skipped: no $bench"
fi
