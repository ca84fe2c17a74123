#!/bin/bash
# The end of a document against printers that end a job in every way the table below names: for
# each, the module's verdict (its trace's last word on the document) and kvprint's exit status.
# Each row prints what was seen (trace kind, exit, the line), also when it passes.
#
# Usage: verdict_table_test.sh WIN_BUILD_DIR [GROUP]. Groups: before_end (the printer acts before the
# module's end of the data), after_end (once it has come, or while the writes still go on).
# Opens real sockets on 127.0.90.x, so it runs inside a private network namespace, with
# WINEPREFIX set and the wineserver started inside that namespace, as kvprint_test.sh says.
#
# Under Wine 8.0 a reset mostly reaches the module as an ordinary end of stream (the reads
# return 0, and only a later send reports WSAECONNRESET): a reset before the end of the data then
# shows as a close followed by a refused write (402), and one after it as the printer's close
# (401). A read that is under way when the reset comes may report it (405). Rows whose reset
# comes without the printer's end of stream before it accept either, paired with its exit; the
# module's verdict for each report is checked natively (tests/native/test_end_verdicts.cpp).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: verdict_table_test.sh WIN_BUILD_DIR [GROUP]}
shift
KVPRINT=$(realpath "$WIN_BUILD/bin/kvprint.exe")
PRINTER="$(dirname "${BASH_SOURCE[0]}")/verdict_printer.py"

require_loopback_namespace
require_kvprint
open_work

after_verdict() {
  if [ "$1" = 1 ]; then echo "     kvprint said: $(tr '\n' '|' <"$WORK/err")"; fi
}

# The event kind of the module's verdict on the document, from the records of kvprint's --trace
# lines (their event= field): a write fault, or how the document ended.
trace_kind() {
  local kind
  kind=$(grep -o 'event=\(304\|40[1-8]\)\b' "$1" | tail -n 1 | cut -d= -f2)
  echo "${kind:-none}"
}

# The module's line that gave the verdict, without the port's prefix.
trace_line() {
  grep -m1 "write fault: \(send\|select\|the printer closed\|before the end\)" "$1" ||
    grep -m1 "document ended: " "$1"
}

ROW=0
# row WHAT MODE SIZE INPUT TIMEOUT KIND EXIT: one printer on its own address. INPUT "pipe" holds
# kvprint's input open until the printer has done its part, so that the module's end of the
# data comes only after it; "file" sends a file at once.
row() {
  local what=$1 mode=$2 size=$3 input=$4 timeout=$5 kind=$6 status=$7
  ROW=$((ROW + 1))
  local addr=127.0.90.$((CASE_GROUP_NUMBER * 20 + ROW)) port=KVVERDICT_$ROW
  local ready=$WORK/ready$ROW done=$WORK/done$ROW job=$WORK/job$size
  [ -f "$job" ] || make_job "$job" "$size"
  rm -f "$ready" "$done"
  timeout 120 python3 "$PRINTER" "$addr" "$mode" "$size" "$ready" "$done" 2>"$WORK/printer$ROW" &
  local printer=$!
  PIDS+=("$printer")
  if ! wait_until 30 test -s "$ready"; then
    problem "the printer did not listen: $(cat "$WORK/printer$ROW")"
    verdict "$what"
    return
  fi
  local args=(-H "$addr" -p "$port" -t "$timeout" --retries 0 --trace)
  if [ "$input" = pipe ]; then
    mkfifo "$WORK/input$ROW"
    # One block of the whole job: kvprint writes it, then waits for the next until the input ends.
    timeout 90 wine "$KVPRINT" "${args[@]}" -b "$size" - <"$WORK/input$ROW" >"$WORK/out" \
      2>"$WORK/err" &
    local host=$!
    exec 3>"$WORK/input$ROW"
    cat "$job" >&3
    wait_until 60 test -s "$done" || problem "the printer did not end its part"
    exec 3>&-
    wait "$host"
    RC=$?
  else
    kvprint "${args[@]}" "$job"
  fi
  wait "$printer" || problem "the printer failed: $(cat "$WORK/printer$ROW")"
  local seen
  seen=$(trace_kind "$WORK/err")
  printf '     %-58s trace %-7s exit %s  %s\n' "$what" "$seen" "$RC" \
    "$(trace_line "$WORK/err" | sed 's/^.*kvport [A-Z_0-9]*: //')"
  # KIND and EXIT may each name alternatives, paired in order ("401|405" with "0|9"): where the
  # platform may report a reset either way.
  local kinds statuses i
  IFS='|' read -r -a kinds <<<"$kind"
  IFS='|' read -r -a statuses <<<"$status"
  for i in "${!kinds[@]}"; do
    [ "${kinds[$i]}" = "$seen" ] && break
  done
  if [ "${kinds[$i]}" = "$seen" ]; then
    expect_eq "exit status" "$RC" "${statuses[$i]}"
  else
    problem "trace verdict is '$seen', expected '$kind'"
  fi
  # An untold end is never called printed, nor a reason to print the job again.
  if [ "$RC" = 9 ]; then
    grep -q "printed" "$WORK/err" && problem "an untold end said printed"
    grep -qF "the document was sent, but not confirmed" "$WORK/err" ||
      problem "no word that the document was sent but not confirmed"
    grep -qF "cannot be told" "$WORK/err" ||
      problem "no word of the module's that whether the printer read it cannot be told"
  fi
  grep -q "print it again" "$WORK/err" && [ "$RC" != 5 ] && problem "print it again, exit $RC"
  grep -q "reads slowly" "$WORK/err" && problem "the timeout's warning blames a slow reader"
  verdict "$what: trace $kind, exit $status"
}

SIZE=10000
BIG=$((16 * 1024 * 1024)) # more than the printer's window and the system's send buffer hold

# The printer acts before the module's end of the data.
case_group_before_end() {
  row "close at once" close_at_once $SIZE pipe 60000 402 5
  row "reply, then close" reply_close $SIZE pipe 60000 402 5
  row "header of 100 bytes read, reply, close (a reset)" header_reply_close $SIZE pipe 60000 "402|405" "5|9"
  row "reply, half-close, reset 200 ms later" reply_half_reset $SIZE pipe 60000 402 5
  row "read all, then reset before the module's end" read_reset $SIZE pipe 60000 "402|405" "5|9"
  row "half-close at once, read all, close" half_read $SIZE pipe 60000 404 9
}

# The printer acts once the module's end of the data has come, or while its writes go on.
case_group_after_end() {
  row "read all, then reset after the module's end" read_end_reset $SIZE file 60000 "401|405" "0|9"
  row "read nothing, reset 300 ms after the module's end" quiet_end_reset $SIZE file 60000 "401|405" "0|9"
  row "read size - 1 bytes, reset after the module's end" "read_$((BIG - 1))_reset" $BIG file 60000 "401|405" "0|9"
  row "read 1 byte, then reset" read_1_reset $BIG file 60000 304 5
  row "read 65 535 bytes, then reset" read_65535_reset $BIG file 60000 304 5
  row "read 65 536 bytes, then reset" read_65536_reset $BIG file 60000 304 5
  row "read all, silent with its side open" silent $SIZE file 1500 407 0
  row "read all, still sending" sending $SIZE file 1500 406 0
}

run_case_groups "$@"
