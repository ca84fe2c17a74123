#!/bin/bash
# kvprint on a terminal, as a person meets it: under tmux, on a pseudo-terminal, against a printer
# that stops reading. Checks the screen (the progress line while a write waits, the answer to
# Ctrl+C), presses Ctrl+C as a person does, and checks the exit status, the message and what the
# printer recorded. Then SIGINT as scripts send it, to the process and to its group.
#
# Usage: kvprint_terminal_test.sh WIN_BUILD_DIR [GROUP], with KV_VPRINTER naming the virtual
# printer. GROUP runs one group of cases (terminal: a person at the terminal; script: SIGINT as
# scripts send it), as CTest does; without it both run in turn.
# Inside a private network namespace with WINEPREFIX set and the wineserver started there, as for
# kvprint_test.sh. Uses 127.0.51.x and 127.0.94.x.
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: kvprint_terminal_test.sh WIN_BUILD_DIR}
shift
KVPRINT=$(realpath "$WIN_BUILD/bin/kvprint.exe")

require_loopback_namespace
require_kvprint
require_vprinter
command -v tmux >/dev/null || die "tmux is not installed"

open_work
# bash runs each session's command, so that it outlives the Ctrl+C its kvprint handles and can
# record the status; the pane stays on screen after the end.
printf 'set -g default-shell /bin/bash\nset -g remain-on-exit on\n' >"$WORK/tmux.conf"
TMUX_CMD=(tmux -L "kvterm$$" -f "$WORK/tmux.conf")
close_test() { "${TMUX_CMD[@]}" kill-server 2>/dev/null; }

# After a FAIL, the screen and what kvprint said.
after_verdict() {
  if [ "$1" = 1 ]; then
    [ -f "$WORK/screen" ] && sed 's/^/     screen: /' "$WORK/screen" | grep -v '^     screen: $'
    [ -f "$WORK/err" ] && sed 's/^/     said: /' "$WORK/err"
  fi
  return 0
}

# --- the terminal ---------------------------------------------------------------------------

