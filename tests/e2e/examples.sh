#!/usr/bin/env bash
# The examples run as a sysop would run them, with only the paths and the
# port changed: the systemd units through systemd-socket-activate (where the
# machine has it), the inetd line through socat standing in for inetd, and
# the multi-node launcher with two nodes. In each, a telnet caller gets the
# prompt, answers "y", and the logon file is hidden.
# Arguments (from CTest): hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
build=$(realpath "$3")
src=$(cd "$(dirname "$0")/../.." && pwd)
demo=$build/tools/demo/hopgate-demo
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export LC_ALL=C.UTF-8
export PATH=$build/apps/hopkor:$PATH

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  fail "no free port"
}
# Waits until something listens on the port of 127.0.0.1, without connecting:
# a connection would be a caller to the services here.
wait_port() {
  local hex
  hex=$(printf ':%04X ' "$1")
  for _ in $(seq 200); do
    awk -v p="$hex" '$4 == "0A" && index($2 " ", p) { found = 1 } END { exit !found }' /proc/net/tcp && return 0
    sleep 0.05
  done
  fail "nothing listens on port $1"
}
# A sample BBS in DIR with a remote caller's records.
bbs() { "$demo" --keep "$1" --setup-only --listen 2 >/dev/null; }
# call PORT OUT: a telnet client that answers "y" once the prompt is there.
call() {
  expect -c "
    set timeout 20
    log_file -noappend $2
    spawn telnet 127.0.0.1 $1
    expect {
      -re {\x1b\[} {}
      timeout { exit 2 }
    }
    sleep 0.5
    send \"y\r\"
    expect { eof {} timeout { exit 3 } }
  " >/dev/null || fail "the caller on port $1 got no prompt or the door did not end: $(cat "$2")"
}
# Waits up to 5 s for a line matching PATTERN in FILE.
wait_log() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return
    sleep 0.05
  done
}
hidden() { [ -f "$1/BBS/WELCOME.TMP" ] && [ ! -e "$1/BBS/WELCOME.BBS" ] || fail "$1: the logon file was not hidden"; }
# A unit file's value as it means it: "%%" as "%" and "\\" as "\".
unit_unescape() { sed -e 's/%%/%/g' -e 's/\\\\/\\/g'; }

# 1. systemd: hopgate-node.socket (Accept=yes) starting hopgate-node@.service.
unit=$src/examples/systemd/hopgate-node@.service
socket=$src/examples/systemd/hopgate-node.socket
grep -qx 'Accept=yes' "$socket" || fail "the socket unit does not accept"
grep -qx 'ListenStream=2323' "$socket" || fail "the socket unit listens elsewhere"
if command -v systemd-socket-activate >/dev/null; then
  bbs "$work/sd"
  mkdir "$work/sd-run"
  setenv=()
  while IFS= read -r line; do
    value=$(echo "${line#Environment=}" | unit_unescape)
    value=${value/C=\/srv\/bbs/C=$work\/sd}
    value=${value/\/run\/hopgate/$work\/sd-run}
    value=${value/HOPGATE_LOG=syslog/HOPGATE_LOG=$work\/sd.log}
    setenv+=(-E "$value")
  done < <(grep '^Environment=' "$unit")
  read -r -a command < <(grep '^ExecStart=' "$unit" | sed 's/^ExecStart=//' | unit_unescape)
  [ "${command[0]}" = /usr/bin/hopkor ] || fail "ExecStart runs ${command[0]}"
  command[0]=$build/apps/hopkor/hopkor
  port=$(free_port)
  (cd "$work/sd" && exec systemd-socket-activate --accept -l "127.0.0.1:$port" "${setenv[@]}" "${command[@]}") \
    >/dev/null 2>"$work/sd.err" &
  pids+=($!)
  wait_port "$port"
  call "$port" "$work/sd.caller"
  wait_log "$work/sd.log" 'end='
  hidden "$work/sd"
  grep -q 'hopkor\[1\]: run: selector="R" .* answer="y" rename=done .* exit=0 end=normal$' "$work/sd.log" ||
    fail "systemd: the log says $(cat "$work/sd.log" 2>/dev/null)"
