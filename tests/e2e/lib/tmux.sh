# Sourced by the tmux scripts of this folder after they set $work (a scratch
# folder, removed at exit) and $sock (the name of their own tmux server). The
# door runs in the session "door" and writes its exit code to $work/run/code.
export LC_ALL=C.UTF-8
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tm capture-pane -p -t door 2>/dev/null || true
  exit 1
}
# Waits up to 10 s until the pane shows the text $1.
wait_for() {
  for _ in $(seq 100); do
    tm capture-pane -p -t door 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$1'"
}
# Prints the door's exit code once it has ended (at most 10 s).
finished() {
  for _ in $(seq 100); do
    [ -s "$work/run/code" ] && { cat "$work/run/code"; return 0; }
    sleep 0.1
  done
  fail "the door did not end"
}
