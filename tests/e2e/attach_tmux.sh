#!/usr/bin/env bash
# A headless node and the sysop who attaches to it: HOPKOR, then HOPQZ, run
# on a telnet line with --console listen:PATH and no terminal; telnet is the
# caller and hopgate-attach, each in a tmux session, is the sysop's screen.
# Detaching, attaching again, a second attach taking over and killing the
# attach program leave the door and its caller as they were; the sysop's
# keys sent through tmux reach the door. Arguments (from CTest): hopkor's
# folder, bbsrec's folder, the build tree.
set -euo pipefail
hopkor=$(realpath "$1/hopkor")
hopqz=$(realpath "$3/apps/hopqz/hopqz")
attach=$(realpath "$3/apps/attach/hopgate-attach")
demo=$(realpath "$3/tools/demo/hopgate-demo")
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }
command -v telnet >/dev/null || { echo "SKIP: telnet is not installed"; exit 0; }

work=$(mktemp -d)
sock="hopgate-attach-$$"
sessions="sysop sysop2 caller"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
fail_details() {
  echo "--- door's stderr:"
  cat "$work/run/door.err" 2>/dev/null || true
}
running() { [ ! -s "$work/run/code" ] || fail "the door ended ($(cat "$work/run/code")): $*"; }
attach_in() {  # session
  tm kill-session -t "$1" >/dev/null 2>&1 || true
  tm new-session -d -s "$1" -x 90 -y 30 "'$attach' '$socket'; echo \"attach ended: \$?\"; sleep 30"
}
kill_attach() {  # session [must: it has to be running]
  local shell pid
  shell=$(tm list-panes -t "$1" -F '#{pane_pid}')
  pid=$(pgrep -P "$shell" -x hopgate-attach || true)
  [ -n "$pid" ] || [ -z "${2:-}" ] || fail "no attach program running in $1"
  [ -z "$pid" ] || kill -KILL "$pid"
}
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)))
socket="$work/consoles/node1.sock"

# Starts the door ($1: hopkor or hopqz) headless on a fresh sample BBS with a
# telnet caller, and waits until the caller has the prompt.
start() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$work/run" "$work/consoles"
  mkdir -p "$work/consoles"
  local door env
  if [ "$1" = hopkor ]; then
    "$demo" --keep "$work/run" --setup-only --listen "$port" >/dev/null
    door=$hopkor env="KORVEN='C:\\KORVEN'"
  else
    "$demo" --bbs qz --keep "$work/run" --setup-only --listen "$port" >/dev/null
    door=$hopqz env="SYSTEM='C:\\QZ'"
  fi
  # No terminal for the door: its stdin is /dev/null and its output a file.
  tm new-session -d -s door -x 90 -y 30 \
    "cd '$work/run' && $env '$door' --com 1=listen:127.0.0.1:$port --console 'listen:$work/consoles/node%N.sock' \
     1 4 'C:\\BBS\\WELCOME.BBS' 'C:\\BBS\\WELCOME.TMP' </dev/null >door.out 2>door.err; echo \$? > code; sleep 30"
  for _ in $(seq 100); do grep -qF "waiting for a caller" "$work/run/door.err" 2>/dev/null && break; sleep 0.1; done
  tm new-session -d -s caller -x 90 -y 30 "telnet 127.0.0.1 $port; sleep 30"
  wait_in caller "fAST lOGIN [y/N]?"
  for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] || fail "no console socket"
  [ "$(stat -c %a "$socket")" = 600 ] || fail "the socket's mode is $(stat -c %a "$socket")"
}
# The caller's screen has not changed since $1 was taken.
caller_undisturbed() {
  [ "$(pane caller)" = "$1" ] || fail "the caller's screen changed: $2"
  running "$2"
}
# Detach, attach again, a take-over and a killed attach program, with the
# status bar's text $1 on the sysop's screen.
sysop_comes_and_goes() {
  local bar=$1 before
  before=$(pane caller)
  # Ctrl-] shows the attach's hint; another key cancels and never reaches
  # the door (an "n" would answer the prompt).
  tm send-keys -t sysop C-]
  wait_in sysop "q detaches"
  tm send-keys -t sysop n
  wait_gone sysop "q detaches"
  sleep 0.3
  caller_undisturbed "$before" "a key after Ctrl-] reached the door"
  tm send-keys -t sysop C-] q
  wait_in sysop "detached from $socket"
  wait_in sysop "attach ended: 0"
  caller_undisturbed "$before" "after a detach"
  attach_in sysop
  wait_in sysop "fAST lOGIN [y/N]?"
  wait_in sysop "$bar"
  # A second sysop takes over; the first is told and ends.
  attach_in sysop2
  wait_in sysop2 "fAST lOGIN [y/N]?"
  wait_in sysop "another sysop attached"
  # The attach program killed outright: while it draws, and at once after it
  # started, before or while it says hello.
  kill_attach sysop2 must
  for delay in 0 0.01 0.05; do
    attach_in sysop2
    sleep "$delay"
    kill_attach sysop2
  done
  sleep 0.3
  caller_undisturbed "$before" "after the attach program was killed"
  tm kill-session -t sysop2 >/dev/null 2>&1 || true
  attach_in sysop
  wait_in sysop "fAST lOGIN [y/N]?"
  caller_undisturbed "$before" "after attaching again"
}

