#!/usr/bin/env bash
# The log's outcome line of a run, as a sysop reads it afterwards: a "y" run,
# an "n" run, a restore run, a lost carrier and a failed rename of both
# programs on stderr; the lines of two nodes running at once in one shared
# --log FILE, each whole and none mixed with another; and the same line
# through syslog, with a socket standing in for /dev/log in a mount
# namespace of our own (skipped where the machine allows none).
# Arguments (from CTest): hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
build=$(realpath "$3")
hopkor=$build/apps/hopkor/hopkor
hopqz=$build/apps/hopqz/hopqz
demo=$build/tools/demo/hopgate-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A sample BBS of each kind with a remote caller (the --listen port is not
# used: the caller is on stdio).
"$demo" --bbs korven --keep "$work/kor" --setup-only --listen 2 >/dev/null
"$demo" --bbs qz --keep "$work/qz" --setup-only --listen 2 >/dev/null
logon='C:\BBS\WELCOME.BBS'
temp='C:\BBS\WELCOME.TMP'

# door PROGRAM SELECTOR ANSWER [TEMP] [HOST OPTIONS...]: one run on a stdio
# line whose caller sends ANSWER after a moment and then hangs up ("-": the
# caller hangs up at once). Its stderr is in $work/err, its exit code in $code.
door() {
  local program=$1 selector=$2 answer=$3 tmp=${4:-$temp}
  shift 4 || shift $#
  local dir env
  if [ "$program" = hopkor ]; then
    dir=$work/kor env=KORVEN='C:\KORVEN'
  else
    dir=$work/qz env=SYSTEM='C:\QZ'
  fi
  code=0
  if [ "$answer" = - ]; then
    (cd "$dir" && env "$env" timeout 20 "$build/apps/$program/$program" --console none --com 1=stdio "$@" 1 \
      "$selector" "$logon" "$tmp" </dev/null >/dev/null 2>"$work/err") || code=$?
  else
    (sleep 0.5; printf '%s' "$answer"; sleep 0.5) |
      (cd "$dir" && env "$env" timeout 20 "$build/apps/$program/$program" --console none --com 1=stdio "$@" 1 \
        "$selector" "$logon" "$tmp" >/dev/null 2>"$work/err") || code=$?
  fi
}
# expect WANT: the run's last stderr line is WANT.
expect() {
  local got
  got=$(tail -n 1 "$work/err")
  [ "$got" = "$1" ] || fail "want the line
  $1
got
  $got
stderr:
$(cat "$work/err")"
}
hidden() { [ -f "$work/$1/BBS/WELCOME.TMP" ] && [ ! -e "$work/$1/BBS/WELCOME.BBS" ]; }

renamed="from=\"$logon\" to=\"$temp\""
back="from=\"$temp\" to=\"$logon\""
for p in hopkor hopqz; do
  b=$([ $p = hopkor ] && echo kor || echo qz)
  # HOPKOR takes one key, HOPQZ a line.
  y=$([ $p = hopkor ] && echo y || printf 'y\r')
  n=$([ $p = hopkor ] && echo n || printf 'n\r')
  door $p 3 "$n"
  expect "$p[1]: run: selector=\"3\" design=3 answer=\"n\" rename=none exit=0 end=normal"
  door $p 2 "$y"
  expect "$p[1]: run: selector=\"2\" design=2 answer=\"y\" rename=done $renamed exit=0 end=normal"
  hidden $b || fail "$p: the logon file was not hidden"
  door $p B -
  expect "$p[1]: run: selector=\"B\" design=none answer=none rename=done $back exit=0 end=normal"
  # The caller is gone before the prompt.
  door $p 1 -
  expect "$p[1]: run: selector=\"1\" design=1 answer=none rename=none exit=0 end=carrier-lost"
  # A temporary name in a folder that is not there: DOS error 3.
  door $p 4 "$y" 'C:\NOPE\WELCOME.TMP'
  [ "$code" -eq 3 ] || fail "$p: a failed rename gave exit code $code"
  expect "$p[1]: run: selector=\"4\" design=4 answer=\"y\" rename=failed error=3 from=\"$logon\" to=\"C:\\NOPE\\WELCOME.TMP\" exit=3 end=error"
done
# What the host writes besides carries the same prefix.
grep -q '^hopqz\[1\]: ' "$work/err" || fail "a host line without its prefix: $(cat "$work/err")"

# Two nodes (HOPKOR and HOPQZ) writing one log file at the same time, each
# run with its sysop line and its outcome line.
shared=$work/shared.log
runs=25
for p in hopkor hopqz; do
  (
    b=$([ $p = hopkor ] && echo kor || echo qz)
    env=$([ $p = hopkor ] && echo KORVEN='C:\KORVEN' || echo SYSTEM='C:\QZ')
    cd "$work/$b"
    for _ in $(seq $runs); do
      env "$env" "$build/apps/$p/$p" --console none --com 1=none --log "$shared" 1 B "$logon" "$temp" </dev/null \
        >/dev/null 2>>"$work/shared.err"
    done
  ) &
done
wait
[ ! -s "$work/shared.err" ] || fail "a run with --log FILE wrote to stderr: $(cat "$work/shared.err")"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}'
outcome='run: selector="B" design=none answer=none rename=none exit=0 end=normal'
bad=$(grep -Evx "$stamp (hopkor|hopqz)\[1\]: (Hopgate, Nothing 2 do\.\.\.|$outcome)" "$shared" || true)
[ -z "$bad" ] || fail "lines not whole in the shared log:
$bad"
for p in hopkor hopqz; do
  count=$(grep -c "^.* $p\[1\]: $outcome\$" "$shared" || true)
  [ "$count" -eq $runs ] || fail "$p: $count outcome lines in the shared log, want $runs"
