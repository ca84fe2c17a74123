# What the shell tests share; each sources it from its own folder. A test's preamble: its
# requirements (require_loopback_namespace, require_windows_tool or require_kvprint,
# require_vprinter), then open_work, and keep_monitor_key in a test that changes the monitor's
# key; a long test ends with run_case_groups.
# shellcheck shell=bash

HARNESS_NAME=$(basename "$0")
PIDS=()

die() {
  echo "$HARNESS_NAME: $*" >&2
  exit 2
}

# open_work: WORK, a fresh folder. When the test's own shell exits (not a subshell that ends: a
# bounded wait killed, a group signal), what it started in the background is ended, then its own
# close_test runs when it has one, the monitor's key is put back when keep_monitor_key kept it,
# and WORK is removed.
open_work() {
  WORK=$(mktemp -d)
  MONITOR_KEPT=no
  trap 'if [ "$BASHPID" = "$$" ]; then close_work; fi' EXIT
}
close_work() {
  stop_started
  if declare -F close_test >/dev/null; then close_test; fi
  if [ "$MONITOR_KEPT" = yes ]; then put_monitor_back; fi
  rm -rf "$WORK"
}

# require_vprinter: VPRINTER, the virtual printer KV_VPRINTER names. CTest sets it for every
# test: in the native tree the tree's own vprinter, in the Windows trees the native tree's.
require_vprinter() {
  [ -n "${KV_VPRINTER:-}" ] ||
    die "set KV_VPRINTER to the virtual printer (build/native/tools/vprinter/vprinter)"
  VPRINTER=$(realpath "$KV_VPRINTER")
  [ -x "$VPRINTER" ] || die "no virtual printer at $KV_VPRINTER: build the vprinter target"
}

# Real sockets only inside a private network namespace that holds loopback, up.
require_loopback_namespace() {
  if ip -o link show | grep -qv ' lo:'; then
    die "run me inside a private network namespace (unshare -n)"
  fi
  ip -o addr show dev lo | grep -q '127.0.0.1/8' || die "loopback is down; run 'ip link set lo up'"
}

# require_windows_tool EXE TARGET: the tool's EXE with the DLL beside it, under a Wine prefix
# whose wineserver runs in the namespace; Wine says nothing of its own.
require_windows_tool() {
  [ -n "${WINEPREFIX:-}" ] || die "set WINEPREFIX and start the wineserver inside the namespace"
  [ -f "$1" ] || die "no $WIN_BUILD/bin/$2.exe: build the $2 target first"
  [ -f "$(dirname "$1")/kvport.dll" ] || die "no kvport.dll beside $2.exe"
  export WINEDEBUG=-all
}
require_kvprint() { require_windows_tool "$KVPRINT" kvprint; }

# Ends what the test started in the background (PIDS).
stop_started() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}

# field "k1=v1 k2=v2" KEY -> v
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
sha_of() { sha256sum "$1" | cut -d' ' -f1; }
make_job() { head -c "$2" /dev/urandom >"$1"; }

# launch_vprinter READY LOG ARGS...: starts the virtual printer in the background (PRINTER_PID,
# also in PIDS) and waits up to 30 s until it has written READY; false when it has not.
launch_vprinter() {
  local ready=$1 log=$2
  shift 2
  "$VPRINTER" --ready-file "$ready" "$@" 2>"$log" &
  PRINTER_PID=$!
  PIDS+=("$PRINTER_PID")
  for _ in $(seq 600); do
    [ -s "$ready" ] && return 0
    kill -0 "$PRINTER_PID" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false once SECONDS
# have passed without.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -le $deadline ] || return 1
    sleep 0.1
  done
}
# write_waits ADDR: a connection to the printer at ADDR:9100 holds bytes it has not taken yet, so
# the sender's write waits on it.
write_waits() {
  ss -tnH state established "( dport = :9100 )" |
    awk -v peer="$1:9100" '$4 == peer && $2 > 0 { found = 1 } END { exit !found }'
}