else
  echo "systemd: skipped (no systemd-socket-activate here)"
fi

# 2. inetd: the line's program and words run by socat with the connection as
# descriptors 0 and 1 (nofork), as inetd hands it over.
line=$(grep -v '^#' "$src/examples/inetd.conf" | grep -v '^$')
read -r -a fields <<<"$line"
[ "${fields[1]}" = stream ] && [ "${fields[3]}" = nowait ] || fail "the inetd line is not a nowait stream service"
server=${fields[5]}
words=("${fields[@]:6}")
[ "$server" = /usr/bin/env ] || fail "the inetd line runs $server"
bbs "$work/inetd"
for i in "${!words[@]}"; do
  w=${words[$i]}
  w=${w/C=\/srv\/bbs/C=$work\/inetd}
  w=${w/\/var\/log\/hopgate\/doors.log/$work\/inetd.log}
  [ "$w" = /usr/bin/hopkor ] && w=$build/apps/hopkor/hopkor
  words[$i]=$w
done
# The words as inetd passes them: argv[0] first, then the rest.
{
  echo '#!/usr/bin/env bash'
  printf 'cd %q && exec -a %q %q' "$work/inetd" "${words[0]}" "$server"
  printf ' %q' "${words[@]:1}"
  echo
} >"$work/inetd-run"
chmod +x "$work/inetd-run"
port=$(free_port)
socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "EXEC:$work/inetd-run,nofork" 2>"$work/inetd.err" &
pids+=($!)
wait_port "$port"
call "$port" "$work/inetd.caller"
wait_log "$work/inetd.log" 'end='
hidden "$work/inetd"
grep -q 'hopkor\[1\]: run: .* answer="y" rename=done .* exit=0 end=normal$' "$work/inetd.log" ||
  fail "inetd: the log says $(cat "$work/inetd.log" 2>/dev/null) $(cat "$work/inetd.err")"

# 3. The launcher with two nodes and per-node logon files: node 2's caller
# hides node 2's file only; the restore run after the call brings it back.
bbs "$work/nodes"
# Node 2's records: node 1's.
(cd "$work/nodes/KORVEN" && for f in CONFIG.1 STRS1.1 DOORS/KORDOOR.1 DOORS/EVENTS.1; do cp "$f" "${f%.1}.2"; done)
for n in 1 2; do
  mkdir -p "$work/nodes/BBS/NODE$n"
  cp "$work/nodes/BBS/WELCOME.BBS" "$work/nodes/BBS/NODE$n/"
done
base=$(free_port)
BBS_DIR=$work/nodes RUN_DIR=$work/nodes-run LOG_FILE=$work/nodes.log HOPKOR=$build/apps/hopkor/hopkor \
  setsid bash "$src/examples/hopgate-nodes.sh" 2 "$base" >/dev/null 2>"$work/nodes.err" &
launcher=$!
pids+=("-$launcher")
wait_port $((base + 1))
call $((base + 1)) "$work/nodes.caller"
wait_log "$work/nodes.log" 'hopkor\[2\]: run: selector="B"'
grep -q 'hopkor\[2\]: run: selector="R" .* answer="y" rename=done from="C:\\BBS\\NODE2\\WELCOME.BBS" .* end=normal$' \
  "$work/nodes.log" || fail "launcher: the log says $(cat "$work/nodes.log")"
grep -q 'hopkor\[2\]: run: selector="B" .* rename=done .* end=normal$' "$work/nodes.log" ||
  fail "launcher: no restore run: $(cat "$work/nodes.log")"
[ -f "$work/nodes/BBS/NODE1/WELCOME.BBS" ] && [ -f "$work/nodes/BBS/NODE2/WELCOME.BBS" ] ||
  fail "launcher: the logon files are not back"
kill -TERM -- "-$launcher" 2>/dev/null || true
echo ok
