#!/bin/bash
# kvprint with the real module under Wine, against the virtual printer and p910nd: byte-exact
# jobs, the back channel, the retry policy, and the exit status and message of each failure.
#
# Usage: kvprint_test.sh WIN_BUILD_DIR [GROUP], with KV_VPRINTER naming the virtual printer.
# GROUP runs one group of cases (cli, usage, printing, printing_edges, retries, failures, keys,
# operator, trace, reasons, ctrlc), as CTest does, each on its own; without it every group runs
# in turn.
# Opens real sockets, so it runs inside a private network namespace, with WINEPREFIX set and the
# wineserver started inside that namespace. By hand, for example:
#   export WINEPREFIX=$PWD/build/win32/wineprefix KV_VPRINTER=$PWD/build/native/tools/vprinter/vprinter
#   unshare -n sh -c 'ip link set lo up; wineboot --init >/dev/null 2>&1;
#     bash tests/kvprint/kvprint_test.sh build/win32; s=$?; wineserver -k; exit $s'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: kvprint_test.sh WIN_BUILD_DIR}
shift
KVPRINT=$(realpath "$WIN_BUILD/bin/kvprint.exe")

require_loopback_namespace
require_kvprint
require_vprinter
command -v p910nd >/dev/null || die "p910nd is not installed"
open_work

# After a FAIL, what kvprint said.
after_verdict() {
  if [ "$1" = 1 ]; then echo "     kvprint said: $(tr '\n' '|' <"$WORK/err")"; fi
}

expect_not_said() {
  local text
  for text in "$@"; do
    grep -qF -- "$text" "$WORK/err" && problem "'$text' in the message"
  done
}

# The keys a run with --host made must be gone, and the monitor key as it was before the test.
expect_keys_removed() {
  reg_has "$PORTS_KEY\\$1" && problem "port key $1 was left behind"
  if [ "$MONITOR_WAS_THERE" = no ] && reg_has "$MONITOR_KEY"; then
    problem "the monitor key was left behind"
  fi
}