# refused_seen PORT FILE: FILE, the standard error of a kvprint run with --trace on port PORT,
# holds the module's line for a connection that the printer's address refused: the event a test
# waits for before it starts a printer that must come up late.
refused_seen() { grep -qE "^kvport $1: .*(cannot connect to|event=206 )" "$2"; }

# release_held ADDR: ends what Wine's server still holds of the connections to ADDR:9100 once their
# host has ended (it may keep the socket of a process killed in the middle of a send; Windows
# closes it with the process). Left open after the printer has closed its side, such a socket
# keeps the server polling it without pause for the rest of the prefix's life, which takes a
# core of a busy machine from every later test. The printer, when it is still there, sees a
# reset. Shows what it ended.
release_held() {
  local held
  held=$(ss -tnH state connected exclude time-wait "dst $1:9100")
  [ -n "$held" ] || return 0
  echo "     released what Wine's server held of the connection to $1:9100:"
  awk '{ print "       " $0 }' <<<"$held"
  ss -K -tnH state connected exclude time-wait "dst $1:9100" >/dev/null
}

# ---- Cases that collect problems and end with one verdict line (the kvprint tests).
PASSED=0
FAILED=0
PROBLEMS=()
problem() { PROBLEMS+=("$*"); }
# verdict NAME: ends a case: one line, ok or FAIL with what went wrong; then the test's own
# after_verdict, when it has one, with 1 after a FAIL and 0 after an ok.
verdict() {
  local failed=0
  if [ ${#PROBLEMS[@]} -eq 0 ]; then
    PASSED=$((PASSED + 1))
    echo "ok   $1"
  else
    FAILED=$((FAILED + 1))
    failed=1
    local joined
    joined=$(printf '%s; ' "${PROBLEMS[@]}")
    echo "FAIL $1: ${joined%; }"
  fi
  PROBLEMS=()
  if declare -F after_verdict >/dev/null; then after_verdict "$failed"; fi
}
# Case groups: a long test defines each group of its cases as a function case_group_NAME (at
# the start of a line, "case_group_NAME() {"), and ends with run_case_groups "$@". CTest runs
# each group as a test of its own (kv_add_case_groups in CMakeLists.txt), so that one group can
# be run alone and a hang costs one group.
# run_case_groups [NAME...]: the named groups, or all of them in the file's order, each after
# the test's own before_group when it has one (CASE_GROUP_NUMBER is the group's place in the
# file, from 1), then the test's own after_groups; then the count. True when every case passed.
run_case_groups() {
  local file=${BASH_SOURCE[${#BASH_SOURCE[@]} - 1]} group
  local -a known
  mapfile -t known < <(sed -n 's/^case_group_\([a-z0-9_]*\)() {$/\1/p' "$file")
  [ $# -gt 0 ] || set -- "${known[@]}"
  for group; do
    [[ " ${known[*]} " == *" $group "* ]] || die "no case group '$group' (${known[*]})"
  done
  for group; do
    CASE_GROUP_NUMBER=1
    while [ "${known[$((CASE_GROUP_NUMBER - 1))]}" != "$group" ]; do
      CASE_GROUP_NUMBER=$((CASE_GROUP_NUMBER + 1))
    done
    if declare -F before_group >/dev/null; then before_group; fi
    echo "--- $group"
    "case_group_$group"
  done
  if declare -F after_groups >/dev/null; then after_groups; fi
  echo "$HARNESS_NAME $*: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}
expect_eq() { [ "$2" == "$3" ] || problem "$1 is '$2', expected '$3'"; }
expect_ge() {
  if ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt "$3" ]; then problem "$1 is '$2', expected at least $3"; fi
}
expect_lt() {
  if ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -ge "$3" ]; then problem "$1 is '$2', expected below $3"; fi
}
expect_same_file() { cmp -s "$2" "$3" || problem "$1: $2 and $3 differ"; }
# expect_said TEXT...: each text appears in what kvprint wrote on standard error.
expect_said() {
  local text
  for text in "$@"; do
    grep -qF -- "$text" "$WORK/err" || problem "no '$text' in kvprint's message"
  done
}

# kvprint ARGS...: runs kvprint, bounded, with its output in $WORK/out and $WORK/err; sets RC.
kvprint() {
  timeout 90 wine "$KVPRINT" "$@" >"$WORK/out" 2>"$WORK/err"
  # shellcheck disable=SC2034 # the tests read it
  RC=$?
}

# Registry, through Wine's own reg tool: the host port monitor's key and its ports' key.
MONITOR_KEY='HKLM\System\CurrentControlSet\Control\Print\Monitors\Pelmora KV-3170 Port'
# shellcheck disable=SC2034 # the tests read it
PORTS_KEY="$MONITOR_KEY\\Ports"
reg_has() { wine reg query "$1" >/dev/null 2>&1; }
# install_monitor: the monitor's key as an operator installs it, a key of its own: never one that
# a killed run made and marked, which the next host would take for that run's and remove.
install_monitor() {
  remove_monitor
  wine reg add "$MONITOR_KEY" /v Driver /t REG_SZ /d kvport.dll /f >/dev/null 2>&1
}
remove_monitor() { wine reg delete "$MONITOR_KEY" /f >/dev/null 2>&1; }
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { print $3 }'
}

# keep_monitor_key (after open_work): the monitor's key as the test finds it, with its ports, is
# what the test leaves: put_monitor_back, also when the test ends, removes the key when it was not
# there (MONITOR_WAS_THERE=no) and puts the saved copy back when it was.
keep_monitor_key() {
  MONITOR_SAVED=
  # shellcheck disable=SC2034 # the tests read it
  MONITOR_WAS_THERE=no
  if reg_has "$MONITOR_KEY"; then
    # shellcheck disable=SC2034
    MONITOR_WAS_THERE=yes
    MONITOR_SAVED="$WORK/monitor-before.reg"
    wine reg export "$MONITOR_KEY" "Z:$MONITOR_SAVED" /y >/dev/null 2>&1 ||
      die "cannot save the monitor's key before the test"
  fi
  MONITOR_KEPT=yes
}
put_monitor_back() {
  remove_monitor
  if [ -n "${MONITOR_SAVED:-}" ]; then wine reg import "Z:$MONITOR_SAVED" >/dev/null 2>&1; fi
}

# start_vprinter NAME ADDR ARGS...: the virtual printer on ADDR with its report and ready file
# named after NAME, quiet, waited for until it listens.
start_vprinter() {
  local name=$1 addr=$2
  shift 2
  launch_vprinter "$WORK/$name.ready" "$WORK/$name.vperr" -a "$addr" -r "$WORK/$name.report" \
    -q "$@" && return 0
  problem "the virtual printer did not start: $(cat "$WORK/$name.vperr")"
  return 1
}
# finish_vprinter NAME: waits for the printer (every one is started with --life) and sets REPORT
# to its first connection's line and DONE to its last line.
finish_vprinter() {
  wait "$PRINTER_PID" 2>/dev/null
  REPORT=$(grep -m1 '^connection=1 ' "$WORK/$1.report")
  # shellcheck disable=SC2034 # the tests read it
  DONE=$(tail -n1 "$WORK/$1.report" 2>/dev/null)
}
# stop_vprinter NAME: for a printer that has nothing left to do once the host has ended and that no
# connection count ends (one that resets, or one the host must never contact): ends it, and reads
# its report as finish_vprinter does. It records each connection as the connection ends, so the
# report holds all that the host did; a life that ends it instead would have to outlast the host,
# however slowly the host starts.
stop_vprinter() {
  kill -TERM "$PRINTER_PID" 2>/dev/null
  finish_vprinter "$1"
}
# expect_job FILE: the printer's first connection carried FILE whole and ended with its end.
expect_job() {
  expect_eq "bytes the printer got" "$(field "$REPORT" bytes)" "$(stat -c %s "$1")"
  expect_eq "sha256 of what the printer got" "$(field "$REPORT" sha256)" "$(sha_of "$1")"
  expect_eq "end of the job" "$(field "$REPORT" end)" fin
}
