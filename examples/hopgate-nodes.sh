#!/usr/bin/env bash
# A small multi-node launcher: NODES telnet ports from BASE_PORT on, each
# served by its own HOPKOR node, started anew for every caller. Each node
# runs headless with its own console socket (hopgate-attach
# /run/hopgate/nodeN.sock shows its screen) and all of them log to one
# shared file, one whole line per write.
#
#   hopgate-nodes.sh [NODES [BASE_PORT]]      (defaults: 4 nodes, port 2323)
#
# Environment: BBS_DIR (the BBS's directory, default /srv/bbs), LOGON
# (per-node or shared, see below), RUN_DIR (default /run/hopgate), LOG_FILE
# (default /var/log/hopgate/doors.log), HOPKOR (default hopkor on the PATH).
#
# LOGON=per-node (default): node N hides and restores C:\BBS\NODEN\WELCOME.BBS,
#   its own copy. Every caller gets the prompt and may skip the file, whatever
#   the other nodes do; the BBS needs one copy per node folder.
# LOGON=shared: every node uses C:\BBS\WELCOME.BBS. The first caller who
#   answers "y" hides it for everybody until that node's restore run (selector
#   B) brings it back; a second "y" on another node meanwhile finds no file to
#   rename and ends with "Runtime error 2" (exit code 2, rename=failed
#   error=2 in the log), and callers who logon meanwhile miss the file.
set -euo pipefail
nodes=${1:-4}
base=${2:-2323}
bbs=${BBS_DIR:-/srv/bbs}
logon=${LOGON:-per-node}
run=${RUN_DIR:-/run/hopgate}
log=${LOG_FILE:-/var/log/hopgate/doors.log}
hopkor=${HOPKOR:-hopkor}
case "$logon" in per-node | shared) ;; *) echo "LOGON is per-node or shared, not \"$logon\"" >&2; exit 64 ;; esac

mkdir -p -m 700 "$run"
mkdir -p "$(dirname "$log")"
export KORVEN='C:\KORVEN' HOPGATE_DRIVE="C=$bbs" HOPGATE_LOG="$log"
export HOPGATE_CONSOLE="listen:$run/node%N.sock"

node() {
  local n=$1 port=$(($2 + $1 - 1)) file='C:\BBS\WELCOME'
  [ "$logon" = shared ] || file="C:\\BBS\\NODE$n\\WELCOME"
  while :; do
    # The caller's run, then the restore run that a BBS makes later in the
    # logon (here: right after the caller's run).
    # A node that cannot start (exit code 1: its records, its port) waits
    # before it tries again, instead of spinning.
    "$hopkor" --com "1=listen:0.0.0.0:$port" "$n" R "$file.BBS" "$file.TMP" || [ $? -ne 1 ] || sleep 10
    "$hopkor" --com 1=none "$n" B "$file.BBS" "$file.TMP" || true
  done
}

# Ending the launcher ends its nodes (its process group).
trap 'trap - EXIT INT TERM; kill 0' EXIT INT TERM
for n in $(seq "$nodes"); do
  node "$n" "$base" &
done
echo "$nodes nodes on ports $base-$((base + nodes - 1)), log in $log; hopgate-attach --list $run"
wait
