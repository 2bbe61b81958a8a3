#!/usr/bin/env bash
# A sysop chats with a telnet caller: tmux runs HOPKOR with the sysop's
# console in one session and telnet in another; both panes are read back with
# capture-pane and the keys are sent with send-keys. Arguments (from CTest):
# hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
hopkor=$(realpath "$1/hopkor")
bbsrec=$(realpath "$2/bbsrec")
demo=$(realpath "$3/tools/demo/hopgate-demo")
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }
command -v telnet >/dev/null || { echo "SKIP: telnet is not installed"; exit 0; }

work=$(mktemp -d)
sock="hopgate-chat-$$"
sessions="door caller"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
# A port nobody listens on.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)))

"$demo" --keep "$work/run" --setup-only --listen "$port" >/dev/null
# The caller has paged the sysop: the name blinks on the status bar.
echo '{"PAGED": 1}' | "$bbsrec" build door - "$work/run/KORVEN/DOORS/KORDOOR.1" --base "$work/run/KORVEN/DOORS/KORDOOR.1"
tm new-session -d -s door -x 90 -y 30 \
  "cd '$work/run' && KORVEN='C:\\KORVEN' '$hopkor' --com 1=listen:127.0.0.1:$port 1 4 \
   'C:\\BBS\\WELCOME.BBS' 'C:\\BBS\\WELCOME.TMP'; echo \$? > code; sleep 30"
wait_in door "waiting for a caller"
tm new-session -d -s caller -x 90 -y 30 "telnet 127.0.0.1 $port; sleep 30"
wait_in caller "fAST lOGIN [y/N]?"
wait_in door "Flags: [Ascqf-]"

# The status bar is the sysop's alone, drawn in its colours (white on blue).
pane=$(tm capture-pane -e -p -t door)
grep -Eq $'\e\\[(44|48;5;(4|19))m User:' <<<"$pane" || fail "the status bar is not on blue"
grep -q $'\e\\[5m[^ ]*Demo Caller' <<<"$pane" || fail "the paged caller's name does not blink"
tm capture-pane -p -t caller | grep -qF "User:" && fail "the status bar reached the caller"

# Alt-M: 50 lines. A 30-row terminal shows part of them and says so; one of
# 56 rows shows them all. Alt-M again: back to 25.
tm send-keys -t door M-m
wait_in door "Screen 80x50 shown in part"
tm resize-window -t door -x 90 -y 56
for _ in $(seq 50); do tm capture-pane -p -t door | grep -qF "shown in part" || break; sleep 0.1; done
tm capture-pane -p -t door | grep -qF "shown in part" && fail "50 lines on 56 rows are still shown in part"
tm resize-window -t door -x 90 -y 30
tm send-keys -t door M-m
for _ in $(seq 50); do tm capture-pane -p -t door | grep -qF "shown in part" || break; sleep 0.1; done
tm capture-pane -p -t door | grep -qF "shown in part" && fail "Alt-M did not go back to 25 lines"
wait_in door "User:Demo Caller"

# F10 hides the bar and brings it back.
tm send-keys -t door F10
for _ in $(seq 50); do tm capture-pane -p -t door | grep -qF "User:" || break; sleep 0.1; done
tm capture-pane -p -t door | grep -qF "User:" && fail "F10 did not hide the status bar"
tm send-keys -t door F10
wait_in door "User:Demo Caller"

# F1: line chat. The sysop's line reaches the caller, BRB written out.
tm send-keys -t door F1
wait_in caller "The sysop breaks in for a chat, Demo Caller."
tm send-keys -t door -l "Hello there, brb"
tm send-keys -t door Enter
wait_in caller "Hello there, be right back"
# The caller's line appears on the sysop's screen; the caller's ESC is ignored.
tm send-keys -t caller -l "Hi sysop"
tm send-keys -t caller Escape
tm send-keys -t caller Enter
wait_in door "Hi sysop"
[ ! -s "$work/run/code" ] || fail "the caller's ESC ended the door"

# The sysop's ESC ends the chat; the prompt that waited takes it as Enter:
# no answer, the door ends and the logon file stays.
tm send-keys -t door Escape
wait_in caller "Back to where you were."
for _ in $(seq 100); do [ -s "$work/run/code" ] && break; sleep 0.1; done
[ "$(cat "$work/run/code" 2>/dev/null)" = 0 ] || fail "the door did not end with exit code 0 after the chat"
[ -f "$work/run/BBS/WELCOME.BBS" ] && [ ! -e "$work/run/BBS/WELCOME.TMP" ] || fail "the logon file moved"
grep -qF "Sysop started linechat." "$work/run/KORVEN/LOGS/LOG1.TXT" || fail "no chat start in the log"
grep -qF "Sysop ended linechat." "$work/run/KORVEN/LOGS/LOG1.TXT" || fail "no chat end in the log"
echo "PASS"