# start_p910nd ADDR DEVICE [OPTION...]: p910nd on ADDR:9100, writing to DEVICE.
start_p910nd() {
  mkdir -p /var/lock/p910nd
  # It waits for the device to be opened, and a missing regular file never is.
  [ -e "$2" ] || : >"$2"
  # -d keeps it in the foreground (it forks away otherwise) and logs every block it moves.
  p910nd -d "${@:3}" -i "$1" -f "$2" 0 >"$WORK/p910nd.log" 2>&1 &
  P910ND_PID=$!
  PIDS+=("$P910ND_PID")
  for _ in $(seq 100); do
    ss -ltnH "( sport = :9100 )" | grep -qF "$1:9100" && return 0
    kill -0 "$P910ND_PID" 2>/dev/null || break
    sleep 0.05
  done
  problem "p910nd did not start: $(tail -n3 "$WORK/p910nd.log")"
  return 1
}
stop_p910nd() {
  kill "$P910ND_PID" 2>/dev/null
  wait "$P910ND_PID" 2>/dev/null
}
# Waits until FILE has SIZE bytes, for a server that writes after the client has gone.
wait_for_size() {
  for _ in $(seq 300); do
    [ "$(stat -c %s "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
}

# expect_failure NAME STATUS "TEXT|TEXT..." ARGS...: kvprint fails with STATUS and says each TEXT.
expect_failure() {
  local name=$1 status=$2 texts=$3
  shift 3
  kvprint "$@"
  expect_eq "exit status" "$RC" "$status"
  local -a wanted
  IFS='|' read -ra wanted <<<"$texts"
  expect_said "${wanted[@]}"
  verdict "$name"
}

# expect_no_trace WHAT: kvprint showed no line of the module's trace.
expect_no_trace() { grep -q '^kvport ' "$WORK/err" && problem "$1: trace lines: $(grep '^kvport ' "$WORK/err")"; }
# Every trace line starts a line of its own, never after a progress line drawn with \r.
expect_trace_apart() {
  local joined
  joined=$(tr '\r' '\n' <"$WORK/err" | grep 'kvport ' | grep -v '^kvport ')
  [ -z "$joined" ] || problem "a trace line shares a line with the progress: $joined"
}

# kvprint_fin_wait ADDR: kvprint has ended its side of the stream to ADDR:9100 (EndDocPort has
# begun) and waits for the printer's close.
kvprint_fin_wait() { ss -tnH state fin-wait-2 "( dport = :9100 )" | grep -qF "$1:9100"; }

keep_monitor_key

# An odd size, so that the last block is a short one.
JOB=$WORK/job.bin
make_job "$JOB" $((8 * 1024 * 1024 + 12345))
JOB_SIZE=$(stat -c %s "$JOB")
make_job "$WORK/small.bin" 200000
: >"$WORK/empty.bin"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WIN_BUILD/CMakeCache.txt")

# --- the program and its command line -------------------------------------------------------
case_group_cli() {

# The Windows program must run where only the system is installed: no C++ or thread runtime DLL.
# The x86-64 objdump reads the images of both architectures.
OBJDUMP=$(command -v x86_64-w64-mingw32-objdump || command -v i686-w64-mingw32-objdump || true)
if [ -n "$OBJDUMP" ]; then
  IMPORTS=$("$OBJDUMP" -p "$KVPRINT" | awk '/DLL Name:/ { print toupper($3) }' |
    sort | tr '\n' ' ')
  expect_eq "DLLs kvprint.exe imports" "$IMPORTS" "ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL VERSION.DLL "
  verdict "kvprint.exe imports only system DLLs"
fi

kvprint --help
expect_eq "exit status of --help" "$RC" 0
# Each short form beside its long one, as CLI11 lays the help out.
for option in "-H,--host NAME" "-p,--port-name NAME" "--reuse-port" "--registry-timeout MS" \
  "--keep-keys" "-m,--module PATH" "-t,--timeout MS" "-b,--block SIZE" "--retries N" \
  "--retry-wait MS" "--back-channel FILE" "-q,--quiet" "--progress" "--no-progress" \
  "--trace" "-h,--help" "--version" "Exit status:" "store the port's Timeout value (not the document's)"; do
  grep -qF -- "$option" "$WORK/out" || problem "the help does not show '$option'"
done
# One line per option: the detail is in the README.
expect_eq "help lines that only continue another" "$(grep -c '^      ' "$WORK/out")" 0
verdict "--help shows every option on one line, the exit status, what --registry-timeout does not do"
kvprint --version
expect_eq "exit status of --version" "$RC" 0
# Its own version and that of the module it loads, both from the build's one version.
MODULE_PATH=$(winepath -w "$(dirname "$KVPRINT")/kvport.dll" 2>/dev/null)
expect_eq "--version" "$(tr -d '\r' <"$WORK/out")" "kvprint $VERSION
kvport.dll $VERSION ($MODULE_PATH)"
kvprint --version -m "$WORK/none.dll"
expect_eq "exit status of --version with no module" "$RC" 2
expect_eq "--version with no module" "$(tr -d '\r' <"$WORK/out" | sed -n 2p)" \
  "kvport.dll: cannot load $(winepath -w "$WORK/none.dll" 2>/dev/null): no such file"
verdict "--version names kvprint's version and the version and path of the module it loads"

}

# --- usage errors: one Wine process each, so a group of their own -------------------------
case_group_usage() {

# Usage errors, each: what kvprint must say | its arguments (split at spaces).
LONG_NAME=$(printf 'P%.0s' $(seq 189))
while IFS='|' read -r said args; do
  read -ra args <<<"$args"
  kvprint "${args[@]}"
  expect_eq "exit status" "$RC" 1
  expect_said "$said" "Try 'kvprint --help'"
  # kvprint's own words, never CLI11's wording for programmers.
  expect_not_said " required " "disallowed flag override" "not in range" "The following argument"
  verdict "usage error (exit 1): $said"
done <<EOF_CASES
--host: needs a value (NAME)|$JOB -H
--timeout: needs a value (MS)|$JOB -t
no FILE to print: name the document, or - for standard input|-q
not expected: second.bin; kvprint prints one FILE at a time|$JOB second.bin
not expected: --late; kvprint prints one FILE at a time|$JOB -- --late
--version shows the version and prints nothing: not expected: extra|--version extra
--keep-keys is a flag and takes no value|-H 127.0.50.11 --keep-keys=1 $JOB
--quiet is a flag and takes no value|--quiet=0 $JOB
--retries: wants a number of repeats from 0 to 1000000, not -1|--retries -1 $JOB
--retries: wants a number of repeats from 0 to 1000000, not 1000001|--retries 01000001 $JOB
--block: wants a size in bytes from 1 to 67108864 (64m), not 68157440|-b 65m $JOB
--block: '0x10' is not a decimal number|-b 0x10 $JOB
--timeout: wants a number of ms from 1 to 4294967295 (or infinite), not 0|-t 0 $JOB
--timeout: 'forever' is not a decimal number|-t forever $JOB
--quiet excludes --progress|--quiet --progress $JOB
--progress excludes --no-progress|--no-progress --progress $JOB
--port-name: 189 characters are more than the 188 the module can open|-H 127.0.50.11 -p $LONG_NAME $JOB
--port-name: 'A\B' is no port name the module takes|-p A\B $JOB
--registry-timeout requires --host|--registry-timeout 5000 $JOB
--reuse-port requires --host|--reuse-port $JOB
--keep-keys requires --host|--keep-keys $JOB
--host: an empty value names nothing|--host= 127.0.50.11 $JOB
--host: an empty value names nothing|--host= -- $JOB
--port-name: an empty value names nothing|--port-name= --keep-keys $JOB
--module: an empty value names nothing|--module= $JOB
--host: '127.0.50.11:9100' holds a port number; the module always connects to port 9100|-H 127.0.50.11:9100 $JOB
EOF_CASES

}

# --- printing -------------------------------------------------------------------------------
case_group_printing() {

ADDR=127.0.50.1
if start_vprinter vp1 $ADDR -n 1 --life 60000; then
  kvprint -H $ADDR -p KVTEST1 "$JOB"
  finish_vprinter vp1
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  expect_eq "connections" "$DONE" "done connections=1"
  expect_said "printed $JOB_SIZE bytes" "to $ADDR:9100 through port KVTEST1" \
    "0 retries; kvport.dll $VERSION"
  expect_not_said "did not close its side" warning
  expect_keys_removed KVTEST1
fi
verdict "8 MiB file to the virtual printer, byte-exact, keys removed afterwards"

ADDR=127.0.50.2
if start_vprinter vp2 $ADDR -n 1 --life 60000; then
  # A pipe hands over less than a block at a time; that must not pass for the end of the input.
  # shellcheck disable=SC2002 # the pipe is the point
  cat "$JOB" | timeout 90 wine "$KVPRINT" -H $ADDR -p KVTEST2 -b 1m - >"$WORK/out" 2>"$WORK/err"
  RC=$?
  finish_vprinter vp2
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
fi
verdict "standard input from a pipe to the virtual printer, byte-exact"

ADDR=127.0.50.3
if start_p910nd $ADDR "$WORK/p910nd.out"; then
  kvprint -H $ADDR -p KVTEST3 "$JOB"
  wait_for_size "$WORK/p910nd.out" "$JOB_SIZE"
  stop_p910nd
  expect_eq "exit status" "$RC" 0
  expect_same_file "p910nd's output" "$WORK/p910nd.out" "$JOB"
  expect_said "printed $JOB_SIZE bytes"
fi
verdict "8 MiB file to p910nd, byte-exact"

ADDR=127.0.50.4
printf '@PJL INFO STATUS\r\nCODE=10001\r\nONLINE=TRUE\r\n' >"$WORK/device.txt"
cp "$WORK/device.txt" "$WORK/device.orig"
if start_p910nd $ADDR "$WORK/device.txt" -b; then
  kvprint -H $ADDR -p KVTEST4 --back-channel "$WORK/back.txt" "$WORK/small.bin"
  stop_p910nd
  expect_eq "exit status" "$RC" 0
  expect_same_file "back channel" "$WORK/back.txt" "$WORK/device.orig"
  expect_said "$(stat -c %s "$WORK/device.orig") bytes received back"
fi
verdict "p910nd bidirectional answers through --back-channel FILE"

ADDR=127.0.50.5
REPLY='STATUS READY\r\n'
if start_vprinter vp5 $ADDR -n 1 --life 60000 --reply "$REPLY" --reply-after 1048576; then
  kvprint -H $ADDR -p KVTEST5 --back-channel - "$JOB"
  finish_vprinter vp5
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  expect_eq "back channel on standard output" "$(od -An -c "$WORK/out" | tr -s ' ')" \
    "$(printf '%b' "$REPLY" | od -An -c | tr -s ' ')"
fi
verdict "reply in the middle of a job, through --back-channel -"

}

# --- printing at the edges: timeouts, long port names, a printer that keeps its side open, empty
# input --------------------------------------------------------------------------------------
case_group_printing_edges() {

# "infinite" in any case; and a port name of 185 characters, the longest whose key path (260
# characters) Wine's 8-bit registry calls take.
ADDR=127.0.50.15
NAME_185=$(printf 'Q%.0s' $(seq 185))
if start_vprinter vp15 $ADDR -n 3 --life 60000; then
  for args in "-t INFINITE -p KVTEST17" "-t Inf -p KVTEST17" "-p $NAME_185"; do
    read -ra run_args <<<"$args"
    kvprint -H $ADDR "${run_args[@]}" "$WORK/small.bin"
    expect_eq "exit status of kvprint ${args:0:20}" "$RC" 0
  done
  finish_vprinter vp15
  expect_eq "connections" "$DONE" "done connections=3"
  expect_said "through port $NAME_185"
  expect_keys_removed "$NAME_185"
fi
verdict "-t INFINITE and -t Inf accepted; a port name of 185 characters prints"

# 188 characters pass kvprint's own check; where the registry refuses so long a path, the
# failure says why in words. The input is empty, so no printer is needed.
kvprint -H 127.0.50.11 -p "$(printf 'R%.0s' $(seq 188))" "$WORK/empty.bin"
if [ "$RC" != 0 ]; then
  expect_eq "exit status" "$RC" 3
  expect_said "ERROR_MORE_DATA" "is longer than this system's registry calls take"
fi
expect_keys_removed "$(printf 'R%.0s' $(seq 188))"
verdict "a port name of 188 characters: set up, or refused by the registry in words"

# A printer that keeps its side open long after the end of the job (20 s, against a timeout of
# 1.5 s), then closes it and ends: the end of the document takes the whole timeout. The job
# printed (exit 0), but kvprint says that it waited.
ADDR=127.0.50.16
if start_vprinter vp16 $ADDR -n 1 --life 120000 --hold 20000; then
  kvprint -H $ADDR -p KVTEST18 -t 1500 "$WORK/small.bin"
  finish_vprinter vp16
  expect_eq "exit status" "$RC" 0
  expect_job "$WORK/small.bin"
  expect_said "printed 200000 bytes" \
    "warning: the end of the document took the whole timeout, with the printer silent and its side open (the module: document ended: 200000 bytes in" \
    "the printer was silent and had not closed its side when the timeout passed (" "timeout 1500 ms); the connection is closed, and whether the printer gets the rest cannot be told"
fi
verdict "printer that does not close after the job: printed (exit 0), the full wait said"

# An empty input sends nothing, so the printer is never contacted, and no summary may say it
# printed there.
ADDR=127.0.50.17
if start_vprinter vp17 $ADDR -n 1 --life 120000; then
  kvprint -H $ADDR -p KVTEST19 "$WORK/empty.bin"
  expect_eq "exit status" "$RC" 0
  expect_said "nothing printed: $WORK/empty.bin was empty" \
    "the printer $ADDR:9100 was never contacted"
  expect_not_said "printed 0 bytes"
  stop_vprinter vp17
  expect_eq "connections" "$DONE" "done connections=0"
fi
verdict "empty input: exit 0, the printer not contacted and not claimed"
kvprint -H no-such.invalid -p KVTEST19 - </dev/null
expect_eq "exit status" "$RC" 0
expect_said "nothing printed: standard input was empty" "no-such.invalid:9100 was never contacted"
expect_not_said "printed 0 bytes"
verdict "empty standard input for a name that does not resolve: exit 0, nothing claimed"

}

# --- the retry policy -----------------------------------------------------------------------
case_group_retries() {

# The printer comes up only after the first attempt was refused: it is started once the trace
# shows the refusal, and the repeats (100 s of pauses) leave it the time to come up.
ADDR=127.0.50.6
timeout 150 wine "$KVPRINT" -H $ADDR -p KVTEST6 --trace --retries 400 --retry-wait 250 "$JOB" \
  >"$WORK/out" 2>"$WORK/err" &
KVPRINT_PID=$!
if ! wait_until 90 refused_seen KVTEST6 "$WORK/err"; then
  problem "no refused connection in the trace: $(tr '\n' '|' <"$WORK/err")"
  wait $KVPRINT_PID
elif start_vprinter vp6 $ADDR -n 1 --life 120000; then
  wait $KVPRINT_PID
  RC=$?
  finish_vprinter vp6
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  RETRIES=$(sed -n 's/.*; \([0-9]*\) retr.*/\1/p' "$WORK/err")
  expect_ge "retries in the summary" "$RETRIES" 1
else
  wait $KVPRINT_PID
fi
verdict "refused at first, printed once the printer listens (retried)"

# The printer stops reading for longer than the timeout: the write that timed out is repeated
# with only the bytes not yet taken, so anything sent twice would show in the checksum. The
# buffers fill up after a few MiB, well inside the first 8 MiB block, so the write that times
# out has taken part of its block. The stall counts from the connection, the module's 15 s wait
# from the last byte taken: 20 s leaves a busy machine time to fill the buffers.
ADDR=127.0.50.7
if start_vprinter vp7 $ADDR -n 1 --life 60000 --stall 20000 --rcvbuf 4096; then
  kvprint -H $ADDR -p KVTEST7 -b 8m -t 1000 --retries 100 --retry-wait 100 "$JOB"
  finish_vprinter vp7
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  RETRIES=$(sed -n 's/.*; \([0-9]*\) retr.*/\1/p' "$WORK/err")
  expect_ge "retries in the summary" "$RETRIES" 1
fi
verdict "stalled printer: timed-out write repeated with the bytes not yet taken, byte-exact"

ADDR=127.0.50.8
if start_vprinter vp8 $ADDR -n 1 --life 60000 --stall 40000 --rcvbuf 4096; then
  kvprint -H $ADDR -p KVTEST8 -t 1000 --retries 0 "$JOB"
  kill "$PRINTER_PID" 2>/dev/null
  expect_eq "exit status" "$RC" 4
  expect_said "$ADDR:9100 through port KVTEST8: not ready: the printer took nothing for" "ERROR_NOT_READY" \
    "not retried" "taken into the network buffers, not necessarily read by the printer"
  SENT=$(sed -n 's/^kvprint: sent \([0-9]*\) of .*/\1/p' "$WORK/err")
  expect_ge "bytes sent" "$SENT" 1
  expect_lt "bytes sent" "$SENT" "$JOB_SIZE"
  expect_keys_removed KVTEST8
fi
verdict "printer that stops reading, no retries: not ready (exit 4) after part of the job"

}

# --- failures -------------------------------------------------------------------------------
case_group_failures() {


expect_failure "refused printer: not ready (exit 4), retried, named" 4 \
  "port KVTEST9: not ready: cannot connect to 127.0.50.9:9100 (HostName \"127.0.50.9\"): WSAECONNREFUSED|Win32 error 21, ERROR_NOT_READY|gave up after 2 retries|; 2 retries" \
  -H 127.0.50.9 -p KVTEST9 --retries 2 --retry-wait 100 "$JOB"
expect_keys_removed KVTEST9
verdict "keys removed after a refused printer"

expect_failure "unknown host name: not ready (exit 4), the name named" 4 \
  "port KVTEST10: not ready: HostName \"no-such.invalid\" gives no IPv4 address|ERROR_NOT_READY" \
  -H no-such.invalid -p KVTEST10 --retries 0 "$JOB"

ADDR=127.0.50.10
# The printers that reset serve any number of connections, so that a second one would show; each
# is ended once kvprint has.
if start_vprinter vp10 $ADDR --life 120000 --reset-after 65536; then
  expect_failure "connection reset by the printer: broken (exit 5), not retried" 5 \
    "connection broken: $ADDR:9100: write fault: send failed with WSAECONNRESET (10054: reset by the printer)|Win32 error 29, ERROR_WRITE_FAULT|; 0 retries" \
    -H $ADDR -p KVTEST11 "$JOB"
  stop_vprinter vp10
  expect_eq "end of the job" "$(field "$REPORT" end)" reset-by-us
  # A second connection would be a repeat sending the rest of the document as a new job.
  expect_eq "connections" "$DONE" "done connections=1"
  verdict "broken job: one connection only, reset"
else
  verdict "connection reset by the printer"
fi

# A printer that drops the connection at once reads nothing. A job small enough for the system's
# buffers is usually taken by every write, and only the end of the document learns of the loss,
# from a reset that has arrived by then (the back channel's last reads give it the time; one that
# comes after the end of the data cannot be told from a printer that read it all). On a busy
# machine the reset may come first: the first send fails, or the connect, which is retried. Either
# way the job is a broken connection, never printed, and no document is sent again after it.
# Under Wine a connect that the reset overtakes fails with WSAECONNRESET: with a busy server
# (one kept polling a socket it held for an ended host) four connects in a row were, so the
# repeats are enough for a connection to come about.
ADDR=127.0.50.20
make_job "$WORK/tiny.bin" 10000
if start_vprinter vp20 $ADDR --life 120000 --reset-after 0; then
  expect_failure "printer that resets at once, 10000 bytes: broken (exit 5), not printed" 5 \
    "connection broken|$ADDR:9100: |WSAECONNRESET|Win32 error 29, ERROR_WRITE_FAULT" \
    -H $ADDR -p KVTEST20 --retries 20 --retry-wait 100 --back-channel "$WORK/replies20.bin" \
    "$WORK/tiny.bin"
  expect_not_said "printed 10000 bytes" "kvprint does not retry, as the printer may already have"
  stop_vprinter vp20
  expect_eq "bytes the printer read" "$(field "$REPORT" bytes)" 0
  # One connection for each not-ready retry before the fault, and one for the fault.
  RETRIES=$(grep -o '; [0-9]* retr' "$WORK/err" | grep -o '[0-9]*')
  expect_eq "connections" "$DONE" "done connections=$((${RETRIES:-0} + 1))"
  verdict "printer that resets at once: nothing read, nothing reported printed, not sent again"
else
  verdict "printer that resets at once"
fi

expect_failure "host name longer than 16 characters: usage error (exit 1)" 1 \
  "16 characters" -H no-such-printer.invalid -p KVTEST12 "$JOB"
expect_keys_removed KVTEST12
verdict "no keys made for a host name that does not fit"
expect_failure "missing input: exit 6" 6 \
  "cannot open '$WORK/missing.bin'|ERROR_FILE_NOT_FOUND" -H 127.0.50.11 -p KVTEST13 \
  "$WORK/missing.bin"
expect_failure "module that cannot be loaded: exit 2" 2 \
  "cannot load $(winepath -w "$WORK/missing.dll" 2>/dev/null): no such file|ERROR_MOD_NOT_FOUND" \
  -H 127.0.50.11 -p KVTEST14 -m "$WORK/missing.dll" "$JOB"
expect_keys_removed KVTEST14
verdict "keys removed after a module that cannot be loaded"
expect_failure "unknown option: usage error (exit 1)" 1 \
  "unknown option --no-such-option (kvprint --help lists them)" \
  --no-such-option "$JOB"
expect_failure "a directory given as the file: exit 6, said so" 6 \
  "cannot print '$WORK': it is a directory, not a file" -H 127.0.50.11 -p KVTEST20 "$WORK"

# A back channel that cannot be created stops kvprint before anything is sent or set up.
ADDR=127.0.50.18
if start_vprinter vp18 $ADDR -n 1 --life 120000; then
  expect_failure "back channel in a missing folder: exit 7 before printing" 7 \
    "cannot create back channel file '/nonexistent/dir/back.txt' (Win32 error 3, ERROR_PATH_NOT_FOUND: the folder does not exist); nothing was sent" \
    -H $ADDR -p KVTEST21 --back-channel /nonexistent/dir/back.txt "$WORK/small.bin"
  stop_vprinter vp18
  expect_eq "connections" "$DONE" "done connections=0"
  expect_keys_removed KVTEST21
fi
verdict "back channel that cannot be created: the printer not contacted, no keys made"

if [ "$MONITOR_WAS_THERE" = no ]; then
  expect_failure "no monitor installed: exit 2" 2 \
    "the module found no installed monitor named \"Pelmora KV-3170 Port\"" -p KVTEST15 "$JOB"
else
  echo "skip no monitor installed: the monitor key existed before the test"
fi

}

# --- existing keys --------------------------------------------------------------------------
case_group_keys() {

ADDR=127.0.50.12
OTHER=127.0.50.13
KEEP_KEY="$PORTS_KEY\\KVKEEP"
if start_vprinter vp12 $ADDR -n 2 --life 60000; then
  kvprint -H $ADDR -p KVKEEP --keep-keys --registry-timeout 4321 "$WORK/small.bin"
  expect_eq "exit status with --keep-keys" "$RC" 0
  expect_eq "HostName kept" "$(reg_value "$KEEP_KEY" HostName)" $ADDR
  expect_eq "Timeout kept" "$(reg_value "$KEEP_KEY" Timeout)" 0x10e1
  kvprint -p KVKEEP "$JOB"
  expect_eq "exit status through the existing key" "$RC" 0
  finish_vprinter vp12
  expect_eq "connections" "$DONE" "done connections=2"
  REPORT=$(grep -m1 '^connection=2 ' "$WORK/vp12.report")
  expect_job "$JOB"
fi
verdict "--keep-keys leaves the port, and a run without --host uses it"

expect_failure "port without a key: exit 3, the existing ports named" 3 \
  "no port named KVNONE in the registry|the ports there are|KVKEEP|give -p NAME to print through one" \
  -p KVNONE "$JOB"

expect_failure "--host on an existing port without --reuse-port: refused (exit 3)" 3 \
  "port KVKEEP exists already|give --reuse-port" -H $OTHER -p KVKEEP "$WORK/small.bin"
expect_eq "HostName after the refusal" "$(reg_value "$KEEP_KEY" HostName)" $ADDR
# Kept with --keep-keys, the port is the operator's, not one a run left behind.
expect_not_said "an earlier kvprint run"
verdict "a refused --host leaves the existing port's HostName alone, and calls a kept port no leftover"

if start_vprinter vp13 $OTHER -n 1 --life 60000; then
  kvprint -H $OTHER -p KVKEEP --reuse-port "$WORK/small.bin"
  finish_vprinter vp13
  expect_eq "exit status" "$RC" 0
  expect_job "$WORK/small.bin"
  expect_eq "HostName afterwards" "$(reg_value "$KEEP_KEY" HostName)" $ADDR
  expect_eq "Timeout afterwards" "$(reg_value "$KEEP_KEY" Timeout)" 0x10e1
fi
verdict "--host --reuse-port on an existing port prints there and puts the old values back"

# A port whose HostName names no printer: the module has nowhere to connect, and neither the
# message nor the summary may show a made-up printer.
# Each line: reg's verb | its value arguments | what kvprint must say.
while IFS='|' read -r verb value_args said; do
  read -ra value_args <<<"$value_args"
  wine reg "$verb" "$KEEP_KEY" "${value_args[@]}" /f >/dev/null 2>&1 || problem "reg $verb failed"
  kvprint -p KVKEEP --retries 0 "$WORK/small.bin"
  expect_eq "exit status" "$RC" 4
  expect_said "$said" "sent 0 of 200000 bytes to no printer"
  expect_not_said ":9100" "(no host name)" ", so the module has no printer"
  verdict "HostName after 'reg $verb ${value_args[*]}': not ready (exit 4), the value named"
done <<'EOF_CASES'
add|/v HostName /t REG_DWORD /d 1|port KVKEEP: not ready: HostName "\x01" gives no IPv4 address: WSAHOST_NOT_FOUND (11001: no such name); the next write looks it up again (the name holds a space or a control character
add|/v HostName /t REG_BINARY /d 01020300|port KVKEEP: not ready: HostName "\x01\x02\x03" gives no IPv4 address
add|/v HostName /t REG_SZ|port KVKEEP: not ready: HostName is empty, so there is no printer to connect to
delete|/v HostName|port KVKEEP: not ready: HostName is empty, so there is no printer to connect to (Win32 error 21
EOF_CASES

# A HostName with a port number, a leading space or control characters: one explanation, in the
# failure and in the summary alike, never an echo as a printer with a port of its own, and the
# registry's bytes escaped as the trace escapes them, so that they cannot drive the terminal.
while IFS='|' read -r value shown; do
  value=$(printf '%b' "$value")
  wine reg add "$KEEP_KEY" /v HostName /d "$value" /f >/dev/null 2>&1 || problem "reg add failed"
  kvprint -p KVKEEP --retries 0 "$WORK/small.bin"
  expect_eq "exit status" "$RC" 4
  expect_said "port KVKEEP: not ready: HostName \"$shown\" gives no IPv4 address" \
    "sent 0 of 200000 bytes to no printer (the module: not ready: HostName \"$shown\" gives no IPv4 address"
  expect_not_said "does not resolve" ":9100:9100"
  LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\r\n' <"$WORK/err") && problem "a control byte reached the terminal"
  verdict "HostName '$shown': not ready (exit 4), one explanation in both lines"
done <<'EOF_CASES'
127.0.50.12:9100|127.0.50.12:9100
 127.0.50.12| 127.0.50.12
a\033]0;X\007\033[2J|a\x1B]0;X\x07\x1B[2J
EOF_CASES

put_monitor_back

}

# --- what an operator meets -----------------------------------------------------------------
case_group_operator() {

kvprint -H ' 127.0.53.1' "$WORK/small.bin"
expect_eq "exit status" "$RC" 1
expect_said "--host: ' 127.0.53.1' holds a space or a control character"
verdict "a host name with a space: a usage error, one explanation"

# A zero-padded part that reads the same in decimal and octal goes where it is written; the
# summary shows the address connected to beside the text as written.
ADDR=127.0.53.3
if start_vprinter vp53 $ADDR -n 1 --life 30000; then
  kvprint -H 127.0.53.03 -p KVOPS1 "$WORK/small.bin"
  finish_vprinter vp53
  expect_eq "exit status" "$RC" 0
  expect_job "$WORK/small.bin"
  expect_said "printed 200000 bytes" "to 127.0.53.03 (127.0.53.3):9100 through port KVOPS1"
  expect_keys_removed KVOPS1
fi
verdict "HostName 127.0.53.03: printed at 127.0.53.3, the address shown in the summary"

kvprint -H 127.0.53.040 "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
expect_said "port KVPRINT: not ready: HostName \"127.0.53.040\" would go to 127.0.53.32:9100" \
  "sent 0 of 200000 bytes to no printer"
verdict "--host with a part the system reads as octal: the module refuses it (exit 4) and says where it would go"

# The same address written into an existing port's key: the module refuses it and sends nothing
# (not even to the printer at the address it reads as), and kvprint names the reason.
kvprint -H 127.0.53.8 -p KVOPS4 --keep-keys "$WORK/empty.bin"
wine reg add "$PORTS_KEY\\KVOPS4" /v HostName /d 127.0.53.040 /f >/dev/null 2>&1 ||
  problem "reg add failed"
if start_vprinter vp532 127.0.53.32 -n 1 --life 120000; then
  kvprint -p KVOPS4 --retries 0 "$WORK/small.bin"
  expect_eq "exit status" "$RC" 4
  expect_said "port KVOPS4: not ready: HostName \"127.0.53.040\" would go to 127.0.53.32:9100" \
    "refused: write the address as four plain decimal numbers" \
    "sent 0 of 200000 bytes to no printer"
  stop_vprinter vp532
  expect_eq "connections at 127.0.53.32" "$DONE" "done connections=0"
fi
wine reg delete "$PORTS_KEY\\KVOPS4" /f >/dev/null 2>&1
put_monitor_back
verdict "HostName 127.0.53.040 in the port's key: nothing sent, the reason named"

# A refused printer: the repeats are counted as made, the line between them says that the
# printer refuses, and a Ctrl+C in a pause is no repeat and no reset of a connection never made.
kvprint -H 127.0.53.4 -p KVOPS2 --retries 2 --retry-wait 1500 --progress "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
expect_said "cannot connect to 127.0.53.4:9100" "gave up after 2 retries" "; 2 retries" \
  "not ready: no connection, repeat 1 of 2" "repeat 2 of 2"
verdict "refused printer: 2 repeats made and counted, the line says no connection"
# The Ctrl+C comes in the pause of 15 s after the first refusal, once the progress line shows
# that pause (the line of the case above).
timeout 90 wine "$KVPRINT" -H 127.0.53.4 -p KVOPS2 --progress --retries 5 --retry-wait 15000 \
  "$WORK/small.bin" >"$WORK/out" 2>"$WORK/err" &
KVPRINT_PID=$!
wait_until 60 grep -qF "not ready: no connection, repeat 1 of 5" "$WORK/err" ||
  problem "the progress line never showed the pause after the first refusal"
kill -INT "$KVPRINT_PID"
wait "$KVPRINT_PID"
RC=$?
expect_eq "exit status" "$RC" 8
expect_said "interrupted before 127.0.53.4:9100 accepted a connection; nothing was sent" \
  "; 0 retries"
expect_not_said "reset"
expect_keys_removed KVOPS2
verdict "Ctrl+C in the pause after a refusal: exit 8, no repeat counted, no reset claimed"

# After a write that timed out, the repeat's progress line counts the time without progress from
# the printer's last take, not from the repeat's start.
if start_vprinter vp59 127.0.53.9 -n 1 --life 60000 --stall 24000 --rcvbuf 4096; then
  kvprint -H 127.0.53.9 -p KVOPS5 -t 2000 --retries 1 --retry-wait 500 --progress "$JOB"
  finish_vprinter vp59
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  SHORTEST=$(tr '\r' '\n' <"$WORK/err" | grep 'repeat 1 of 1, nothing taken for' |
    sed -n 's/.*nothing taken for \([0-9]*\) s.*/\1/p' | sort -n | head -n1)
  expect_ge "seconds without progress shown during the repeat" "$SHORTEST" 14
fi
verdict "stalled printer: the repeat's line counts from the last bytes taken"

# Two runs with --host that overlap in one prefix: A on one port, B on another once A waits at
# the end of its job; A ends while B, at the end of its own, still waits. Their printers keep
# their sides open until they are ended, which ends the runs in that order. Neither says anything
# about the registry, and once both have ended the registry is as it was.
PORTS_WERE_THERE=no
reg_has "$PORTS_KEY" && PORTS_WERE_THERE=yes
if start_vprinter vp55 127.0.53.5 -n 1 --life 120000 --hold -1 && A_PRINTER=$PRINTER_PID &&
  start_vprinter vp56 127.0.53.6 -n 1 --life 120000 --hold -1; then
  timeout 120 wine "$KVPRINT" -H 127.0.53.5 -p KVOPSA -t infinite "$WORK/small.bin" \
    >"$WORK/outA" 2>"$WORK/errA" &
  A_PID=$!
  wait_until 60 kvprint_fin_wait 127.0.53.5 || problem "A never waited at the end of its job"
  timeout 120 wine "$KVPRINT" -H 127.0.53.6 -p KVOPSB -t infinite "$WORK/small.bin" \
    >"$WORK/outB" 2>"$WORK/errB" &
  B_PID=$!
  wait_until 60 kvprint_fin_wait 127.0.53.6 || problem "B never waited at the end of its job"
  kill -TERM "$A_PRINTER"
  wait "$A_PID"
  A_RC=$?
  reg_has "$PORTS_KEY\\KVOPSB" || problem "B's port was gone when A ended"
  kill -TERM "$PRINTER_PID"
  wait "$B_PID"
  B_RC=$?
  expect_eq "exit status of A" "$A_RC" 0
  expect_eq "exit status of B" "$B_RC" 0
  for err in "$WORK/errA" "$WORK/errB"; do
    grep -q "cannot\|warning\|ERROR_" "$err" && problem "$(basename "$err"): $(cat "$err")"
  done
  expect_keys_removed KVOPSA
  expect_keys_removed KVOPSB
  if [ "$PORTS_WERE_THERE" = no ] && reg_has "$PORTS_KEY"; then
    problem "the ports key was left behind"
  fi
fi
stop_started
verdict "overlapping --host runs: nothing false said, the registry left as it was"

# A kvprint killed outright leaves its port key, marked as its run's; the next run with --host
# finds that run gone, removes the key and sets the port up again.
if start_vprinter vp57 127.0.53.7 -n 1 --life 120000 --stall 20000 --rcvbuf 4096; then
  wine "$KVPRINT" -H 127.0.53.7 -p KVOPS3 "$JOB" >"$WORK/out" 2>"$WORK/err" &
  KILLED=$!
  # Killed while its write waits on the stalled printer: its port is set up by then.
  wait_until 60 write_waits 127.0.53.7 || problem "the killed run's write never waited on the printer"
  kill -KILL "$KILLED"
  wait "$KILLED" 2>/dev/null
  kill "$PRINTER_PID" 2>/dev/null
  wait "$PRINTER_PID" 2>/dev/null
  release_held 127.0.53.7
  reg_has "$PORTS_KEY\\KVOPS3" || problem "no port key left behind by the killed run"
  if start_vprinter vp58 127.0.53.7 -n 1 --life 60000; then
    kvprint -H 127.0.53.7 -p KVOPS3 "$WORK/small.bin"
    finish_vprinter vp58
    expect_eq "exit status after the killed run" "$RC" 0
    expect_not_said "exists already"
    expect_keys_removed KVOPS3
  fi
fi
verdict "port key of a killed run: removed by the next run, which prints"

}

# --- the trace -----------------------------------------------------------------------------
case_group_trace() {


kvprint -H 127.0.55.1 -p KVTRACE1 --trace --retries 1 --retry-wait 100 "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
expect_said 'kvport KVTRACE1: port opened with trace on; HostName "127.0.55.1"' \
  "kvport KVTRACE1: not ready: cannot connect to 127.0.55.1:9100" "WSAECONNREFUSED" \
  "kvport KVTRACE1: document started" "kvport KVTRACE1: port closed" \
  "port KVTRACE1: not ready: cannot connect to 127.0.55.1:9100"
expect_eq "refusals traced" "$(grep -c '^kvport KVTRACE1: not ready: cannot connect' "$WORK/err")" 2
expect_keys_removed KVTRACE1
verdict "--trace, refused printer: each refused connection and its code shown, keys removed"

# The printer stops reading for longer than the module's 15 s wait: the stall, the timeout, the
# resumption, each on a line of its own between the progress lines.
if start_vprinter vp551 127.0.55.2 -n 1 --life 60000 --stall 20000 --rcvbuf 4096; then
  kvprint -H 127.0.55.2 -p KVTRACE2 --trace --progress -t 1000 --retries 3 --retry-wait 100 "$JOB"
  finish_vprinter vp551
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  expect_said "kvport KVTRACE2: connected to 127.0.55.2:9100" \
    "kvport KVTRACE2: printer stalled: it took nothing for" \
    "kvport KVTRACE2: not ready: the printer took nothing for" \
    "kvport KVTRACE2: printer takes data again after" \
    "kvport KVTRACE2: document ended: $JOB_SIZE bytes" "printed $JOB_SIZE bytes"
  expect_trace_apart
  expect_keys_removed KVTRACE2
fi
verdict "--trace, stalled printer: stall, timeout and resumption shown apart from the progress line"

# An ordinary printer, through a port set up with --host and kept, then through it with -p: the
# trace is set on for each run and taken off again, and without --trace nothing is shown even
# when the port's own Trace value is on.
TRACE_KEY="$PORTS_KEY\\KVTRACE3"
if start_vprinter vp553 127.0.55.3 -n 4 --life 60000; then
  kvprint -H 127.0.55.3 -p KVTRACE3 --keep-keys --trace "$WORK/small.bin"
  expect_eq "exit status" "$RC" 0
  expect_said "kvport KVTRACE3: connected to 127.0.55.3:9100" \
    "kvport KVTRACE3: document ended: 200000 bytes" "the printer closed its side" \
    "kvport KVTRACE3: port closed" "printed 200000 bytes"
  expect_eq "Trace after --keep-keys --trace" "$(reg_value "$TRACE_KEY" Trace)" ""
  kvprint -p KVTRACE3 --trace "$WORK/small.bin"
  expect_eq "exit status" "$RC" 0
  expect_said "kvport KVTRACE3: connected to 127.0.55.3:9100" "printed 200000 bytes"
  expect_eq "Trace after -p --trace" "$(reg_value "$TRACE_KEY" Trace)" ""
  wine reg add "$TRACE_KEY" /v Trace /t REG_DWORD /d 1 /f >/dev/null 2>&1 || problem "reg add failed"
  kvprint -p KVTRACE3 "$WORK/small.bin"
  expect_eq "exit status" "$RC" 0
  expect_said "printed 200000 bytes"
  expect_no_trace "-p without --trace, the port's Trace on"
  kvprint -p KVTRACE3 --trace "$WORK/small.bin"
  expect_said "kvport KVTRACE3: connected to 127.0.55.3:9100"
  expect_eq "the port's own Trace after --trace" "$(reg_value "$TRACE_KEY" Trace)" 0x1
  finish_vprinter vp553
  expect_eq "connections" "$DONE" "done connections=4"
  expect_job "$WORK/small.bin"
fi
wine reg delete "$TRACE_KEY" /f >/dev/null 2>&1
put_monitor_back
verdict "--trace, ordinary printer: the lines shown, Trace put back as it was; none without --trace"

kvprint -H 127.0.55.4 -p KVTRACE4 --retries 0 "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
expect_no_trace "--host without --trace"
verdict "without --trace no trace line"

# A later module may write lines this kvprint does not know: each is shown as the module wrote
# it, its bytes escaped, and the last one of a failed write is the module's reason.
kvprint -H 127.0.55.5 -p KVTRACE5 --trace --retries 0 -m "$WIN_BUILD/planted/later-trace/kvport.dll" \
  "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
LATER="the printer reports\\x07 paper out\\x1B[2J (a later module's line)"
expect_said "kvport KVTRACE5: $LATER" \
  "printer not ready: $LATER (Win32 error 21, ERROR_NOT_READY)"
expect_eq "the later line shown" "$(grep -c "^kvport KVTRACE5: the printer reports" "$WORK/err")" 1
LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\r\n' <"$WORK/err") && problem "a control byte reached the terminal"
expect_keys_removed KVTRACE5
verdict "a trace line kvprint does not know: shown escaped, and given as the module's reason"

}


# --- the module's reasons -------------------------------------------------------------------
case_group_reasons() {

# module_reason PORT: the module's last word on a failed write, as kvprint must give it: the
# sentence of its last not-ready or write-fault line, whole, without the port and the fields.
module_reason() {
  tr -d '\r' <"$WORK/err" | grep -E "^kvport $1: (not ready|write fault): " | tail -n1 |
    sed -e 's/\\x09event=.*$//' -e "s/^kvport $1: //"
}

# A printer whose queue of connections is full never answers the connect; the system's connect
# time ends it. One retry of the SYN here, in this namespace only, makes that about 3 s.
SYN_RETRIES=$(cat /proc/sys/net/ipv4/tcp_syn_retries)
echo 1 >/proc/sys/net/ipv4/tcp_syn_retries || problem "cannot lower tcp_syn_retries"
python3 "$(dirname "${BASH_SOURCE[0]}")/full_queue_printer.py" 127.0.56.1 "$WORK/full.ready" 60 &
FULL_PID=$!
PIDS+=("$FULL_PID")
wait_until 30 test -s "$WORK/full.ready" || problem "the full-queue printer did not fill its queue"
if start_vprinter vr3 127.0.56.3 -n 1 --life 60000 --stall 40000 --rcvbuf 4096 &&
  start_vprinter vr4 127.0.56.4 -n 1 --life 60000 --reset-after 65536; then :; fi
# The dotted form the module refuses, in an existing port's key (--host refuses it itself).
kvprint -H 127.0.56.8 -p KVRDOT --keep-keys "$WORK/empty.bin"
wine reg add "$PORTS_KEY\\KVRDOT" /v HostName /d 127.0.56.040 /f >/dev/null 2>&1 ||
  problem "reg add failed"
verdict "the printers and the port for the module's reasons"

# Each line: what | exit status | kvprint's message starts | the module's reason holds | arguments.
while IFS='|' read -r what status said reason args; do
  read -ra args <<<"$args"
  kvprint --trace --retries 0 "${args[@]}"
  port=$(sed -n 's/.*-p \([A-Z]*\).*/\1/p' <<<" ${args[*]}")
  expect_eq "exit status" "$RC" "$status"
  REASON=$(module_reason "$port")
  expect_said "$said" "$reason"
  [ -n "$REASON" ] || problem "the trace gave no reason"
  MESSAGE=$(grep -E '^kvprint: (printer not ready|connection broken|(.* through )?port [A-Z]+): ' "$WORK/err" | tr -d '\r')
  grep -qF -- "$REASON" <<<"$MESSAGE" || problem "kvprint's message does not give the module's reason '$REASON'"
  expect_not_said "nothing listens" "accepted the connection but took no data" "the last write gave up after"
  echo "     message: ${MESSAGE#kvprint: }"
  echo "     trace:   $(grep -E "^kvport $port: (not ready|write fault): " "$WORK/err" | tail -n1 | tr -d '\r')"
  verdict "$what: exit $status, kvprint gives the module's reason"
done <<EOF_CASES
full queue|4|port KVRFULL: not ready: cannot connect to 127.0.56.1:9100|WSAETIMEDOUT (10060: no answer from the address)|-H 127.0.56.1 -p KVRFULL $WORK/small.bin
refused|4|port KVRREF: not ready: cannot connect to 127.0.56.2:9100|WSAECONNREFUSED (10061: refused|-H 127.0.56.2 -p KVRREF $WORK/small.bin
stalled|4|127.0.56.3:9100 through port KVRSTALL: not ready: the printer took nothing for|(timeout 1000 ms)|-H 127.0.56.3 -p KVRSTALL -t 1000 $JOB
reset|5|connection broken: 127.0.56.4:9100: write fault: |WSAECONNRESET (10054: reset by the printer)|-H 127.0.56.4 -p KVRRESET $JOB
unresolvable name|4|port KVRNAME: not ready: HostName "no-such.invalid" gives no IPv4 address|gives no IPv4 address|-H no-such.invalid -p KVRNAME $WORK/small.bin
refused dotted form|4|port KVRDOT: not ready: HostName "127.0.56.040" would go to 127.0.56.32:9100|refused: write the address as four plain decimal numbers|-p KVRDOT $WORK/small.bin
EOF_CASES
echo "$SYN_RETRIES" >/proc/sys/net/ipv4/tcp_syn_retries
kill "$FULL_PID" 2>/dev/null
stop_started

# An existing port whose Trace is off, no --trace: kvprint turns the trace on for its own run, so
# the module's reason comes all the same, and no trace line is shown.
wine reg add "$PORTS_KEY\\KVRDOT" /v HostName /d 127.0.56.2 /f >/dev/null 2>&1 || problem "reg add failed"
kvprint -p KVRDOT --retries 0 "$WORK/small.bin"
expect_eq "exit status" "$RC" 4
expect_said "port KVRDOT: not ready: cannot connect to 127.0.56.2:9100"
expect_no_trace "-p without --trace"
expect_not_said "nothing listens"
verdict "no --trace: the module's reason all the same, and no trace line shown"
wine reg delete "$PORTS_KEY\\KVRDOT" /f >/dev/null 2>&1
put_monitor_back

# -t infinite with --back-channel: an ordinary printer that says nothing until the middle of the
# job and never again. A read under an infinite timeout has no deadline, so kvprint's reads must
# not wait on it: the job ends, whole, with the reply saved.
ADDR=127.0.56.5
if start_vprinter vr5 $ADDR -n 1 --life 80000 --reply 'OK\r\n' --reply-after 1048576; then
  kvprint -H $ADDR -p KVRINF -t infinite --back-channel "$WORK/back.inf" "$JOB"
  finish_vprinter vr5
  expect_eq "exit status" "$RC" 0
  expect_job "$JOB"
  expect_eq "back channel" "$(od -An -c "$WORK/back.inf" | tr -s ' ')" "$(printf 'OK\r\n' | od -An -c | tr -s ' ')"
  expect_said "printed $JOB_SIZE bytes" "4 bytes received back"
fi
verdict "-t infinite --back-channel FILE: the job ends whole, the reply saved"

# Two --trace runs at once, on two ports: each shows the lines of its own port, all of them, and
# none of the other's.
if start_vprinter vr6 127.0.56.6 -n 1 --life 60000 --stall 3000 --rcvbuf 4096 &&
  start_vprinter vr7 127.0.56.7 -n 1 --life 60000 --stall 3000 --rcvbuf 4096; then
  timeout 90 wine "$KVPRINT" -H 127.0.56.6 -p KVRA --trace "$JOB" >"$WORK/outA" 2>"$WORK/errA" &
  A_PID=$!
  timeout 90 wine "$KVPRINT" -H 127.0.56.7 -p KVRB --trace "$JOB" >"$WORK/outB" 2>"$WORK/errB" &
  B_PID=$!
  wait "$A_PID"
  expect_eq "exit status of A" "$?" 0
  wait "$B_PID"
  expect_eq "exit status of B" "$?" 0
  for run in A:B B:A; do
    own=${run%:*} other=${run#*:}
    for line in "port opened with trace on" "document started" "connected to 127.0.56." \
      "document ended: $JOB_SIZE bytes" "port closed"; do
      grep -qF "kvport KVR$own: $line" "$WORK/err$own" || problem "run $own lacks its line '$line'"
    done
    grep -q "^kvport KVR$other" "$WORK/err$own" && problem "run $own shows lines of run $other"
  done
fi
stop_started
verdict "two --trace runs at once: each shows its own port's lines, none of the other's"
}

# --- Ctrl+C ---------------------------------------------------------------------------------
case_group_ctrlc() {

ADDR=127.0.50.14
# The printer stalls for longer than the run takes, so the write still waits when the Ctrl+C
# comes.
if start_vprinter vp14 $ADDR -n 1 --life 60000 --stall 40000 --rcvbuf 4096; then
  # SIGINT reaches a Wine console program as Ctrl+C; the kill after it only bounds the run. Once
  # the write waits on the printer, SIGALRM, timeout's own timer, makes timeout send it.
  timeout --preserve-status -k 60 -s INT 90 wine "$KVPRINT" -H $ADDR -p KVTEST16 "$JOB" \
    >"$WORK/out" 2>"$WORK/err" &
  TIMEOUT_PID=$!
  wait_until 60 write_waits $ADDR || problem "kvprint's write never waited on the printer"
  kill -ALRM "$TIMEOUT_PID"
  wait "$TIMEOUT_PID"
  RC=$?
  finish_vprinter vp14
  expect_eq "exit status" "$RC" 8
  expect_said "Ctrl+C: stopping within 5 s" "interrupted"
  expect_eq "end of the job" "$(field "$REPORT" end)" rst
  expect_lt "bytes the printer got" "$(field "$REPORT" bytes)" "$JOB_SIZE"
  expect_keys_removed KVTEST16
fi
verdict "Ctrl+C: exit 8, the connection reset, keys removed"

# Once the end of the document has begun the printer has all of it: Ctrl+C ends the wait for
# its close at once, and the document counts as printed.
ADDR=127.0.50.19
if start_vprinter vp19 $ADDR -n 1 --life 60000 --hold 40000; then
  timeout --preserve-status -k 60 -s INT 90 wine "$KVPRINT" -H $ADDR -p KVTEST22 -t infinite \
    "$WORK/small.bin" >"$WORK/out" 2>"$WORK/err" &
  TIMEOUT_PID=$!
  wait_until 60 kvprint_fin_wait $ADDR || problem "kvprint never waited for the printer's close"
  STARTED=$SECONDS
  kill -ALRM "$TIMEOUT_PID"
  wait "$TIMEOUT_PID"
  RC=$?
  expect_eq "exit status" "$RC" 0
  expect_lt "seconds from the signal to the end" $((SECONDS - STARTED)) 10
  expect_said "Ctrl+C while waiting for $ADDR:9100 to close: the whole document had been sent and ended; kvprint stops waiting"
  expect_keys_removed KVTEST22
  kill "$PRINTER_PID" 2>/dev/null
  finish_vprinter vp19
  expect_eq "bytes the printer got" "$(field "$REPORT" bytes)" 200000
fi
verdict "Ctrl+C while the end waits for the printer's close: exit 0 at once, the printer has it all"

}

# shellcheck disable=SC2086 # one group a word
run_case_groups "$@"
