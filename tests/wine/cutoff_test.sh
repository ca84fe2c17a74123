#!/bin/bash
# How a document ends at the printer when its host process ends: a reset whenever the process
# is ended before the document's end (TerminateProcess by a parent, SIGKILL, SIGTERM, SIGHUP;
# a stalled printer and mid-transfer; where Wine's server still holds the ended host's
# connection, the zero linger that makes its close a reset), and the whole job with an end of
# stream when the document ends, also at a slow printer and one that stalls, then reads.
#
# Usage: cutoff_test.sh WIN_BUILD_DIR [GROUP...] (all groups when none is named), with
# KV_VPRINTER naming the virtual printer. Opens real sockets: run inside a private network
# namespace with WINEPREFIX set and the wineserver started inside it (see
# tests/demo/demo_test.sh for a by-hand set-up).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: cutoff_test.sh WIN_BUILD_DIR [GROUP...]}
shift
HOST=$(realpath "$WIN_BUILD/bin/cutoff_host.exe")
PORT=KVCUTOFF

require_loopback_namespace
require_windows_tool "$HOST" cutoff_host
require_vprinter

open_work
WAS_THERE=$(timeout 60 wine "$HOST" prepare | tr -d '\r')
close_test() { timeout 60 wine "$HOST" cleanup "${WAS_THERE:-1}" "$PORT" >/dev/null 2>&1; }

make_job "$WORK/small.bin" $((2 * 1024 * 1024))
make_job "$WORK/large.bin" $((16 * 1024 * 1024))

