#!/bin/bash
# kvcheck under Wine with the real module: it refuses without the host port monitor, its quick and
# full runs pass (the event-log and end-untold cases say they cannot run here: Wine's event log
# keeps nothing, and its reads take a reset for an end of data),
# each planted fault makes it fail with a line that names the case, it leaves no port key behind,
# also after Ctrl+C; keys of an earlier run are cleared; its report file holds what the run showed.
#
# Usage: kvcheck_test.sh WIN_BUILD_DIR [GROUP...] (groups: refusal, runs, planted, keys, report;
# all when none is named).
# Its printers are kvcheck's own, on loopback (127.0.54.x; the report's 127.0.93.x), so it runs
# inside a private network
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

# Under Wine the event log keeps nothing, and a reset reaches a read as an end of data, so these
# cases cannot run here.
CANNOT_RUN_HERE=" event-log end-untold "

# Every case of --list passed but those that cannot run here, which say so: exit 4.
expect_all_passed() {
  local case
  expect_eq "exit status" "$RC" 4
  for case in $(wine "$KVCHECK" --list | tr -d '\r' | cut -d' ' -f1); do
    if [ "${CANNOT_RUN_HERE/ $case /}" != "$CANNOT_RUN_HERE" ]; then
      grep -q "^SKIP $case: cannot run on this machine: " "$WORK/out" || problem "no SKIP for $case"
    else
      grep -q "^PASS $case: " "$WORK/out" || problem "no PASS line for $case"
    fi
  done
  # The closing line counts the skipped apart from the passed.
  local skipped
  skipped=$(wc -w <<<"$CANNOT_RUN_HERE")
  grep -qE "^[0-9]+ passed, 0 failed, $skipped skipped \\(" "$WORK/out" ||
    problem "no 'N passed, 0 failed, $skipped skipped'"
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
  # Each case states its time margins: a figure in ms or s.
  grep -qE '[0-9]+ (ms|s)\b' "$WORK/out" || problem "no case listed with a time margin"
  expect_eq "cases listed without a time margin" "$(grep -vcE '[0-9]+ (ms|s)\b' "$WORK/out")" 0
  verdict "--list: every case with its time margins"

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
    "drain-ignores-timeout end-held-open slow-reader" \
    "cutoff-closed-gracefully closed-mid-document host-ended" \
    "read-after-close-at-once read-after-close" \
    "no-look-before-half-close end-verdicts"; do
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

# --- The report: the JSON part parsed and held against the run and the files ------------------
case_group_report() {
  install_monitor
  local report arch bits version
  # Two ports for --ports' lines: nothing listens at the first; the second's HostName is padded.
  wine reg add "$PORTS_KEY\\KVREPORT1" /v HostName /t REG_SZ /d 127.0.93.50 /f >/dev/null 2>&1
  wine reg add "$PORTS_KEY\\KVREPORT2" /v HostName /t REG_SZ /d 127.0.93.050 /f >/dev/null 2>&1
  report="$WORK/report.txt"
  version=$(wine "$KVCHECK" --version | tr -d '\r' | cut -d' ' -f2)
  arch=$(objdump -f "$WIN_BUILD/bin/kvport.dll" | sed -n 's/.*file format //p')
  bits=32
  [ "$arch" = pei-x86-64 ] && bits=64
  check() { # check EXIT HIDDEN ARGS...: the report against this run
    python3 "$(dirname "${BASH_SOURCE[0]}")/report_check.py" --report "$report" \
      --stdout "$WORK/out" --dll "$WIN_BUILD/bin/kvport.dll" --version "$version" --bits "$bits" \
      --exit "$1" --hidden "$2" --port KVREPORT1 --port KVREPORT2 "${@:3}" >"$WORK/check" 2>&1 ||
      problem "the report: $(tr '\n' ';' <"$WORK/check")"
  }

  KVCHECK_OPTIONS=(--network 127.0.93)
  run_kvcheck 300 --quick --case whole-job --case padded-address --case event-log \
    --report "$(winepath -w "$report" 2>/dev/null)" --report-ports --hide-addresses
  KVCHECK_OPTIONS=(--network "$NETWORK")
  expect_eq "exit status" "$RC" 4
  grep -q '^report: .*report.txt$' "$WORK/out" || problem "no word of the report file"
  check 4 yes --cases whole-job,padded-address,event-log --secret 127.0.93.50 --secret 127.0.93.050
  expect_no_kvcheck_keys
  verdict "--report --report-ports --hide-addresses: the JSON part holds the run, the DLL's SHA-256, no address of a port"
  sed -n '/^Made:/,/^Run:/p' "$report" | tr -d '\r' | sed 's/^/     /'

  KVCHECK_OPTIONS=(--network 127.0.93)
  run_kvcheck 300 --quick --case padded-address --report "$(winepath -w "$report" 2>/dev/null)" \
    --report-ports
  KVCHECK_OPTIONS=(--network "$NETWORK")
  expect_eq "exit status" "$RC" 0
  check 0 no --cases padded-address --shown 127.0.93.50 --shown 127.0.93.050
  verdict "--report --report-ports: the ports' addresses as they stand"

  # A DLL that cannot be loaded: the report says why, with the file's facts.
  echo "no DLL" >"$WORK/kvport.dll"
  run_kvcheck 60 --quick --dll "$(winepath -w "$WORK/kvport.dll" 2>/dev/null)" \
    --report "$(winepath -w "$report" 2>/dev/null)"
  expect_eq "exit status" "$RC" 2
  python3 - "$report" "$(sha_of "$WORK/kvport.dll")" >"$WORK/check" 2>&1 <<'PY' || problem "the refusal's report: $(cat "$WORK/check")"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
part = text.split("-----BEGIN KVCHECK REPORT JSON-----")[1].split("-----END KVCHECK REPORT JSON-----")[0]
r = json.loads(part)
assert r["run"]["exitStatus"] == 2 and "no DLL" in r["run"]["refusal"], r["run"]
assert r["cases"] == [] and r["dll"]["sha256"] == sys.argv[2], r["dll"]
PY
  verdict "--report for a DLL that is none: the refusal and the file's SHA-256"

  run_kvcheck 30 --report-ports
  expect_eq "exit status of --report-ports alone" "$RC" 2
  wine reg delete "$PORTS_KEY\\KVREPORT1" /f >/dev/null 2>&1
  wine reg delete "$PORTS_KEY\\KVREPORT2" /f >/dev/null 2>&1
  verdict "--report-ports needs --report"
}

run_case_groups "$@"
