#!/usr/bin/env bash
# What a new user types first: the demo's printed command pasted into a
# shell, --version and --help of every program, and bad options and tool
# arguments, each refused with exit code 64 and one line on stderr before
# anything on the drive changes.
# Arguments (from CTest): hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
build=$(realpath "$3")
hopkor=$build/apps/hopkor/hopkor
hopqz=$build/apps/hopqz/hopqz
attach=$build/apps/attach/hopgate-attach
bbsrec=$build/tools/bbsrec/bbsrec
demo=$build/tools/demo/hopgate-demo
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# 1. The demo's command, pasted as it is printed: a caller on its telnet line
# answers "y" and the logon file is hidden. (Quoted DOS paths keep their
# backslashes; a space in the folder's name keeps it one word.)
for bbs in korven qz; do
  dir="$work/kept $bbs"
  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    cmd=$("$demo" --bbs "$bbs" --keep "$dir" --setup-only --design 1 --listen "$port")
    timeout 60 bash -c "$cmd" >"$work/door.out" 2>"$work/door.err" &
    pid=$!
    pids+=("$pid")
    # The door says when it listens (a loaded machine may take its time); a
    # port in use ends it at once, and another port is tried.
    for _ in $(seq 1200); do
      grep -q "waiting for a caller" "$work/door.err" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    grep -q "waiting for a caller" "$work/door.err" && break
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  grep -q "waiting for a caller" "$work/door.err" || fail "$bbs: the pasted command did not start: $(cat "$work/door.err" "$work/door.out")"
  echo "$cmd" | grep -qF "'C:\\BBS\\WELCOME.BBS'" || fail "$bbs: the DOS path is not quoted: $cmd"
  # HOPKOR takes one key, HOPQZ a line: "y" and Enter serve both. The caller
  # reads the prompt before answering.
  exec 4<>"/dev/tcp/127.0.0.1/$port"
  timeout 2 cat <&4 >"$work/prompt" || true
  [ -s "$work/prompt" ] || fail "$bbs: no prompt"
  printf 'y\r' >&4
  code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "$bbs: the door ended with $code: $(cat "$work/door.err")"
  exec 4>&-
  [ -f "$dir/BBS/WELCOME.TMP" ] && [ ! -e "$dir/BBS/WELCOME.BBS" ] || fail "$bbs: the logon file was not hidden"
done

# A kept BBS takes a new call with --refresh: its logon file stays hidden.
"$demo" --keep "$work/kept korven" --refresh --setup-only >/dev/null || fail "--refresh of a kept BBS"
[ -f "$work/kept korven/BBS/WELCOME.TMP" ] && [ ! -e "$work/kept korven/BBS/WELCOME.BBS" ] ||
  fail "--refresh changed the logon file"

# 2. --version: one line with the build's version, exit 0; --help names the
# door's parameters and its environment.
for p in "$hopkor" "$hopqz" "$attach" "$bbsrec" "$demo"; do
  name=$(basename "$p")
  out=$("$p" --version) || fail "$name --version exits $?"
  [ "$(wc -l <<<"$out")" -eq 1 ] && [[ "$out" =~ ^$name\ \(Hopgate\)\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "$name --version printed: $out"
  "$p" --help >"$work/help" || fail "$name --help exits $?"
  grep -q "^Usage: " "$work/help" || fail "$name --help has no usage line"
done
for p in "$hopkor" "$hopqz"; do
  "$p" --help >"$work/help"
  grep -q "^Usage: $(basename "$p") \[OPTIONS\] NODE SELECTOR LOGONFILE TEMPFILE$" "$work/help" ||
    fail "$(basename "$p") --help does not show the door's parameters"
done
grep -q 'KORVEN=' <("$hopkor" --help) || fail "hopkor --help does not name KORVEN"
grep -q 'SYSTEM=' <("$hopqz" --help) || fail "hopqz --help does not name SYSTEM"

# 3. Bad options and arguments: 64, one line on stderr, the drive untouched.
bbs="$work/bad"
"$demo" --keep "$bbs" --setup-only >/dev/null
snapshot() { (cd "$bbs" && find . -type f -print0 | sort -z | xargs -0 sha1sum); }
before=$(snapshot)
door="1 R C:\\BBS\\WELCOME.BBS C:\\BBS\\WELCOME.TMP"
while IFS='|' read -r program args; do
  [ -n "$program" ] || continue
  read -r -a argv <<<"$args"
  case "$program" in
    hopkor) exe=$hopkor ;; hopqz) exe=$hopqz ;; attach) exe=$attach ;; bbsrec) exe=$bbsrec ;; demo) exe=$demo ;;
  esac
  set +e
  (cd "$bbs" && KORVEN='C:\KORVEN' SYSTEM='C:\QZ' timeout 10 "$exe" "${argv[@]}" </dev/null >/dev/null 2>"$work/err")
  code=$?
  set -e
  [ "$code" -eq 64 ] || fail "$program $args: exit code $code, not 64: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$program $args: stderr is not one line: $(cat "$work/err")"
  [ "$(snapshot)" = "$before" ] || fail "$program $args changed the drive"
done <<EOF_CASES
hopkor|--com 1=bogus $door
hopkor|--com 9=stdio $door
hopkor|--com 1=listen:99999 $door
hopkor|--com 1=fd:x $door
hopkor|--com 1=tty: $door
hopqz|--com 1=bogus $door
hopkor|--screen-dump x.bmp $door
hopqz|--screen-dump screen $door
hopkor|--record x.txt $door
hopkor|--uart z80 $door
hopkor|--heap 0 $door
hopkor|--answer-timeout x $door
hopkor|--charset ebcdic $door
hopkor|--console bogus $door
hopkor|--trace irq $door
hopkor|--bogus $door
hopqz|--telnet maybe $door
hopqz|--drive CC $door
attach|--bogus
attach|--locks shift /nonexistent.sock
attach|
bbsrec|
bbsrec|bogus
bbsrec|dump
bbsrec|dump --kind user KORVEN/CONFIG.1
demo|--bogus
demo|--setup-only
demo|--refresh
demo|--bbs bogus
demo|--listen 0
EOF_CASES
echo "PASS: first run"