# wait_for FILE SECONDS: true once FILE exists.
wait_for() {
  for _ in $(seq $(($2 * 20))); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# finish NAME: waits, bounded, for the printer's last report line; REPORT, END and BYTES.
finish() {
  for _ in $(seq 600); do
    grep -q '^done ' "$WORK/$1.report" 2>/dev/null && break
    sleep 0.05
  done
  finish_vprinter "$1"
  END=$(field "$REPORT" end)
  BYTES=$(field "$REPORT" bytes)
}

STALLED=(--stall 20000 --rcvbuf 4096)
SLOW=(--read-chunk 16384 --read-every 10 --rcvbuf 4096)

# Graceful documents: every byte and the printer's end of stream.
graceful() {
  local name=$1 addr=$2 job=$3
  shift 3
  start_vprinter "$name" "$addr" -n 1 --life 60000 "$@" || { verdict "$name"; return; }
  timeout 90 wine "$HOST" write "$PORT" "$addr" "$job" "$WORK/mark-$addr" >"$WORK/$name.out" 2>&1
  expect_eq "host's exit status" "$?" 0
  finish "$name"
  expect_job "$job"
  verdict "$name"
}
case_group_graceful() {
  graceful "ordinary document" 127.0.70.1 "$WORK/large.bin"
  graceful "slow printer" 127.0.70.2 "$WORK/small.bin" --read-chunk 65536 --read-every 20
  graceful "stalled, then reading" 127.0.70.3 "$WORK/small.bin" --stall 3000 --rcvbuf 4096
}

# printer_ended NAME SECONDS: true once the printer has recorded the end of its connection.
printer_ended() {
  for _ in $(seq $(($2 * 20))); do
    grep -q '^done ' "$WORK/$1.report" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# held_by_wine NAME ADDR: true when, with the host gone, Wine's server still holds the host's end
# of the connection, with the zero linger the module set, so that its close, whenever the server
# lets go, is a reset. Under load Wine's server has been seen to keep a socket of a process
# ended in the middle of a send for as long as the printer waited (60 s); on Windows the system
# closes it with the process. Shows the sockets and the prefix's Wine processes.
held_by_wine() {
  echo "     $1: no end at the printer 10 s after the host ended; the connection's sockets:"
  ss -tanpo "( dst $2 or src $2 )" | sed 's/^/       /'
  echo "     the prefix's Wine processes:"
  sh "$(dirname "${BASH_SOURCE[0]}")/prefix_processes.sh" "       "
  local holder linger
  holder=$(ss -tanpH "dst $2:9100" |
    sed -n 's/.*users:(("wineserver[0-9]*",pid=\([0-9]*\),fd=\([0-9]*\))).*/\1 \2/p' | head -1)
  [ -n "$holder" ] || return 1
  # shellcheck disable=SC2086 # PID and FD
  linger=$(python3 "$(dirname "${BASH_SOURCE[0]}")/socket_linger.py" $holder) || return 1
  echo "     held by Wine's server (pid and descriptor $holder), linger $linger"
  [ "$linger" = "1 0" ]
}

# printer_read ADDR: the printer at ADDR has read bytes of the job: its system received more than
# it still holds unread.
printer_read() {
  ss -tniH state established "src $1:9100" | awk '
    /^[0-9]/ { unread = $1 }
    match($0, /bytes_received:[0-9]+/) { got = substr($0, RSTART + 15, RLENGTH - 15) }
    END { exit !(got - unread > 0) }'
}

# cut_off NAME ADDR HOW PRINTER_OPTIONS...: the host is ended mid-document; the printer sees a
# reset and less than the job. It is ended once its first write was taken, and in a case
# "mid-transfer" once the printer has read some of the job too.
cut_off() {
  local name=$1 addr=$2 how=$3 status pid
  shift 3
  start_vprinter "$name" "$addr" -n 1 --life 60000 "$@" || { verdict "$name"; return; }
  local mark="$WORK/mark-$addr" go="$WORK/go-$addr" # no spaces: they go on a command line
  if [ "$how" = TerminateProcess ]; then
    # The parent gives its child 90 s to take its first write, 90 s more for the go, and 20 s to
    # end.
    timeout 240 wine "$HOST" terminate "$PORT" "$addr" "$WORK/large.bin" "$mark" "$go" \
      >"$WORK/$name.out" 2>&1 &
    pid=$!
  else
    # A signal ignored by whatever started the test (nohup ignores SIGHUP) stays ignored across
    # exec: the host gets the signals at their defaults, as a program started in a terminal.
    env --default-signal=HUP,TERM wine "$HOST" write "$PORT" "$addr" "$WORK/large.bin" "$mark" \
      >"$WORK/$name.out" 2>&1 &
    pid=$!
  fi
  # Wine starts a process slowly on two busy cores: 30 s ran out there, with other tests at once.
  if wait_for "$mark" 90; then
    if [[ "$name" == *mid-transfer* ]]; then
      wait_until 60 printer_read "$addr" || problem "the printer read nothing of the job"
    else
      sleep 0.3 # into the write that waits on the stalled printer
    fi
    if [ "$how" = TerminateProcess ]; then : >"$go"; else kill "-$how" "$pid"; fi
  else
    problem "the first write was never taken"
    kill -KILL "$pid"
  fi
  if [ "$how" = TerminateProcess ]; then
    wait "$pid"
    status=$?
    expect_eq "parent's exit status" "$status" 0
    status="$status, $(tr -d '\r' <"$WORK/$name.out")"
  else
    # Bounded: a process that ignored the signal is killed after 20 s and fails the case.
    for _ in $(seq 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && { problem "the host outlived SIG$how"; kill -KILL "$pid"; }
    wait "$pid"
    status=$?
  fi
  local held=no
  if ! printer_ended "$name" 10 && held_by_wine "$name" "$addr"; then
    held=yes
    # The printer would wait out its life for an end that Wine's server holds back; released, the
    # connection ends with a reset, and the printer with it.
    release_held "$addr"
  fi
  finish "$name"
  # Whatever Wine's server still holds of the connection (a printer that ended with its life
  # leaves it closed on the printer's side only) would keep the server busy for every later test.
  release_held "$addr"
  if [ $held = no ]; then expect_eq "end of the job" "$END" rst; fi
  expect_lt "bytes the printer got" "$BYTES" $((16 * 1024 * 1024))
  if [[ "$name" == *mid-transfer* ]]; then expect_ge "bytes the printer got" "$BYTES" 1; fi
  echo "     $name: host status $status; printer bytes=$BYTES end=$END"
  verdict "$name"
}
case_group_terminate_process() {
  cut_off "TerminateProcess, stalled printer" 127.0.70.11 TerminateProcess "${STALLED[@]}"
  cut_off "TerminateProcess, mid-transfer" 127.0.70.12 TerminateProcess "${SLOW[@]}"
}
case_group_sigkill() {
  cut_off "SIGKILL, stalled printer" 127.0.70.13 KILL "${STALLED[@]}"
  cut_off "SIGKILL, mid-transfer" 127.0.70.14 KILL "${SLOW[@]}"
}
case_group_sigterm() {
  cut_off "SIGTERM, stalled printer" 127.0.70.15 TERM "${STALLED[@]}"
  cut_off "SIGTERM, mid-transfer" 127.0.70.16 TERM "${SLOW[@]}"
}
case_group_sighup() {
  cut_off "SIGHUP (the terminal closed), stalled printer" 127.0.70.17 HUP "${STALLED[@]}"
  cut_off "SIGHUP (the terminal closed), mid-transfer" 127.0.70.18 HUP "${SLOW[@]}"
}

run_case_groups "$@"