# 1. HOPKOR: the prompt in its colours and the status bar on the attached
#    terminal; F10 and Alt-X from the sysop reach the door.
start hopkor
out=$("$attach" --list "$work/consoles")
[ "$out" = "$socket"$'\t'"hopkor node 1" ] || fail "--list gave '$out'"
attach_in sysop
wait_in sysop "fAST lOGIN [y/N]?"
wait_in sysop "User:Demo Caller"
colours=$(tm capture-pane -e -p -t sysop)
grep -q $'\e\[[0-9;]*m_/\\\\_' <<<"$colours" || fail "the ornament has no colour of its own"
grep -Eq $'\e\\[(44|48;5;(4|19))m User:' <<<"$colours" || fail "the status bar is not on blue"
pane caller | grep -qF "User:" && fail "the status bar reached the caller"
sysop_comes_and_goes "User:Demo Caller"
# Peers that are no attach: garbage, and one that connects and goes at once.
if command -v python3 >/dev/null; then
  before=$(pane caller)
  python3 - "$socket" <<'PY'
import socket, sys
for payload in (b"GET / HTTP/1.0\r\n\r\n" * 100, b""):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    s.sendall(payload)
    s.close()
PY
  sleep 0.3
  caller_undisturbed "$before" "after garbage on the console socket"
  tm send-keys -t sysop F10
  wait_gone sysop "User:Demo Caller"
  tm send-keys -t sysop F10
  wait_in sysop "User:Demo Caller"
fi
# No node on a path: one line and exit code 1.
set +e
err=$("$attach" "$work/consoles/node9.sock" 2>&1)
code=$?
set -e
[ "$code" = 1 ] && grep -qF "no such console socket" <<<"$err" || fail "attach to no node: $code '$err'"
tm send-keys -t sysop F10
wait_gone sysop "User:Demo Caller"
running "F10"
tm send-keys -t sysop F10
wait_in sysop "User:Demo Caller"
tm send-keys -t sysop M-x
[ "$(finished)" = 100 ] || fail "Alt-X did not end with exit code 100"
wait_in sysop "Sysop exit."
wait_in sysop "hopkor node 1 has ended"
wait_in sysop "attach ended: 0"
[ ! -e "$socket" ] || fail "the socket is still there after the door ended"

# 2. HOPQZ with its status bar: the same comings and goings; F10 hides the
#    bar, Alt-X ends the door.
start hopqz
attach_in sysop
wait_in sysop "fAST lOGIN [y/N]?"
wait_in sysop "SecLvl:["
sysop_comes_and_goes "SecLvl:["
tm send-keys -t sysop F10
wait_gone sysop "SecLvl:["
running "F10"
tm send-keys -t sysop M-x
[ "$(finished)" = 0 ] || fail "HOPQZ: Alt-X did not end with exit code 0"
wait_in sysop "hopqz node 1 has ended"
[ ! -e "$socket" ] || fail "the socket is still there after HOPQZ ended"
echo "PASS"
