#!/bin/sh
# Callers who come in over SSH: sshd runs this as the forced command of the
# door's account (in sshd_config: Match User door / ForceCommand
# /usr/share/doc/hopgate/examples/ssh-door.sh), and the door talks to the
# caller over stdio. A stdio line speaks no telnet (it is as --telnet off),
# and an SSH client is a UTF-8 terminal today, hence --charset utf8; the
# caller closing the session is a lost carrier. On the session's pseudo
# terminal the line puts it in raw mode for the run and back after; the log
# goes to syslog, since stderr is the caller's screen too.
#
# A BBS that speaks SSH itself (or any gateway with a socket to the door)
# hands the door one end of a socketpair as a descriptor instead, with no
# telnet on it:
#     hopkor --telnet off --com 1=fd:3 7 R 'C:\BBS\NEWS.BBS' 'C:\BBS\NEWS.TMP' 3<&"$door_end"
# Node 1 for every caller suits one at a time; a BBS gives each session its
# own node number (see hopgate-nodes.sh for logon files several nodes share).
export KORVEN='C:\KORVEN'
exec hopkor --drive C=/srv/bbs --console none --log syslog --charset utf8 --com 1=stdio \
  1 R 'C:\BBS\WELCOME.BBS' 'C:\BBS\WELCOME.TMP'
