#!/bin/bash
# kvcheck --ports under Wine: each port key of the installed monitor gets one line that says what
# the installed DLL does with its HostName (learnt from the DLL's own records of a copy of the
# port), its Timeout, Trace and EventLog values, and how the DLL's connect to the address went;
# a listening printer passes and sees a connection that carries no byte and ends in a reset; a
# refused connect, a dotted form that the module refuses, a name that does not resolve and the
# forms of HostName that name no printer fail; nothing is connected to but the addresses the
# ports name. Exit 0, 1, and 2 without the monitor; its command line's errors and its version.
#
# Usage: kvcheck_ports_test.sh WIN_BUILD_DIR VPRINTER
# Its printers listen on 127.0.58.x, inside a private network namespace, with WINEPREFIX set and
# the wineserver started inside that namespace. By hand:
#   export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all
#   unshare -n sh -c 'ip link set lo up; wineboot --init >/dev/null 2>&1;
#     bash tests/kvcheck/kvcheck_ports_test.sh build/win32 build/native/tools/vprinter/vprinter;
#     s=$?; wineserver -k; exit $s'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
# shellcheck source=SCRIPTDIR/kvcheck_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/kvcheck_lib.sh"

WIN_BUILD=${1:?usage: kvcheck_ports_test.sh WIN_BUILD_DIR VPRINTER}
VPRINTER=$(realpath "${2:?usage: kvcheck_ports_test.sh WIN_BUILD_DIR VPRINTER}")
KVCHECK=$(realpath "$WIN_BUILD/bin/kvcheck.exe")
VERSION=$(sed -n 's/^project(kvport VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
export WINEDEBUG=-all

require_loopback_namespace
require_windows_tool "$KVCHECK" kvcheck
[ -x "$VPRINTER" ] || die "no virtual printer at $VPRINTER"

open_work
# The ports other tests left in the prefix are put back afterwards, with the monitor's key.
keep_monitor_key

# expect_line PORT TEXT: kvcheck's line for PORT starts with TEXT.
expect_line() {
  local line
  line=$(grep -m1 -E "^(PASS|FAIL) $1: " "$WORK/out")
  [ "${line#"$2"}" != "$line" ] || problem "the line of $1 is '$line', expected it to start '$2'"
}

# add_port NAME [VALUE TYPE DATA]...: a port key with these values.
add_port() {
  local name=$1
  shift
  wine reg add "$PORTS_KEY\\$name" /f >/dev/null 2>&1
  while [ $# -ge 3 ]; do
    wine reg add "$PORTS_KEY\\$name" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1
    shift 3
  done
}

# expect_probe_only NAME: the printer NAME saw one connection, which carried nothing and ended
# in a reset. Waits for its end: each is started to take one connection.
expect_probe_only() {
  wait_until 20 grep -q '^done ' "$WORK/$1.report" || problem "printer $1 saw no connection end"
  local record
  record=$(grep -m1 '^connection=1 ' "$WORK/$1.report")
  expect_eq "connections to printer $1" "$(grep -c '^connection=' "$WORK/$1.report")" 1
  expect_eq "bytes printer $1 got" "$(field "$record" bytes)" 0
  expect_eq "end of printer $1's connection" "$(field "$record" end)" rst
}
# expect_untouched NAME PID: once stopped, the printer NAME had seen no connection.
expect_untouched() {
  kill "$2" 2>/dev/null
  wait_until 20 grep -q '^done ' "$WORK/$1.report" || problem "printer $1 did not end"
  expect_eq "connections to printer $1" "$(grep -c '^connection=' "$WORK/$1.report")" 0
}

# --- The command line --------------------------------------------------------------------------
run_kvcheck 60 --version
expect_eq "exit status" "$RC" 0
expect_eq "--version" "$(cat "$WORK/out")" "kvcheck $VERSION"
verdict "--version: kvcheck $VERSION"

for usage in "--bogus" "--ports --quick" "--ports --case stall" "--network 10.0.0" \
  "--case no-such-case"; do
  # shellcheck disable=SC2086 # each row is a command line
  run_kvcheck 60 $usage
  expect_eq "exit status" "$RC" 2
  expect_eq "lines on standard output" "$(wc -l <"$WORK/out")" 0
  head -n1 "$WORK/err" | grep -q '^kvcheck: ' || problem "its first line does not start 'kvcheck: '"
  verdict "usage error '$usage': exit 2, 'kvcheck: ' and the reason on standard error"
done

# --- Without the monitor, and with no port keys ------------------------------------------------
remove_monitor
run_kvcheck 60 --ports
expect_eq "exit status" "$RC" 2
grep -qF 'kvcheck: the host port monitor "Pelmora KV-3170 Port" is not installed' "$WORK/err" ||
  problem "no reason given"
grep -qE '^(PASS|FAIL) ' "$WORK/out" && problem "a port line without the monitor"
verdict "--ports without the host port monitor: exit 2, said so"

install_monitor
run_kvcheck 60 --ports
expect_eq "exit status" "$RC" 0
expect_eq "last line" "$(tail -n1 "$WORK/out")" "0 passed, 0 failed"
verdict "--ports with the monitor and no port keys: 0 passed, 0 failed, exit 0"

# --- A listening printer alone passes -----------------------------------------------------------
# A printer at 127.0.58.8, where 127.0.58.010 would go, must see nothing in either run.
add_port KVP_LISTEN HostName REG_SZ 127.0.58.1
if start_vprinter listen 127.0.58.1 -n 1 --life 60000 &&
  start_vprinter octal 127.0.58.8 --life 60000; then
  OCTAL_PID=$PRINTER_PID
  run_kvcheck 60 --ports
  expect_eq "exit status" "$RC" 0
  expect_line KVP_LISTEN 'PASS KVP_LISTEN: HostName "127.0.58.1": the module connects to 127.0.58.1; Timeout absent; Trace absent (off); EventLog absent; connect: connected in '
  expect_eq "last line" "$(tail -n1 "$WORK/out")" "1 passed, 0 failed"
  grep -q '^note: ' "$WORK/out" && problem "a version note for the DLL kvcheck was built with"
  expect_probe_only listen
  expect_untouched octal "$OCTAL_PID"
fi
verdict "--ports, one listening printer: PASS, exit 0, no byte sent, the connection reset"
cp "$WORK/out" "$WORK/one.out"

# A DLL of another version (a planted-fault build carries no version resource): said once, before
# the lines, which say what that DLL does.
PLANTED=$(realpath "$WIN_BUILD/planted/lost-resumption/kvport.dll")
if start_vprinter listen3 127.0.58.1 -n 1 --life 60000; then
  run_kvcheck 60 --ports --dll "$PLANTED"
  expect_eq "exit status" "$RC" 0
  expect_eq "note" "$(grep '^note: ' "$WORK/out")" \
    "note: the DLL is without a version, kvcheck $VERSION: the lines say what that DLL does"
  expect_line KVP_LISTEN 'PASS KVP_LISTEN: HostName "127.0.58.1": the module connects to 127.0.58.1;'
  expect_probe_only listen3
fi
verdict "--ports with a DLL of another version: a note names both versions"

# --- Every kind of port at once -----------------------------------------------------------------
# port | its values (name type data ...) | the start of its line. 127.0.58.003 reads as
# 127.0.58.3 either way, and so is taken. The module opens no port whose name is longer than 188
# characters, whatever Wine's registry would do with it, so that port gets no connect either.
LONG_NAME=$(printf 'L%.0s' $(seq 189))
PORTS=(
  "$LONG_NAME|HostName REG_SZ 127.0.58.1|FAIL $LONG_NAME: the module opens no port of this name (longer than 188 characters)"
  "KVP_LISTEN|HostName REG_SZ 127.0.58.1 EventLog REG_DWORD 1|PASS KVP_LISTEN: HostName \"127.0.58.1\": the module connects to 127.0.58.1; Timeout absent; Trace absent (off); EventLog 1; connect: connected in "
  "KVP_REFUSED|HostName REG_SZ 127.0.58.2 Timeout REG_DWORD 750 Trace REG_DWORD 1|FAIL KVP_REFUSED: HostName \"127.0.58.2\": the module connects to 127.0.58.2; Timeout 750; Trace 1 (on); EventLog absent; connect: the module: not ready: cannot connect to 127.0.58.2:9100 (HostName \"127.0.58.2\"): WSAECONNREFUSED (10061: "
  "KVP_PADDED|HostName REG_SZ 127.0.58.010 Trace REG_SZ 1 EventLog REG_SZ 1|FAIL KVP_PADDED: HostName \"127.0.58.010\": no printer: the module: not ready: HostName \"127.0.58.010\" would go to 127.0.58.8:9100 (a part with a leading zero reads as octal, 0x as hex, fewer parts fill up); refused: write the address as four plain decimal numbers; Timeout absent; Trace (REG_SZ) \"1\" (off); EventLog (REG_SZ) \"1\"; no connect"
  "KVP_SAME|HostName REG_SZ 127.0.58.003|PASS KVP_SAME: HostName \"127.0.58.003\": the module connects to 127.0.58.3; Timeout absent; Trace absent (off); EventLog absent; connect: connected in "
  "KVP_LONG|HostName REG_SZ 127.0.58.1.example|FAIL KVP_LONG: HostName \"127.0.58.1.example\": longer than 16 characters (19 bytes with its end), the module reads it as empty; no printer: the module: not ready: HostName is empty"
  "KVP_EMPTY|HostName REG_SZ \"\"|FAIL KVP_EMPTY: HostName \"\": no printer: the module: not ready: HostName is empty"
  "KVP_MISSING|Timeout REG_SZ 750|FAIL KVP_MISSING: HostName missing: no printer: the module: not ready: HostName is empty, so there is no printer to connect to; Timeout (REG_SZ) \"750\"; Trace absent (off); EventLog absent; no connect"
  "KVP_NAME|HostName REG_SZ no-such.invalid|FAIL KVP_NAME: HostName \"no-such.invalid\": no printer: the module: not ready: HostName \"no-such.invalid\" gives no IPv4 address"
  "KVP_BYTES|HostName REG_BINARY 31220a5c|FAIL KVP_BYTES: HostName (REG_BINARY) \"1\\\"\\x0A\\\\\": a value of the wrong type (HostName is a REG_SZ string); the module reads it as \"1\\\"\\x0A\\\\\"; no printer: the module: not ready: HostName \"1\\\"\\x0A\\\\\" gives no IPv4 address"
  "KVP_DWORD|HostName REG_DWORD 0x31|FAIL KVP_DWORD: HostName (REG_DWORD) \"1\": a value of the wrong type (HostName is a REG_SZ string); the module reads it as \"1\"; no printer: the module: not ready: HostName \"1\" would go to 0.0.0.1:9100"
)
wine reg delete "$PORTS_KEY" /f >/dev/null 2>&1
for row in "${PORTS[@]}"; do
  IFS='|' read -r name values _ <<<"$row"
  eval add_port "$name" "$values"
done
if start_vprinter listen2 127.0.58.1 -n 1 --life 60000 &&
  start_vprinter same 127.0.58.3 -n 1 --life 60000 &&
  start_vprinter octal2 127.0.58.8 --life 60000; then
  OCTAL_PID=$PRINTER_PID
  run_kvcheck 60 --ports
  expect_eq "exit status" "$RC" 1
  for row in "${PORTS[@]}"; do
    IFS='|' read -r name _ line <<<"$row"
    expect_line "$name" "$line"
  done
  expect_eq "port lines" "$(grep -cE '^(PASS|FAIL) ' "$WORK/out")" ${#PORTS[@]}
  expect_eq "last line" "$(tail -n1 "$WORK/out")" "2 passed, 9 failed"
  expect_probe_only listen2
  expect_probe_only same
  expect_untouched octal2 "$OCTAL_PID"
fi
verdict "--ports, ${#PORTS[@]} kinds of port: each line as the module reads the port, exit 1"
echo "     one listening printer:"
sed 's/^/       /' "$WORK/one.out"
echo "     every kind of port:"
sed 's/^/       /' "$WORK/out"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
