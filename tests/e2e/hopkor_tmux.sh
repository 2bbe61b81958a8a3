#!/usr/bin/env bash
# HOPKOR in a real terminal: tmux runs the door on a local logon with the
# sysop's console; the pane is read back with capture-pane and sysop keys are
# sent with send-keys. Arguments (from CTest): hopkor's folder, bbsrec's
# folder, the build tree.
set -euo pipefail
hopkor=$(realpath "$1/hopkor")
bbsrec=$(realpath "$2/bbsrec")
demo=$(realpath "$3/tools/demo/hopgate-demo")
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }

work=$(mktemp -d)
sock="hopgate-door-$$"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# Runs the door with design $1 in a fresh BBS whose caller has $2 seconds
# left; the exit code lands in $work/run/code.
start() {
  rm -rf "$work/run"
  "$demo" --keep "$work/run" --setup-only >/dev/null
  echo "{\"TIMELEFT\": $2}" | "$bbsrec" build door - "$work/run/KORVEN/DOORS/KORDOOR.1" \
    --base "$work/run/KORVEN/DOORS/KORDOOR.1"
  tm kill-session -t door >/dev/null 2>&1 || true
  tm new-session -d -s door -x 90 -y 30 \
    "cd '$work/run' && KORVEN='C:\\KORVEN' '$hopkor' --keys-out keys.bin --screen-dump screen.txt 1 $1 \
     'C:\\BBS\\WELCOME.BBS' 'C:\\BBS\\WELCOME.TMP'; echo \$? > code; sleep 30"
}
logon_untouched() {
  [ -f "$work/run/BBS/WELCOME.BBS" ] && [ ! -e "$work/run/BBS/WELCOME.TMP" ] || fail "the logon file moved"
}
no_keys_left() {
  [ ! -s "$work/run/keys.bin" ] || fail "keys left in the BIOS buffer: $(od -c "$work/run/keys.bin")"
}

# 1. Design 4 in its colours; F10 keeps the door waiting, Alt-X is the sysop's exit.
start 4 3600
wait_for "fAST lOGIN [y/N]?"
pane=$(tm capture-pane -e -p -t door)
# The ornaments are drawn in a colour of their own, the prompt's brackets on blue.
grep -q $'\e\[[0-9;]*m_/\\\\_' <<<"$pane" || fail "the ornament has no colour of its own"
grep -q $'\e\[[0-9;]*4[0-9;]*m\[' <<<"$pane" || grep -q $'\e\[[0-9;]*48;5;[0-9]*m\[' <<<"$pane" ||
  fail "the prompt's bracket is not on a coloured background"
tm send-keys -t door F10
sleep 0.3
[ ! -s "$work/run/code" ] || fail "F10 ended the door"
tm send-keys -t door M-x
[ "$(finished)" = 100 ] || fail "Alt-X did not end with exit code 100"
grep -qF "■ Sysop exit." "$work/run/screen.txt" || fail "no 'Sysop exit.' line"
grep -qF "■ BBS closed with error: 100" "$work/run/screen.txt" || fail "no error line for a local sysop exit"
logon_untouched

# 2. PgUp gives the caller five minutes and is no answer: the door ends, nothing renamed.
start 1 3600
wait_for "hOPGATE [yES/nO]"
tm send-keys -t door PPage
[ "$(finished)" = 0 ] || fail "PgUp: wrong exit code"
logon_untouched
no_keys_left

# 3. PgDn takes five minutes: with four left the caller's time is up.
start 2 240
wait_for "hOPGATE"
tm send-keys -t door NPage
[ "$(finished)" = 0 ] || fail "PgDn: wrong exit code"
grep -qF "■ Usertime expired" "$work/run/screen.txt" || fail "PgDn did not end the caller's time"
logon_untouched

# 4. The arrows are cursor keys, not letters: no answer, nothing left over.
for key in Up Down Left Right; do
  start 3 3600
  wait_for "hOPGATE"
  tm send-keys -t door "$key"
  [ "$(finished)" = 0 ] || fail "$key: wrong exit code"
  logon_untouched
  no_keys_left
done
# 5. The BBS stops the node: SIGTERM ends the door through its exit chain and
#    gives the terminal back with the last screen readable.
start 4 3600
wait_for "fAST lOGIN [y/N]?"
shell=$(tm list-panes -t door -F '#{pane_pid}')
kill -TERM "$(pgrep -P "$shell" hopkor)"
[ "$(finished)" = 143 ] || fail "SIGTERM: wrong exit code"
logon_untouched
wait_for "fAST lOGIN [y/N]?"
# 6. The demo as a user runs it: its design appears in colour; any key answers.
tm kill-session -t door >/dev/null 2>&1 || true
tm new-session -d -s door -x 90 -y 30 "'$demo' --design 2; echo \$? > '$work/demo.code'; sleep 30"
wait_for "Press Enter to start"
tm send-keys -t door Enter
wait_for "hOPGATE [yES/nO]"
pane=$(tm capture-pane -e -p -t door)
grep -q $'\e\[[0-9;]*m[^\e]*hOPGATE' <<<"$pane" || fail "the demo's design has no colour"
tm send-keys -t door y
for _ in $(seq 100); do [ -s "$work/demo.code" ] && break; sleep 0.1; done
[ "$(cat "$work/demo.code" 2>/dev/null)" = 0 ] || fail "the demo did not end with exit code 0"
wait_for "The logon file is hidden"
echo "PASS"
