#!/usr/bin/env bash
# HOPQZ in a real terminal: tmux runs the door on a local logon of the
# sample Quarry/Z BBS with the sysop's console; the pane is read back with
# capture-pane and keys are sent with send-keys. Arguments (from CTest):
# hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
hopqz=$(realpath "$3/apps/hopqz/hopqz")
demo=$(realpath "$3/tools/demo/hopgate-demo")
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }

work=$(mktemp -d)
sock="hopgate-qz-$$"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# Runs the door with design $1 in a fresh sample BBS; the exit code lands in
# $work/run/code.
start() {
  rm -rf "$work/run"
  "$demo" --bbs qz --keep "$work/run" --setup-only >/dev/null
  tm kill-session -t door >/dev/null 2>&1 || true
  tm new-session -d -s door -x 90 -y 30 \
    "cd '$work/run' && SYSTEM='C:\\QZ' '$hopqz' --screen-dump screen.txt 1 $1 \
     'C:\\BBS\\WELCOME.BBS' 'C:\\BBS\\WELCOME.TMP'; echo \$? > code; sleep 30"
}
logon_is() {
  case "$1" in
    shown) [ -f "$work/run/BBS/WELCOME.BBS" ] && [ ! -e "$work/run/BBS/WELCOME.TMP" ] || fail "the logon file moved" ;;
    hidden) [ ! -e "$work/run/BBS/WELCOME.BBS" ] && [ -f "$work/run/BBS/WELCOME.TMP" ] || fail "the logon file is not hidden" ;;
  esac
}

# 1. Design 4 in its colours; y and Enter at the keyboard hide the logon file.
start 4
wait_for "fAST lOGIN [y/N]?"
pane=$(tm capture-pane -e -p -t door)
grep -q $'\e\[[0-9;]*m[^\e]*_/\\\\_' <<<"$pane" || fail "the ornament has no colour"
tm send-keys -t door y
sleep 0.2
[ ! -s "$work/run/code" ] || fail "the door ended before Enter"
tm send-keys -t door Enter
[ "$(finished)" = 0 ] || fail "y and Enter: wrong exit code"
logon_is hidden

# 2. F10 keeps the door waiting; a bare Enter is no and leaves the file.
start 4
wait_for "fAST lOGIN [y/N]?"
tm send-keys -t door F10
sleep 0.3
[ ! -s "$work/run/code" ] || fail "F10 ended the door"
tm send-keys -t door Enter
[ "$(finished)" = 0 ] || fail "Enter: wrong exit code"
logon_is shown

# 3. The BBS stops the node: SIGTERM ends the door through its exit chain.
start 4
wait_for "fAST lOGIN [y/N]?"
shell=$(tm list-panes -t door -F '#{pane_pid}')
kill -TERM "$(pgrep -P "$shell" hopqz)"
[ "$(finished)" = 143 ] || fail "SIGTERM: wrong exit code"
logon_is shown

# 4. The demo as a user runs it (scripts/demo.sh --bbs qz): any key starts it,
#    y and Enter answer, and it says the logon file is hidden.
tm kill-session -t door >/dev/null 2>&1 || true
tm new-session -d -s door -x 90 -y 30 "'$demo' --bbs qz --design 4; echo \$? > '$work/demo.code'; sleep 30"
wait_for "Press Enter to start"
tm send-keys -t door Enter
wait_for "fAST lOGIN [y/N]?"
tm send-keys -t door y Enter
for _ in $(seq 100); do [ -s "$work/demo.code" ] && break; sleep 0.1; done
[ "$(cat "$work/demo.code" 2>/dev/null)" = 0 ] || fail "the demo did not end with exit code 0"
wait_for "The logon file is hidden"
echo "PASS"
