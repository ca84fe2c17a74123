#!/bin/bash
# Drives every mode of vprinter over loopback with vpclient and checks what
# the client saw, the report, the output files and the exit status. The cases
# come in groups; CTest runs each group as a test of its own, each group on an
# address of its own (127.0.80.N, N its place in this file).
#
# Usage: vprinter_test.sh VPCLIENT [GROUP...] (all groups when none is named),
# with KV_VPRINTER naming the printer. Opens real sockets, so run it inside a
# private network namespace:
#   unshare -n sh -c 'ip link set lo up; KV_VPRINTER=build/native/tools/vprinter/vprinter \
#     bash tests/vprinter/vprinter_test.sh build/native/tests/vprinter/vpclient hold'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

VPCLIENT=${1:?usage: vprinter_test.sh VPCLIENT [GROUP...]}
shift
PORT=9100

require_loopback_namespace
require_vprinter
open_work
before_group() { ADDR=127.0.80.$CASE_GROUP_NUMBER; }

# Jobs that cases of more than one group send.
make_job "$WORK/hold.job" 20000
: >"$WORK/empty.job"

# span "k1=v1 ..." FROM TO -> TO - FROM, or "missing" when either is not a
# number, so that a check on it fails instead of the arithmetic.
span() {
  local from to
  from=$(field "$1" "$2")
  to=$(field "$1" "$3")
  if [[ "$from" =~ ^[0-9]+$ && "$to" =~ ^[0-9]+$ ]]; then echo $((to - from)); else echo missing; fi
}

# start_printer NAME ARGS...: runs vprinter with a report and ready file named
# after NAME and waits until it listens.
start_printer() {
  local name=$1
  shift
  rm -f "$WORK/$name.ready"
  launch_vprinter "$WORK/$name.ready" "$WORK/$name.err" -a "$ADDR" -p "$PORT" \
    -r "$WORK/$name.report" "$@" && return 0
  problem "$name: printer did not get ready: $(cat "$WORK/$name.err")"
  return 1
}
# Waits for the printer and sets PRINTER_STATUS. Every run sets --life; one
# that outlives it by far is a failure, not a hang.
finish_printer() {
  local tries=400 # 20 s
  while kill -0 "$PRINTER_PID" 2>/dev/null && [ $tries -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  if [ $tries -eq 0 ]; then
    problem "printer $PRINTER_PID did not exit; killed"
    kill -KILL "$PRINTER_PID"
  fi
  wait "$PRINTER_PID"
  PRINTER_STATUS=$?
}
client() { timeout 30 "$VPCLIENT" -a "$ADDR" -p "$PORT" "$@"; }
report_of() { grep "^connection=$2 " "$WORK/$1.report"; }
# wait_for_lines FILE N SECONDS: until FILE holds N whole lines (ended by a newline).
wait_for_lines() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}

