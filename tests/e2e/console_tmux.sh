#!/usr/bin/env bash
# The sysop's console in a real terminal: tmux runs a small program
# (tests/e2e/console_demo) that draws a known screen through the ncurses
# console and shows the keys pressed; the pane is read back with
# capture-pane. Arguments (from CTest): the hopkor binary's folder, the
# bbsrec folder, the build tree.
set -euo pipefail

demo="$3/tests/console_demo"
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 0
fi
if [ ! -x "$demo" ]; then
  echo "FAIL: $demo is not built"
  exit 1
fi

sock="hopgate-console-$$"
export LC_ALL=C.UTF-8
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tm capture-pane -p -t demo || true
  exit 1
}

# Waits until the pane shows `text` (plain capture), at most 10 seconds.
wait_for() {
  for _ in $(seq 100); do
    if tm capture-pane -p -t demo | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "the pane never showed '$1'"
}

tm new-session -d -s demo -x 100 -y 30 \
  "env TERM=tmux-256color LANG=C.UTF-8 '$demo'; echo demo-exit=\$?; sleep 60"

wait_for "■ Hello ──"
plain=$(tm capture-pane -p -t demo)
# 100x30 has room for the border frame: the screen starts at row 2, column 2.
echo "$plain" | sed -n 2p | grep -qF " ■ Hello ──" || fail "row 1 is not the known text"
echo "$plain" | sed -n 3p | grep -qF " ☺█░" || fail "row 2 lacks the CP437 glyphs"
coloured=$(tm capture-pane -e -p -t demo | sed -n 2p)
# Yellow on blue in the 256-colour palette the console uses for PC colours.
echo "$coloured" | grep -qF "38;5;227" || fail "no yellow foreground: $coloured"
echo "$coloured" | grep -qF "48;5;19" || fail "no blue background: $coloured"

tm send-keys -t demo F5
wait_for "key 3F00 count 1"
tm send-keys -t demo C-F5
wait_for "key 6200 count 2"
tm send-keys -t demo S-F1
wait_for "key 5400 count 3"
tm send-keys -t demo PageUp
wait_for "key 4900 count 4"
tm send-keys -t demo Escape
wait_for "key 011B count 5"
tm send-keys -t demo M-a
wait_for "key 1E00 count 6"

# A terminal smaller than the screen shows what fits and says so.
tm resize-window -t demo -x 60 -y 20
wait_for "shown in part"
tm resize-window -t demo -x 100 -y 30
wait_for " ■ Hello ──"

tm send-keys -t demo M-x
wait_for "demo-exit=0"
after=$(tm capture-pane -p -t demo)
echo "$after" | grep -qF "■ Hello ──" || fail "the last screen did not stay"
echo "$after" | grep -qF "Ended." || fail "the last screen is not the final one"
echo "PASS: console in tmux"