# run_on_terminal NAME ARGS...: kvprint ARGS in a new tmux session NAME, 200 columns wide so
# that a line seldom wraps; its status goes to $WORK/NAME.rc when it ends.
run_on_terminal() {
  local name=$1
  shift
  rm -f "$WORK/$name.rc"
  "${TMUX_CMD[@]}" new-session -d -s "$name" -x 200 -y 50 \
    "wine '$KVPRINT' $*; echo \$? >'$WORK/$name.rc'"
}
# The screen in $WORK/screen. The console breaks long lines at the edge itself, so texts are
# looked for with the line ends and spaces taken out of both.
capture() { "${TMUX_CMD[@]}" capture-pane -p -J -S -100 -t "$1" >"$WORK/screen"; }
on_screen() { tr -d ' \n' <"$WORK/screen" | grep -qF -- "$(tr -d ' ' <<<"$1")"; }
# wait_for_screen NAME SECONDS TEXT...: until every TEXT is on the screen (a message may reach
# the terminal in parts); FALSE after SECONDS, naming the texts still missing.
wait_for_screen() {
  local name=$1 seconds=$2 text missing
  shift 2
  local deadline=$((SECONDS + seconds))
  while :; do
    capture "$name"
    missing=()
    for text in "$@"; do on_screen "$text" || missing+=("$text"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ $SECONDS -le $deadline ] || break
    sleep 0.2
  done
  for text in "${missing[@]}"; do problem "no '$text' on the screen within $seconds s"; done
  return 1
}
# wait_for_status NAME SECONDS: sets RC once kvprint has ended; FALSE after SECONDS.
wait_for_status() {
  local deadline=$((SECONDS + $2))
  RC=
  while [ $SECONDS -le $deadline ]; do
    if [ -s "$WORK/$1.rc" ]; then
      RC=$(cat "$WORK/$1.rc")
      capture "$1"
      return 0
    fi
    sleep 0.2
  done
  problem "kvprint still running after $2 s"
  return 1
}
expect_on_screen() {
  local text
  for text in "$@"; do
    on_screen "$text" || problem "no '$text' on the screen"
  done
}
# The last progress line: "kvprint: 1.94 MiB (16%), 413.4 KiB/s, waiting 5 s, ..." (or "nothing
# taken for 5 s" once the module's trace has said that the printer stalled) gives WAITED
# (seconds) and RATE (bytes per second).
read_wait_line() {
  local line
  line=$(grep -E 'waiting [0-9]+ s|nothing taken for' "$WORK/screen" | tail -n1)
  WAITED=$(sed -nE 's/.*(waiting|nothing taken for) ([0-9]*) s.*/\2/p' <<<"$line")
  RATE=$(sed -n 's/.*, \([0-9.]*\) \([KMG]\)iB\/s,.*/\1 \2/p' <<<"$line" |
    awk '{ m = ($2 == "K") ? 1024 : ($2 == "M") ? 1048576 : 1073741824; printf "%d", $1 * m }')
}
# waited_at_least NAME SECONDS: the screen's last progress line shows a wait of SECONDS or more.
waited_at_least() {
  capture "$1"
  read_wait_line
  [ "${WAITED:-0}" -ge "$2" ]
}
# writes_to_full_pipe WORD: a thread of a process whose command line holds WORD waits to write
# to a full pipe.
writes_to_full_pipe() {
  local pid
  for pid in $(pgrep -f -- "$1"); do
    grep -qs 'pipe_write' /proc/"$pid"/task/*/wchan && return 0
  done
  return 1
}
# blocked_on_output ADDR WORD: kvprint has a connection to the printer at ADDR:9100 (so its own
# code runs, past Wine's start) and a process whose command line holds WORD waits to write to a
# full pipe. The connection alone tells kvprint's pipe from the one to the wineserver, on which a
# starting Wine process may wait on a loaded machine.
blocked_on_output() {
  ss -tnH state established "( dport = :9100 )" | grep -qF "$1:9100" && writes_to_full_pipe "$2"
}
# replies_blocked NAME ADDR PORT FILE READER: kvprint FILE through PORT in tmux session NAME, the
# printer's replies piped to READER, which ignores SIGINT (the Ctrl+C reaches the whole pane);
# waits until kvprint is blocked writing to that pipe.
replies_blocked() {
  rm -f "$WORK/$1.rc"
  "${TMUX_CMD[@]}" new-session -d -s "$1" -x 200 -y 50 \
    "{ wine '$KVPRINT' -H $2 -p $3 --back-channel - '$4'; echo \$? >'$WORK/$1.rc'; } | (trap '' INT; $5)"
  wait_until 30 blocked_on_output "$2" "$3" || problem "kvprint never blocked on its output"
}
port_key_gone() {
  wine reg query "$PORTS_KEY\\$1" >/dev/null 2>&1 && problem "port key $1 was left behind"
}

JOB=$WORK/big.ps
head -c $((12 * 1024 * 1024)) /dev/urandom >"$JOB"
JOB_SIZE=$(stat -c %s "$JOB")
head -c 200000 /dev/urandom >"$WORK/small.bin"

case_group_terminal() {

# A write with no timeout waits on a printer that takes nothing. The line shows the wait and a
# falling rate; the first Ctrl+C is answered at once with the bound kvprint keeps, and kvprint
# ends within it although the write never returns: exit 8, the connection reset as it ends.
ADDR=127.0.51.1
if start_vprinter t1 $ADDR -n 1 --life 60000 --stall 40000 --rcvbuf 4096; then
  run_on_terminal t1 -H $ADDR -p KVTERM1 -t infinite "'$JOB'"
  if wait_for_screen t1 20 "waiting" "no timeout"; then
    read_wait_line
    FIRST_WAITED=$WAITED FIRST_RATE=$RATE
    # The line again once it shows at least 2 s more of waiting.
    wait_until 10 waited_at_least t1 $((FIRST_WAITED + 2))
    expect_ge "seconds waited, shown later" "$WAITED" $((FIRST_WAITED + 2))
    expect_lt "rate shown then (bytes/s)" "$RATE" "${FIRST_RATE:-0}"
    "${TMUX_CMD[@]}" send-keys -t t1 C-c
    PRESSED=$SECONDS
    wait_for_screen t1 10 "Ctrl+C: stopping within 5 s: once the write under way returns, or else kvprint ends, and the connection is reset as it ends" \
      "press Ctrl+C again to end at once"
    if wait_for_status t1 20; then
      expect_eq "exit status" "$RC" 8
      # 5 s, and room for a loaded machine to deliver the key and run the handler.
      expect_lt "seconds from the press to the end" $((SECONDS - PRESSED)) 12
      wait_for_screen t1 10 "interrupted: the write under way had not returned 5 s after Ctrl+C; ending now" \
        "had been sent to $ADDR:9100; the module resets the connection as kvprint ends, so the printer does not take the cut-off job for a whole one"
    fi
  fi
  finish_vprinter t1
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  expect_lt "bytes the printer got" "$(field "$REPORT" bytes)" "$JOB_SIZE"
  port_key_gone KVTERM1
fi
verdict "terminal, no timeout: wait shown, first Ctrl+C ends kvprint within its 5 s, exit 8, the connection reset"

# A second press within those 5 s ends kvprint at once.
ADDR=127.0.51.6
if start_vprinter t6 $ADDR -n 1 --life 60000 --stall 40000 --rcvbuf 4096; then
  run_on_terminal t6 -H $ADDR -p KVTERM6 -t infinite "'$JOB'"
  if wait_for_screen t6 20 "waiting" "no timeout"; then
    "${TMUX_CMD[@]}" send-keys -t t6 C-c
    wait_for_screen t6 10 "Ctrl+C: stopping within 5 s"
    sleep 0.6 # a press within half a second of the first counts as the same one
    "${TMUX_CMD[@]}" send-keys -t t6 C-c
    if wait_for_status t6 10; then
      expect_eq "exit status" "$RC" 8
      wait_for_screen t6 10 "interrupted again while a write waits on the printer: ending now after" \
        "sent to $ADDR:9100; the module resets the connection as kvprint ends"
    fi
  fi
  finish_vprinter t6
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  port_key_gone KVTERM6
fi
verdict "terminal, second Ctrl+C: ends at once, exit 8, the connection reset"

# With a timeout the line shows it, and once the module's trace says that the printer stalled,
# how long the printer has taken nothing, counted from the module's own figure.
ADDR=127.0.51.2
if start_vprinter t2 $ADDR -n 1 --life 60000 --stall 45000 --rcvbuf 4096; then
  run_on_terminal t2 -H $ADDR -p KVTERM2 -t 1000 "'$JOB'"
  if wait_for_screen t2 20 "waiting" "timeout 1 s" && wait_for_screen t2 40 "nothing taken for 1"; then
    # The line may be caught half redrawn: wait for a whole one.
    wait_until 10 waited_at_least t2 15 ||
      problem "seconds without progress shown is '${WAITED:-}', expected at least 15"
    "${TMUX_CMD[@]}" send-keys -t t2 C-c
    wait_for_screen t2 10 "Ctrl+C: stopping within 5 s" "again to end at once"
    if wait_for_status t2 20; then
      expect_eq "exit status" "$RC" 8
      wait_for_screen t2 10 "interrupted"
    fi
  fi
  finish_vprinter t2
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  port_key_gone KVTERM2
fi
verdict "terminal, timeout 1000 ms: the module's stall shown, Ctrl+C ends kvprint, exit 8, connection reset"

# The main thread is stuck outside the module: it writes the printer's replies to a pipe that
# nobody reads. The first Ctrl+C ends kvprint within its bound all the same, and the connection is
# reset as it ends.
ADDR=127.0.51.5
head -c $((512 * 1024)) /dev/urandom >"$WORK/reply.bin"
if start_vprinter t5 $ADDR -n 1 --life 60000 --reply-file "$WORK/reply.bin"; then
  replies_blocked t5 $ADDR KVTERM5 "$JOB" "sleep 40"
  "${TMUX_CMD[@]}" send-keys -t t5 C-c
  wait_for_screen t5 10 "Ctrl+C: stopping within 5 s: at the job's next step"
  if wait_for_status t5 20; then
    expect_eq "exit status" "$RC" 8
    wait_for_screen t5 10 "interrupted: the job had not stopped 5 s after Ctrl+C; ending now" \
      "the module resets the connection as kvprint ends, so the printer does not take the cut-off job for a whole one"
  fi
  finish_vprinter t5
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  expect_lt "bytes the printer got" "$(field "$REPORT" bytes)" "$JOB_SIZE"
  port_key_gone KVTERM5
fi
verdict "terminal, stuck outside the module: the first Ctrl+C ends kvprint within its bound, exit 8, reset"

# The printer answers once it has read every byte; a Ctrl+C while kvprint writes that answer to a
# pipe nobody reads yet stops only the reading of the replies: the document is ended, whole, and
# counts as printed, not cut off with a reset. (A SIGINT to kvprint's process, as the script
# group sends it, is not acted on under 64-bit Wine while kvprint is blocked on the pipe.)
ADDR=127.0.51.8
head -c $((256 * 1024)) /dev/urandom >"$WORK/reply8.bin"
if start_vprinter t8 $ADDR -n 1 --life 60000 --reply-file "$WORK/reply8.bin" --reply-after 200000; then
  # The pipe is read once $WORK/go8 is there.
  replies_blocked t8 $ADDR KVTERM8 "$WORK/small.bin" \
    "for _ in \$(seq 600); do [ -e '$WORK/go8' ] && break; sleep 0.1; done; wc -c >'$WORK/back8'"
  "${TMUX_CMD[@]}" send-keys -t t8 C-c
  wait_for_screen t8 10 "Ctrl+C: stopping within 5 s: every byte of the document was sent, so the document is ended"
  : >"$WORK/go8" # the pipe is read from here on
  if wait_for_status t8 20; then
    expect_eq "exit status" "$RC" 0
    expect_on_screen "printed 200000 bytes"
    on_screen "interrupted" && problem "the job reported interrupted"
  fi
  finish_vprinter t8
  expect_ge "reply bytes on the back channel" "$(cat "$WORK/back8" 2>/dev/null)" 1
  expect_eq "end of the job" "$(field "$REPORT" end)" fin
  expect_eq "bytes the printer got" "$(field "$REPORT" bytes)" 200000
  port_key_gone KVTERM8
fi
verdict "terminal, Ctrl+C while the printer's last replies are read: the document ended whole, exit 0"

# The printer's bytes on the console are no commands for the terminal: a reply that would set the
# title, clear the screen, switch to the other screen and ask for the cursor's place (which makes
# a terminal type its answer) is shown escaped, as the trace escapes bytes.
ADDR=127.0.51.7
REPLY='\x1b]0;PRINTER-TITLE\x07\x1b[2J\x1b[?1049h\x1b[6nREADY\r\n'
if start_vprinter t7 $ADDR -n 1 --life 60000 --reply "$REPLY"; then
  run_on_terminal t7 -H $ADDR -p KVTERM7 --back-channel - "'$WORK/small.bin'"
  if wait_for_status t7 60; then
    expect_eq "exit status" "$RC" 0
    expect_on_screen '\x1B]0;PRINTER-TITLE\x07\x1B[2J\x1B[?1049h\x1B[6nREADY\x0D\x0A' \
      "printed 200000 bytes"
    title=$("${TMUX_CMD[@]}" display-message -p -t t7 '#{pane_title}')
    [ "$title" = PRINTER-TITLE ] && problem "the printer's reply set the terminal's title"
    [ "$("${TMUX_CMD[@]}" display-message -p -t t7 '#{alternate_on}')" = 1 ] &&
      problem "the printer's reply switched to the alternate screen"
  fi
  finish_vprinter t7
  port_key_gone KVTERM7
fi
verdict "terminal, --back-channel -: the printer's control bytes shown escaped, none acted on"

# A printer's own text that looks like an escape is not taken for one: the backslash of the text
# \x1B[2J is shown escaped, so that it differs on the screen from a real ESC [2J; a file gets the
# printer's bytes as they are.
ADDR=127.0.94.1
printf 'TEXT\\x1B[2J REAL\033[2J PATH C:\\SPOOL\r\n' >"$WORK/reply9.bin"
if start_vprinter t9 $ADDR -n 2 --life 60000 --reply-file "$WORK/reply9.bin"; then
  run_on_terminal t9 -H $ADDR -p KVTERM9 --back-channel - "'$WORK/small.bin'"
  if wait_for_status t9 60; then
    expect_eq "exit status" "$RC" 0
    expect_on_screen 'TEXT\\x1B[2J REAL\x1B[2J PATH C:\\SPOOL\x0D\x0A' "printed 200000 bytes"
  fi
  run_on_terminal t9b -H $ADDR -p KVTERM9 --back-channel - "'$WORK/small.bin'" ">'$WORK/back9.bin'"
  if wait_for_status t9b 60; then
    expect_eq "exit status, replies to a file" "$RC" 0
    cmp -s "$WORK/reply9.bin" "$WORK/back9.bin" ||
      problem "the file got '$(od -An -c "$WORK/back9.bin" | tr -s ' ')', not the printer's bytes"
  fi
  finish_vprinter t9
  port_key_gone KVTERM9
fi
verdict "terminal, --back-channel -: a printer's backslash shown escaped, so its text differs from a real escape; a file gets the bytes as they are"

}

# --- SIGINT from a script -------------------------------------------------------------------
case_group_script() {

# A script without job control reaches kvprint with SIGINT, often twice within moments: kill to
# the process and to its group, or timeout, which signals the command and then its group. That
# is one request to stop: kvprint stops once the write under way returns or ends after its 5 s,
# the connection is reset and the status is 8; it must not take the second for a second press,
# let alone end with 0.
ADDR=127.0.51.3
for gap in 0 0.05 0.2; do
  if start_vprinter s$gap $ADDR -n 1 --life 30000 --stall 25000 --rcvbuf 4096; then
    setsid wine "$KVPRINT" -H $ADDR -p KVTERM3 -t infinite "$JOB" >"$WORK/out" 2>"$WORK/err" &
    KVPRINT_PID=$!
    wait_until 30 write_waits $ADDR || problem "kvprint's write never waited on the printer"
    kill -INT "$KVPRINT_PID"
    sleep "$gap"
    kill -INT -- "-$KVPRINT_PID" 2>/dev/null # kvprint may have stopped already
    (sleep 30 && kill -KILL "$KVPRINT_PID" 2>/dev/null) &
    BOUND=$!
    wait "$KVPRINT_PID"
    RC=$?
    kill "$BOUND" 2>/dev/null
    finish_vprinter s$gap
    expect_eq "exit status" "$RC" 8
    grep -qE "^kvprint: interrupted( after|: the write under way had not returned)" "$WORK/err" ||
      problem "no 'interrupted after' or 'interrupted: the write ...' in the message"
    grep -qF "interrupted again" "$WORK/err" && problem "the second signal taken for a second press"
    expect_eq "end of the job" "$(field "$REPORT" end)" rst
    port_key_gone KVTERM3
  fi
  verdict "SIGINT to the process, then $gap s later to its group: exit 8, connection reset"
done

ADDR=127.0.51.4
if start_vprinter s4 $ADDR -n 1 --life 30000 --stall 25000 --rcvbuf 4096; then
  timeout --preserve-status -k 30 -s INT 60 wine "$KVPRINT" -H $ADDR -p KVTERM4 -t infinite \
    "$JOB" >"$WORK/out" 2>"$WORK/err" &
  TIMEOUT_PID=$!
  # Once the write waits, SIGALRM, timeout's own timer, makes it act as when its time is up.
  wait_until 30 write_waits $ADDR || problem "kvprint's write never waited on the printer"
  kill -ALRM "$TIMEOUT_PID"
  wait "$TIMEOUT_PID"
  RC=$?
  finish_vprinter s4
  expect_eq "exit status" "$RC" 8
  grep -qE "^kvprint: interrupted( after|: the write under way had not returned)" "$WORK/err" ||
    problem "no 'interrupted after' or 'interrupted: the write ...' in the message"
  grep -qF "interrupted again" "$WORK/err" && problem "the second signal taken for a second press"
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  port_key_gone KVTERM4
fi
verdict "timeout -s INT (the command, then its group): exit 8, connection reset"

}

# shellcheck disable=SC2086 # one group a word
run_case_groups "$@"
