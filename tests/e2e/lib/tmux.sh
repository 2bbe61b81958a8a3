# Sourced by the tmux scripts of this folder after they set $work (a scratch
# folder, removed at exit) and $sock (the name of their own tmux server).
# A failure shows the panes named in $sessions (default: the door's) and
# whatever the script's fail_details prints. The door writes its exit code to
# $work/run/code.
export LC_ALL=C.UTF-8
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

pane() { tm capture-pane -p -t "$1" 2>/dev/null || true; }
fail() {
  echo "FAIL: $*"
  for s in ${sessions:-door}; do
    echo "--- $s:"
    pane "$s"
  done
  if declare -F fail_details >/dev/null; then fail_details; fi
  exit 1
}
# Waits up to 10 s until session $1 shows the text $2.
wait_in() {
  for _ in $(seq 100); do
    pane "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  fail "the $1 pane never showed '$2'"
}
# Waits up to 10 s until session $1 no longer shows the text $2.
wait_gone() {
  for _ in $(seq 100); do
    pane "$1" | grep -qF -- "$2" || return 0
    sleep 0.1
  done
  fail "the $1 pane still shows '$2'"
}
# The door's pane shows the text $1 (within 10 s).
wait_for() { wait_in door "$1"; }
# Prints the door's exit code once it has ended (at most 10 s).
finished() {
  for _ in $(seq 100); do
    [ -s "$work/run/code" ] && { cat "$work/run/code"; return 0; }
    sleep 0.1
  done
  fail "the door did not end"
}