done
[ "$(wc -l <"$shared")" -eq $((4 * runs)) ] || fail "the shared log has $(wc -l <"$shared") lines, want $((4 * runs))"

# syslog(3) to a socket bound over /dev/log in a namespace of our own.
if ! unshare -rm true 2>/dev/null; then
  echo "syslog: skipped (no user and mount namespace here)"
  exit 0
fi
received=$work/syslog.txt
socat -u UNIX-RECV:"$work/log.sock" OPEN:"$received",creat,append &
receiver=$!
trap 'kill $receiver 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -S "$work/log.sock" ] && break
  sleep 0.05
done
# A /dev of our own: the nodes a run needs, and the socket as /dev/log.
unshare -rm bash -c '
  set -e
  work=$1
  shift
  mkdir "$work/dev"
  mount --rbind /dev "$work/dev"
  mount -t tmpfs tmpfs /dev
  for n in null zero full random urandom tty; do touch /dev/$n; mount --bind "$work/dev/$n" /dev/$n; done
  touch /dev/log
  mount --bind "$work/log.sock" /dev/log
  cd "$work/kor"
  (sleep 0.5; printf y; sleep 0.5) | KORVEN="C:\KORVEN" "$@" --console none --com 1=stdio --log syslog 1 5 \
    "C:\BBS\WELCOME.BBS" "C:\BBS\WELCOME.TMP" >/dev/null
' bash "$work" "$hopkor" 2>"$work/err" || fail "the syslog run failed: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "a run with --log syslog wrote to stderr: $(cat "$work/err")"
for _ in $(seq 100); do
  grep -q 'end=' "$received" 2>/dev/null && break
  sleep 0.05
done
# One datagram per line, each "<priority>timestamp ident[pid]: message";
# the daemon facility at the info level is priority 30.
got=$(sed 's/<[0-9]*>/\n&/g' "$received" | grep 'run: ' || true)
want="hopkor\[[0-9]+\]: node 1: run: selector=\"5\" design=5 answer=\"y\" rename=done from=\"C:\\\\BBS\\\\WELCOME.BBS\" to=\"C:\\\\BBS\\\\WELCOME.TMP\" exit=0 end=normal"
echo "$got" | grep -Eqx "<30>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} $want" || fail "syslog got
$(cat "$received")"
echo "ok"