# What each job carried: its bytes, its digest, the output files.
case_group_records() {
  SIZES=(0 1 3 55 56 57 63 64 65 119 120 128 1000 65535 65536 65537 1048579)
  start_printer sizes -n ${#SIZES[@]} --life 20000 -o "$WORK/sizes-%n.out" && {
    n=0
    for size in "${SIZES[@]}"; do
      n=$((n + 1))
      make_job "$WORK/size-$n.job" "$size"
      client --send "$WORK/size-$n.job" >/dev/null
    done
    finish_printer
    expect_eq "sizes: exit status" "$PRINTER_STATUS" 0
    n=0
    for size in "${SIZES[@]}"; do
      n=$((n + 1))
      line=$(report_of sizes $n)
      expect_eq "sizes $size: bytes" "$(field "$line" bytes)" "$size"
      expect_eq "sizes $size: sha256" "$(field "$line" sha256)" "$(sha_of "$WORK/size-$n.job")"
      expect_eq "sizes $size: end" "$(field "$line" end)" fin
      expect_same_file "sizes $size: output" "$WORK/size-$n.job" "$WORK/sizes-$n.out"
    done
    expect_eq "sizes: last line" "$(tail -n 1 "$WORK/sizes.report")" "done connections=${#SIZES[@]}"
    expect_eq "sizes: line count" "$(wc -l <"$WORK/sizes.report")" $((${#SIZES[@]} + 1))
    expect_eq "sizes: ready file holds the pid" "$(cat "$WORK/sizes.ready")" "$PRINTER_PID"
  }

  verdict "sha256 and bytes for many job sizes, one output file per connection"

  make_job "$WORK/count.job" 3000000
  start_printer count -n 1 --life 10000 --no-digest -o "$WORK/count.out" && {
    client --send "$WORK/count.job" >/dev/null
    finish_printer
    line=$(report_of count 1)
    expect_eq "count: bytes" "$(field "$line" bytes)" 3000000
    expect_eq "count: no digest" "$(field "$line" sha256)" -
    expect_eq "count: end" "$(field "$line" end)" fin
    expect_same_file "count: output" "$WORK/count.job" "$WORK/count.out"
  }

  verdict "--no-digest only counts, and still writes the output"

  make_job "$WORK/append-a.job" 70000
  make_job "$WORK/append-b.job" 12345
  printf 'kept\n' >"$WORK/append.out"
  start_printer append -n 2 --life 10000 -o "$WORK/append.out" && {
    client --send "$WORK/append-a.job" >/dev/null
    client --send "$WORK/append-b.job" >/dev/null
    finish_printer
    cat <(printf 'kept\n') "$WORK/append-a.job" "$WORK/append-b.job" >"$WORK/append.expected"
    expect_same_file "append: output" "$WORK/append.expected" "$WORK/append.out"
  }

  verdict "one output file takes every job, appended"
}

# One connection at a time, and the clients waiting meanwhile.
case_group_backlog() {
  make_job "$WORK/seq.job" 5000
  start_printer seq -n 2 --life 10000 --hold 300 && {
    client --send "$WORK/seq.job" >"$WORK/seq-1.client" &
    first=$!
    client --send "$WORK/seq.job" >"$WORK/seq-2.client"
    wait $first
    finish_printer
    closed_1=$(field "$(report_of seq 1)" closed_ms)
    accepted_2=$(field "$(report_of seq 2)" accepted_ms)
    expect_ge "seq: second accepted after first closed" "$accepted_2" "$closed_1"
    expect_eq "seq: second job intact" "$(field "$(report_of seq 2)" sha256)" "$(sha_of "$WORK/seq.job")"
    expect_eq "seq: first was not queued" "$(field "$(report_of seq 1)" queued_ms)" -
    queued_2=$(field "$(report_of seq 2)" queued_ms)
    expect_ge "seq: second seen waiting while the first was served" "$queued_2" "$(field "$(report_of seq 1)" accepted_ms)"
    expect_lt "seq: seen before the first closed" "$queued_2" "$((closed_1 + 1))"
    grep -q 'connection 1: another client is waiting in the backlog' "$WORK/seq.err" || problem "seq: note: $(cat "$WORK/seq.err")"
  }

  verdict "connections are served one at a time"

  start_printer unserved -n 1 --life 10000 --hold 500 && {
    client --send "$WORK/seq.job" >/dev/null &
    first=$!
    sleep 0.2
    client --send "$WORK/seq.job" --limit 3000 >/dev/null &
    second=$!
    wait $first
    finish_printer
    wait $second
    expect_eq "unserved: one connection" "$(tail -n 1 "$WORK/unserved.report")" "done connections=1"
    grep -q 'a client waiting in the backlog since [0-9]* ms was not served' "$WORK/unserved.err" || problem "unserved: note: $(cat "$WORK/unserved.err")"
  }

  verdict "a client still waiting when the printer exits is noted"
}

# Our side held open after the client's end of stream.
case_group_hold() {
  # hold value, then the largest hold_ms that still counts as closing at once
  for hold in 0 400; do
    start_printer "hold$hold" -n 1 --life 10000 --hold $hold || continue
    out=$(client --send "$WORK/hold.job")
    finish_printer
    line=$(report_of "hold$hold" 1)
    expect_eq "hold $hold: client saw the close" "$(field "$out" result)" eof
    expect_eq "hold $hold: end" "$(field "$line" end)" fin
    expect_ge "hold $hold: hold_ms" "$(field "$line" hold_ms)" $hold
    expect_eq "hold $hold: hold_ms = closed_ms - eof_ms" "$(field "$line" hold_ms)" \
      "$(span "$line" eof_ms closed_ms)"
    if [ $hold -gt 0 ]; then
      expect_ge "hold $hold: client waited" "$(field "$out" printer_closed_ms)" $hold
    else
      expect_lt "hold 0: closed at once" "$(field "$line" hold_ms)" 200
    fi
  done

  verdict "hold after the client's end of stream"

  start_printer holdlife -n 1 --life 800 --hold -1 && {
    out=$(client --send "$WORK/hold.job")
    finish_printer
    line=$(report_of holdlife 1)
    expect_eq "hold -1: exit status" "$PRINTER_STATUS" 0
    expect_eq "hold -1: end" "$(field "$line" end)" fin
    expect_ge "hold -1: closed at the end of life" "$(field "$line" closed_ms)" 800
    expect_lt "hold -1: not long after it" "$(field "$line" closed_ms)" 1800
    expect_ge "hold -1: client waited" "$(field "$out" printer_closed_ms)" 500
    expect_eq "hold -1: last line" "$(tail -n 1 "$WORK/holdlife.report")" "done connections=1"
  }

  verdict "hold until the printer exits"

  start_printer giveup -n 1 --life 5000 --hold -1 && {
    out=$(client --send "$WORK/hold.job" --give-up 300)
    finish_printer
    line=$(report_of giveup 1)
    expect_eq "give-up: client result" "$(field "$out" result)" gave-up
    expect_eq "give-up: end" "$(field "$line" end)" fin
    expect_ge "give-up: held until the client left" "$(field "$line" hold_ms)" 250
    expect_lt "give-up: closed when the client reset" "$(field "$line" closed_ms)" 4000
  }

  verdict "a client that gives up during the hold and resets"
}

# A stall, and the receive window that holds the client back.
case_group_window() {
  make_job "$WORK/stall.job" 2097152
  start_printer stall -n 1 --life 10000 --stall 600 --rcvbuf 4096 && {
    out=$(client --send "$WORK/stall.job" --sndbuf 4096)
    finish_printer
    line=$(report_of stall 1)
    expect_eq "stall: bytes" "$(field "$line" bytes)" 2097152
    expect_eq "stall: sha256" "$(field "$line" sha256)" "$(sha_of "$WORK/stall.job")"
    expect_ge "stall: nothing read during the stall" \
      "$(span "$line" accepted_ms first_byte_ms)" 600
    expect_ge "stall: client's sends blocked" "$(field "$out" sent_all_ms)" 550
  }

  verdict "stall with a small receive window"

  # rcvbuf option, then whether the client got less than 32 KiB out during the
  # first 300 ms of a stall; the window without --rcvbuf is larger than that.
  while read -r rcvbuf small; do
    name="window-$rcvbuf"
    rcvbuf_args=()
    [ "$rcvbuf" != - ] && rcvbuf_args=(--rcvbuf "$rcvbuf")
    start_printer "$name" -n 1 --life 10000 --stall 600 "${rcvbuf_args[@]}" || continue
    out=$(client --send "$WORK/stall.job" --sndbuf 4096 --probe 300)
    finish_printer
    probe=$(field "$out" sent_at_probe)
    if [ "$small" = yes ]; then
      expect_lt "$name: sent during the stall" "$probe" 32768
    else
      expect_ge "$name: sent during the stall" "$probe" 32768
    fi
    expect_eq "$name: job intact" "$(field "$(report_of "$name" 1)" sha256)" "$(sha_of "$WORK/stall.job")"
  done <<'EOF'
4096 yes
- no
EOF

  verdict "a small receive window holds back a stalled client"
}

# Resets, by the printer and by the client.
case_group_resets() {
  make_job "$WORK/reset.job" 300000
  head -c 5000 "$WORK/reset.job" >"$WORK/reset5000.job"
  # limit, job, how the client ends. A job of exactly the limit with no
  # half-close leaves nothing unread, so only the linger setting makes the
  # close a reset.
  while read -r limit job client_end; do
    name="reset-$limit-$job"
    start_printer "$name" -n 1 --life 10000 --reset-after "$limit" || continue
    out=$(client --send "$WORK/$job.job" --end "$client_end")
    finish_printer
    line=$(report_of "$name" 1)
    head -c "$limit" "$WORK/$job.job" >"$WORK/$name.head"
    expect_eq "$name: client saw a reset" "$(field "$out" result)" reset
    expect_eq "$name: end" "$(field "$line" end)" reset-by-us
    expect_eq "$name: bytes" "$(field "$line" bytes)" "$limit"
    expect_eq "$name: sha256 of the first bytes" "$(field "$line" sha256)" "$(sha_of "$WORK/$name.head")"
  done <<'EOF'
0 reset fin
5000 reset fin
65543 reset fin
5000 reset5000 wait
EOF

  verdict "reset after N bytes"

  # The client's sends all succeed into the buffers and it closes; the printer,
  # still reading slowly, sends a status line, which the closed socket answers
  # with a reset.
  make_job "$WORK/late.job" 2097152
  start_printer late -n 1 --life 10000 --read-chunk 8192 --read-every 100 --rcvbuf 4096 \
    --reply 'STATUS\n' --reply-delay 2000 && {
    out=$(client --send "$WORK/late.job" --end close)
    finish_printer
    line=$(report_of late 1)
    expect_eq "late: client sent everything" "$(field "$out" sent)" 2097152
    expect_eq "late: client closed" "$(field "$out" result)" closed
    expect_eq "late: end" "$(field "$line" end)" rst
    expect_lt "late: bytes cut short" "$(field "$line" bytes)" 1048576
    expect_ge "late: read until the reply" "$(field "$line" bytes)" 81920
    expect_eq "late: no end of stream" "$(field "$line" eof_ms)" -
    expect_ge "late: reply sent at the delay" "$(span "$line" accepted_ms reply_ms)" 2000
    expect_lt "late: reset soon after the reply" "$(span "$line" reply_ms closed_ms)" 1000
  }

  verdict "a slow reader answers late to a client that closed: the client's reset cuts the job"

  make_job "$WORK/quiet.job" 30000
  # name, bytes read before the reset, words of the note, then the printer's
  # options. The client sends everything, waits 300 ms and resets, long before
  # the stall or the slow reader's next period ends.
  while read -r name read_bytes words args; do
    eval "set -- $args"
    start_printer "quiet-$name" -n 1 --life 10000 "$@" || continue
    out=$(client --send "$WORK/quiet.job" --pause-after 30000 --pause 300 --end rst)
    finish_printer
    line=$(report_of "quiet-$name" 1)
    expect_eq "quiet $name: client reset" "$(field "$out" result)" reset-sent
    expect_eq "quiet $name: end" "$(field "$line" end)" rst
    expect_eq "quiet $name: bytes" "$(field "$line" bytes)" "$read_bytes"
    head -c "$read_bytes" "$WORK/quiet.job" >"$WORK/quiet-$name.head"
    expect_eq "quiet $name: sha256" "$(field "$line" sha256)" "$(sha_of "$WORK/quiet-$name.head")"
    expect_lt "quiet $name: seen at once" "$(span "$line" accepted_ms closed_ms)" 2000
    grep -q "reset by the client ${words//_/ } after $read_bytes bytes" "$WORK/quiet-$name.err" || problem "quiet $name: note: $(cat "$WORK/quiet-$name.err")"
  done <<'EOF'
stall 0 during_the_stall --stall 4000
slow 1000 between_slow_reads --read-chunk 1000 --read-every 4000
EOF

  verdict "a client's reset is seen while the printer is not reading"

  make_job "$WORK/rst.job" 30000
  start_printer rst -n 1 --life 5000 && {
    out=$(client --send "$WORK/rst.job" --pause-after 30000 --pause 300 --end rst)
    finish_printer
    line=$(report_of rst 1)
    expect_eq "rst: client result" "$(field "$out" result)" reset-sent
    expect_eq "rst: end" "$(field "$line" end)" rst
    expect_eq "rst: bytes" "$(field "$line" bytes)" 30000
    expect_eq "rst: sha256" "$(field "$line" sha256)" "$(sha_of "$WORK/rst.job")"
    expect_eq "rst: no end of stream" "$(field "$line" eof_ms)" -
  }

  verdict "client reset"
}

# Replies: their bytes, and when they go out.
case_group_reply() {
  printf 'OK\r\n\t\\\000\377z' >"$WORK/escapes.expected"
  start_printer escapes -n 1 --life 5000 --reply 'OK\r\n\t\\\x00\xffz' && {
    client --send "$WORK/hold.job" --recv "$WORK/escapes.got" >/dev/null
    finish_printer
    expect_same_file "escapes: reply bytes" "$WORK/escapes.expected" "$WORK/escapes.got"
    expect_eq "escapes: reply_bytes" "$(field "$(report_of escapes 1)" reply_bytes)" 9
  }

  verdict "reply text with escapes"

  # Larger than the socket buffers, so most of it goes out after the client's
  # end of stream.
  make_job "$WORK/bigreply.bin" 16000000
  make_job "$WORK/bigreply.job" 1000
  start_printer bigreply -n 1 --life 10000 --reply-file "$WORK/bigreply.bin" && {
    client --send "$WORK/bigreply.job" --recv "$WORK/bigreply.got" >/dev/null
    finish_printer
    expect_same_file "reply-file: reply bytes" "$WORK/bigreply.bin" "$WORK/bigreply.got"
    expect_eq "reply-file: job intact" "$(field "$(report_of bigreply 1)" sha256)" "$(sha_of "$WORK/bigreply.job")"
  }

  verdict "large reply from a file: partial writes, still sent after end of stream"

  printf 'STATUS\n' >"$WORK/status.expected"
  make_job "$WORK/r3000.job" 3000
  make_job "$WORK/r1000.job" 1000
  make_job "$WORK/r999.job" 999
  # job, client pause options, reply bytes expected at the pause's end, in all
  while read -r job pause_after at_pause total; do
    name="after-$job-$pause_after"
    pause_args=()
    [ "$pause_after" != - ] && pause_args=(--pause-after "$pause_after" --pause 400)
    start_printer "$name" -n 1 --life 5000 --reply 'STATUS\n' --reply-after 1000 || continue
    out=$(client --send "$WORK/$job.job" "${pause_args[@]}" --recv "$WORK/$name.got")
    finish_printer
    expect_eq "$name: received at the pause" "$(field "$out" received_at_pause)" "$at_pause"
    expect_eq "$name: received in all" "$(field "$out" received)" "$total"
    expect_eq "$name: reply_bytes" "$(field "$(report_of "$name" 1)" reply_bytes)" "$total"
    if [ "$total" -gt 0 ]; then
      expect_same_file "$name: reply" "$WORK/status.expected" "$WORK/$name.got"
    fi
  done <<'EOF'
r3000 999 0 7
r3000 1000 7 7
r1000 - - 7
r999 - - 0
EOF

  verdict "reply after N job bytes"

  make_job "$WORK/delay.job" 5000
  # name, how the client ends, the report's end, least reply_ms - accepted_ms
  # (- for no reply), least printer_closed_ms the client saw, reply bytes the
  # client received, then the printer's options.
  while read -r name client_end end least_reply least_closed received args; do
    eval "set -- $args"
    start_printer "delay-$name" -n 1 "$@" --reply 'STATUS\n' || continue
    out=$(client --send "$WORK/delay.job" --end "$client_end" --recv "$WORK/delay-$name.got")
    finish_printer
    line=$(report_of "delay-$name" 1)
    expect_eq "delay $name: end" "$(field "$line" end)" "$end"
    expect_eq "delay $name: bytes" "$(field "$line" bytes)" 5000
    expect_eq "delay $name: client received" "$(field "$out" received)" "$received"
    if [ "$least_reply" = - ]; then
      expect_eq "delay $name: no reply" "$(field "$line" reply_ms)" -
    else
      expect_ge "delay $name: reply delayed" "$(span "$line" accepted_ms reply_ms)" "$least_reply"
      expect_eq "delay $name: reply_bytes" "$(field "$line" reply_bytes)" 7
      expect_same_file "delay $name: reply" "$WORK/status.expected" "$WORK/delay-$name.got"
    fi
    expect_ge "delay $name: client waited for the close" "$(field "$out" printer_closed_ms)" "$least_closed"
  done <<'EOF'
fin fin fin 600 550 7 --life 5000 --reply-delay 600
hold fin fin 300 950 7 --life 5000 --reply-delay 300 --hold 1000
stall wait timeout 400 850 7 --life 5000 --reply-delay 400 --stall 600 --idle 300
life fin fin - 700 0 --life 800 --reply-delay 3000
EOF

  verdict "reply after a delay, also once the client has ended its side"
}

# A slow reader.
case_group_slow() {
  make_job "$WORK/slow128k.job" 131072
  make_job "$WORK/slow64k.job" 65536
  make_job "$WORK/slow20000.job" 20000
  # name, job, how the client ends, the report's end, the span (from, to) that
  # the pace makes at least this long, least sent_all_ms of the client, then the
  # printer's options. slow8k: 16 reads 100 ms apart, the small windows hold the
  # client back; chunk: the cap alone does not pace; idle: --idle counts only
  # while the reader is ready, so it ends the job only once the client is quiet.
  while read -r name job client_end end from to least sent_all args; do
    eval "set -- $args"
    start_printer "slow-$name" -n 1 --life 10000 "$@" || continue
    out=$(client --send "$WORK/$job.job" --sndbuf 4096 --end "$client_end")
    finish_printer
    line=$(report_of "slow-$name" 1)
    expect_eq "slow $name: end" "$(field "$line" end)" "$end"
    expect_eq "slow $name: bytes" "$(field "$line" bytes)" "$(wc -c <"$WORK/$job.job")"
    expect_eq "slow $name: sha256" "$(field "$line" sha256)" "$(sha_of "$WORK/$job.job")"
    expect_ge "slow $name: paced" "$(span "$line" "$from" "$to")" "$least"
    expect_ge "slow $name: client held back" "$(field "$out" sent_all_ms)" "$sent_all"
  done <<'EOF'
slow8k slow128k fin fin first_byte_ms eof_ms 1500 1000 --read-chunk 8192 --read-every 100 --rcvbuf 4096
chunk slow64k fin fin first_byte_ms eof_ms 0 0 --read-chunk 1000
idle slow20000 wait timeout first_byte_ms closed_ms 1200 0 --read-chunk 4096 --read-every 300 --idle 200
EOF
  start_printer slow-notes -n 1 --life 5000 --read-chunk 512 --read-every 50 && {
    client --send "$WORK/slow20000.job" >/dev/null
    finish_printer
    grep -q 'reading at most 512 bytes every 50 ms' "$WORK/slow-notes.err" || problem "slow: note: $(cat "$WORK/slow-notes.err")"
  }

  verdict "slow reader: at most N bytes every M ms"
}

# How a connection and the printer end: quiet clients, --life, a signal.
case_group_ends() {
  make_job "$WORK/idle.job" 100
  # job, stall, the moment the quiet time counts from, least ms from it to close
  while read -r job stall from least; do
    name="idle-$job-$stall"
    start_printer "$name" -n 1 --life 5000 --idle 300 --stall "$stall" || continue
    out=$(client --send "$WORK/$job.job" --end wait)
    finish_printer
    line=$(report_of "$name" 1)
    expect_eq "$name: end" "$(field "$line" end)" timeout
    expect_eq "$name: bytes" "$(field "$line" bytes)" "$(wc -c <"$WORK/$job.job")"
    expect_eq "$name: client saw the close" "$(field "$out" result)" eof
    expect_ge "$name: closed after the quiet time" \
      "$(span "$line" "$from" closed_ms)" "$least"
  done <<'EOF'
idle 0 first_byte_ms 300
empty 400 accepted_ms 700
EOF

  verdict "idle timeout"

  start_printer life -n 5 --life 700 && {
    out=$(client --send "$WORK/idle.job" --end wait)
    finish_printer
    line=$(report_of life 1)
    expect_eq "life: exit status" "$PRINTER_STATUS" 0
    expect_eq "life: end" "$(field "$line" end)" life
    expect_ge "life: closed at the end of life" "$(field "$line" closed_ms)" 700
    expect_lt "life: not long after it" "$(field "$line" closed_ms)" 1700
    expect_eq "life: client saw the close" "$(field "$out" result)" eof
    expect_eq "life: last line" "$(tail -n 1 "$WORK/life.report")" "done connections=1"
  }

  verdict "life ends a connection"

  started=$(date +%s%N)
  timeout 10 "$VPRINTER" -a "$ADDR" -p "$PORT" --life 300 -q >"$WORK/stdout.out" 2>"$WORK/stdout.err"
  expect_eq "stdout: exit status" $? 0
  took_ms=$((($(date +%s%N) - started) / 1000000))
  expect_ge "stdout: lived its life" "$took_ms" 300
  expect_lt "stdout: and no longer" "$took_ms" 1300
  expect_eq "stdout: report" "$(cat "$WORK/stdout.out")" "done connections=0"
  expect_eq "stdout: quiet" "$(wc -c <"$WORK/stdout.err")" 0

  verdict "life with no connection, report on stdout, quiet"

  start_printer term --life 10000 && {
    kill -TERM "$PRINTER_PID"
    finish_printer
    expect_eq "term: exit status" "$PRINTER_STATUS" 0
    expect_eq "term: report" "$(cat "$WORK/term.report")" "done connections=0"
    expect_eq "term: listening note" "$(head -n 1 "$WORK/term.err")" "vprinter: listening on $ADDR:$PORT"
  }

  verdict "stop on SIGTERM"
}

# The command line: errors, spellings, --help, --version; runtime errors.
case_group_command_line() {
  start_printer busy --life 3000 && {
    timeout 10 "$VPRINTER" -a "$ADDR" -p "$PORT" --life 1000 >/dev/null 2>"$WORK/busy2.err"
    expect_eq "busy: exit status" $? 1
    grep -q 'address already in use' "$WORK/busy2.err" || problem "busy: reason: $(cat "$WORK/busy2.err")"
    kill -TERM "$PRINTER_PID"
    finish_printer
  }
  timeout 10 "$VPRINTER" -a "$ADDR" -p "$PORT" --life 1000 -o "$WORK/no/such/dir/out" 2>/dev/null
  expect_eq "unwritable output: exit status" $? 1
  timeout 10 "$VPRINTER" -a "$ADDR" -p "$PORT" --life 1000 -r "$WORK/no/such/dir/report" 2>/dev/null
  expect_eq "unwritable report: exit status" $? 1

  verdict "runtime errors exit 1"

  while IFS= read -r args; do
    eval "set -- $args"
    timeout 10 "$VPRINTER" --life 1000 "$@" >"$WORK/bad.out" 2>"$WORK/bad.err"
    status=$?
    expect_eq "bad [$args]: exit status" $status 2
    expect_eq "bad [$args]: one line on stderr" "$(wc -l <"$WORK/bad.err")" 1
    grep -q '^vprinter: ' "$WORK/bad.err" || problem "bad [$args]: message: $(cat "$WORK/bad.err")"
  done <<'EOF'
-a 10.0.0.1
-a 192.168.1.1
-a 128.0.0.1
-a localhost
-a 127.0.0
-p 0
-p 65536
-p abc
-p
--hold -2
--life 12x
-n -1
--stall=-5
--rcvbuf 0
--bogus
-z
stray
--reply 'a\q'
--reply 'a\x4'
--reply 'a\'
--reply x --reply-file "$WORK/hold.job"
--reply-file /no/such/file
--reply-after 5
--reply-delay 100
--read-every 100
--read-chunk 0
--read-every x --read-chunk 10
EOF
  timeout 10 "$VPRINTER" -a 10.1.2.3 2>"$WORK/refuse.err"
  grep -q 'loopback' "$WORK/refuse.err" || problem "refuse: message: $(cat "$WORK/refuse.err")"

  verdict "command line errors exit 2 with one line"

  # What a refusal says, in vprinter's own words: the option and what it wants.
  while IFS='|' read -r args said; do
    eval "set -- $args"
    timeout 10 "$VPRINTER" -a "$ADDR" --life 1000 "$@" >/dev/null 2>"$WORK/said.err"
    expect_eq "said [$args]" "$(cat "$WORK/said.err")" "vprinter: $said (see vprinter --help)"
  done <<'EOF'
-p 0|--port: wants a whole number from 1 to 65535, not '0'
--life 12x|--life: wants a whole number from 0 to 31536000000, not '12x'
-p|--port wants a value
--bogus|no option --bogus
stray|takes options only, not 'stray'
--reply-file /dev/null --reply x|--reply and --reply-file cannot be used together
--reply-after 5|--reply-after needs --reply or --reply-file
--read-every 100|--read-every needs --read-chunk
--reply 'a\q'|--reply: unknown escape \q (known: \n \r \t \\ \xHH)
-a localhost|--address wants a dotted IPv4 address, not 'localhost'
EOF
  verdict "command line errors say what is wrong in vprinter's words"

  while IFS= read -r args; do
    eval "set -- $args"
    timeout 10 "$VPRINTER" -a "$ADDR" --life 100 "$@" >/dev/null 2>"$WORK/spelling.err"
    expect_eq "spelling [$args]: exit status" $? 0
    expect_eq "spelling [$args]: port" "$(head -n 1 "$WORK/spelling.err")" "vprinter: listening on $ADDR:$PORT"
  done <<'EOF'
-p09100
--port=09100
-p 1 -p 9100
--life=100 --port $PORT
EOF

  verdict "accepted spellings: attached values, leading zeros in decimal, the last value counts"

  timeout 10 "$VPRINTER" --help >"$WORK/help.out" 2>&1
  expect_eq "help: exit status" $? 0
  for option in --address --port --output --report --ready-file --connections --life \
    --hold --stall --idle --rcvbuf --reset-after --reply --reply-file --reply-after --quiet \
    --read-chunk --read-every --reply-delay --no-digest --version; do
    grep -q -- "$option " "$WORK/help.out" || problem "help: $option missing"
  done

  verdict "--help"

  timeout 10 "$VPRINTER" --version >"$WORK/version.out" 2>"$WORK/version.err"
  expect_eq "version: exit status" $? 0
  # The project's one version, as the build takes it from CMakeLists.txt.
  expect_eq "version" "$(cat "$WORK/version.out")" "vprinter $(sed -n 's/^project(kvport VERSION \([0-9.]*\) .*/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")"
  expect_eq "version: nothing on stderr" "$(wc -c <"$WORK/version.err")" 0

  verdict "--version"
}

# The report as it grows.
case_group_growth() {
  # With -q and no output file, the report is all the printer writes once its first connection is
  # in (the sanitizers' runtime writes a little at the start), so from there on it writes exactly
  # the lines it adds, each with one call; a report rewritten for every line would write far more.
  LINES=200
  written_so_far() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$PRINTER_PID/io"; }
  start_printer growth --life 60000 -q && {
    client --send "$WORK/empty.job" >/dev/null
    wait_for_lines "$WORK/growth.report" 1 30 || problem "growth: no first line within 30 s"
    size_before=$(stat -c %s "$WORK/growth.report")
    bytes_before=$(written_so_far wchar)
    calls_before=$(written_so_far syscw)
    for _ in $(seq $LINES); do client --send "$WORK/empty.job" >/dev/null; done
    wait_for_lines "$WORK/growth.report" $((LINES + 1)) 30 ||
      problem "growth: no $((LINES + 1)) lines within 30 s"
    expect_eq "growth: bytes written for $LINES lines" $(($(written_so_far wchar) - bytes_before)) \
      $(($(stat -c %s "$WORK/growth.report") - size_before))
    expect_eq "growth: write calls for $LINES lines" $(($(written_so_far syscw) - calls_before)) $LINES
    kill -TERM "$PRINTER_PID"
    finish_printer
    expect_eq "growth: last line" "$(tail -n 1 "$WORK/growth.report")" "done connections=$((LINES + 1))"
    expect_eq "growth: line count" "$(wc -l <"$WORK/growth.report")" $((LINES + 2))
  }

  verdict "the report grows a line at a time: each line written once, with one write"
}

# Whatever groups ran: every report they left is whole.
after_groups() {
  LINE_RE='^connection=[0-9]+ peer=127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+ bytes=[0-9]+ sha256=([0-9a-f]{64}|-) end=(fin|rst|reset-by-us|timeout|life|stopped|error) accepted_ms=[0-9]+ first_byte_ms=([0-9]+|-) eof_ms=([0-9]+|-) closed_ms=[0-9]+ hold_ms=([0-9]+|-) reply_bytes=[0-9]+ reply_ms=([0-9]+|-) queued_ms=([0-9]+|-)$|^done connections=[0-9]+$'
  for report in "$WORK"/*.report; do
    bad=$(grep -Evc "$LINE_RE" "$report")
    expect_eq "format of $(basename "$report")" "$bad" 0
  done
  expect_eq "temporary files" "$(find "$WORK" -name '*.tmp.*' | wc -l)" 0

  verdict "every report line is whole and well formed, no temporary files left"
}

run_case_groups "$@"
