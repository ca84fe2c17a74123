#!/bin/bash
# kvcheck under Wine with the real module: it refuses without the host port monitor, its quick and
# full runs pass, each of three planted faults makes it fail with a line that names the case,
# and it leaves no port key behind, also after Ctrl+C; keys of an earlier run are cleared.
#
# Usage: kvcheck_test.sh WIN_BUILD_DIR [GROUP...] (groups: refusal, runs, planted, keys; all when
# none is named).
# Its printers are kvcheck's own, on loopback (127.0.54.x), so it runs inside a private network
# namespace, with WINEPREFIX set and the wineserver started inside that namespace. By hand:
#   export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all
#   unshare -n sh -c 'ip link set lo up; wineboot --init >/dev/null 2>&1;
#     bash tests/kvcheck/kvcheck_test.sh build/win32; s=$?; wineserver -k; exit $s'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: kvcheck_test.sh WIN_BUILD_DIR [GROUP...]}
shift
KVCHECK=$(realpath "$WIN_BUILD/bin/kvcheck.exe")
PLANTED=$(realpath "$WIN_BUILD/planted")
NETWORK=127.0.54

require_loopback_namespace
require_windows_tool "$KVCHECK" kvcheck

open_work
keep_monitor_key

# shellcheck source=SCRIPTDIR/kvcheck_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/kvcheck_lib.sh"
KVCHECK_OPTIONS=(--network "$NETWORK")

# No key of kvcheck's own is left under the Ports key.
expect_no_kvcheck_keys() {
  local left
  left=$(wine reg query "$PORTS_KEY" 2>/dev/null | tr -d '\r' | grep -c "\\\\kvcheck-[0-9]*-[0-9]*$")
  expect_eq "kvcheck's port keys left behind" "$left" 0
}

expect_all_passed() {
  expect_eq "exit status" "$RC" 0
  expect_eq "PASS lines" "$(grep -c '^PASS ' "$WORK/out")" 10
  grep -q '^10 passed, 0 failed' "$WORK/out" || problem "no '10 passed, 0 failed'"
  expect_no_kvcheck_keys
}

# --- Without the host port monitor -------------------------------------------------------------
case_group_refusal() {
  remove_monitor
  run_kvcheck 60 --quick
  expect_eq "exit status" "$RC" 2
  grep -qF 'the host port monitor "Pelmora KV-3170 Port" is not installed' "$WORK/err" ||
    problem "no reason given"
  grep -q '^DLL: .*kvport.dll' "$WORK/out" || problem "no DLL path in the banner"
  reg_has "$MONITOR_KEY" && problem "kvcheck made a registry key"
  verdict "without the host port monitor: refused with the reason, nothing written"
}

# --- The listing, the quick and the full run ---------------------------------------------------
case_group_runs() {
  install_monitor
  run_kvcheck 30 --list
  expect_eq "exit status" "$RC" 0
  expect_eq "cases listed" "$(wc -l <"$WORK/out")" 10
  verdict "--list: the ten cases"

  run_kvcheck 300 --quick
  expect_all_passed
  grep -q '^version: *[0-9]*\.[0-9]*\.[0-9]*$' "$WORK/out" || problem "no version line (as 1.0.0)"
  grep -q '^architecture: *x86' "$WORK/out" || problem "no architecture line"
  grep -q '^Windows: *Windows [0-9]' "$WORK/out" || problem "no Windows version line"
  cp "$WORK/out" "$WORK/quick.out"
  QUICK_SECONDS=$SECONDS_TAKEN
  verdict "--quick: every case passes (${QUICK_SECONDS} s)"
  sed 's/^/     /' "$WORK/quick.out"

  run_kvcheck 900
  expect_all_passed
  cp "$WORK/out" "$WORK/full.out"
  verdict "the full run: every case passes (${SECONDS_TAKEN} s)"
  sed 's/^/     /' "$WORK/full.out"
}

# --- Planted faults: each fails the cases that cover it, by name ------------------------------
case_group_planted() {
  install_monitor
  # An unbounded drain shows both with a printer that holds its side open and with one that is
  # still reading what the system holds for it when the document ends.
  for planted in "lost-resumption stall" "write-fault-as-not-ready reset" \
    "drain-ignores-timeout end-held-open slow-reader"; do
    read -r fault cases <<<"$planted"
    run_kvcheck 300 --quick --dll "$(winepath -w "$PLANTED/$fault/kvport.dll" 2>/dev/null)"
    expect_eq "exit status" "$RC" 1
    for case in $cases; do
      grep -q "^FAIL $case: " "$WORK/out" || problem "no FAIL line for $case"
    done
    expect_no_kvcheck_keys
    verdict "planted fault $fault: FAIL ${cases// /, FAIL }"
    grep -E '^(FAIL|[0-9]+ passed)' "$WORK/out" | sed 's/^/     /'
  done
}

# --- Keys of an earlier run; Ctrl+C ------------------------------------------------------------
case_group_keys() {
  install_monitor
  # A marked key of a process that is gone is cleared, whichever host made it (every host marks
  # its keys alike); a key that only looks like one is not.
  wine reg add "$PORTS_KEY\\kvcheck-999999-1" /v KvportMadeBy /t REG_SZ /d "kvprint 999999 0" \
    /f >/dev/null 2>&1
  wine reg add "$PORTS_KEY\\kvcheck-999999-2" /v HostName /t REG_SZ /d 192.0.2.10 /f >/dev/null 2>&1
  run_kvcheck 180 --quick --case back-channel
  expect_eq "exit status" "$RC" 0
  grep -qF "removed 1 left by an earlier run" "$WORK/out" || problem "no word of the stale key"
  reg_has "$PORTS_KEY\\kvcheck-999999-1" && problem "the stale key is still there"
  reg_has "$PORTS_KEY\\kvcheck-999999-2" || problem "an unmarked key was removed"
  wine reg delete "$PORTS_KEY\\kvcheck-999999-2" /f >/dev/null 2>&1
  verdict "a marked key of an earlier run is removed, an unmarked one kept"

  # SIGINT while the stall case waits on its printer: the keys go, exit 3.
  start=$(date +%s)
  timeout --preserve-status -k 10 -s INT 5 wine "$KVCHECK" --network $NETWORK --quick >"$WORK/out" 2>"$WORK/err"
  RC=$?
  expect_eq "exit status" "$RC" 3
  grep -qF "interrupted; the temporary port keys were removed" "$WORK/err" ||
    problem "no word of the interruption"
  expect_lt "seconds until it ended" "$(($(date +%s) - start))" 15
  expect_no_kvcheck_keys
  verdict "Ctrl+C (SIGINT) in the middle of the run: keys removed, exit 3"
}

run_case_groups "$@"
