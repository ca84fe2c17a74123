#!/bin/bash
# The hosts' one loading of the module, under Wine: a relative path or a bare file name names a
# file in the current folder (not a kvport.dll the loader would find elsewhere), a file that is
# no PE image is named as such and one built for the other architecture as that; kvprint's
# --version with a missing or foreign module fails; --reuse-port refuses a port that another
# running kvprint uses, and the two runs leave the registry as it was; /? is the help of both
# tools; a tool with no DLL beside it takes the system directory's and names it as a process of
# its bitness sees it (SysWOW64 for a 32-bit one on 64-bit Windows, with the 32-bit build beside).
#
# Usage: host_test.sh WIN_BUILD_DIR
# No printer is reached (every document here is empty), but kvprint and kvcheck start Windows
# Sockets, so it runs inside the private network namespace like the other Wine tests (its
# HostNames are 127.0.72.x). By hand:
#   export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all
#   unshare -n sh -c 'ip link set lo up; wineboot --init >/dev/null 2>&1;
#     bash tests/host/host_test.sh build/win32; s=$?; wineserver -k; exit $s'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=$(realpath "${1:?usage: host_test.sh WIN_BUILD_DIR}")
KVCHECK="$WIN_BUILD/bin/kvcheck.exe"
KVPRINT="$WIN_BUILD/bin/kvprint.exe"
export WINEDEBUG=-all

require_loopback_namespace
require_windows_tool "$KVCHECK" kvcheck
require_windows_tool "$KVPRINT" kvprint

# The other architecture's DLL, from the sibling tree, when it is built.
case $WIN_BUILD in
*/win32) OTHER_DLL=${WIN_BUILD%/win32}/win64/bin/kvport.dll OWN="x86 (PE32)" OTHER="x86-64 (PE32+)" ;;
*) OTHER_DLL=${WIN_BUILD%/win64}/win32/bin/kvport.dll OWN="x86-64 (PE32+)" OTHER="x86 (PE32)" ;;
esac

open_work
keep_monitor_key

after_verdict() {
  if [ "$1" = 1 ]; then
    echo "     said:"
    sed 's/^/       /' "$WORK/out" "$WORK/err"
  fi
}

# in_folder DIR TOOL ARGS...: the tool run from DIR, bounded; output in $WORK/out and $WORK/err
# without the console's CRs; sets RC.
in_folder() {
  local dir=$1 tool=$2
  shift 2
  (cd "$dir" && timeout 60 wine "$tool" "$@") >"$WORK/out" 2>"$WORK/err"
  RC=$?
  sed -i 's/\r$//' "$WORK/out" "$WORK/err"
}

# A folder whose kvport.dll is a text file: the hosts must load that one, and say what it is.
TEXT_DIR="$WORK/text"
mkdir -p "$TEXT_DIR"
printf 'HostName=127.0.72.1\r\nnot a DLL\r\n' >"$TEXT_DIR/kvport.dll"
TEXT_WIN=$(winepath -w "$TEXT_DIR/kvport.dll" 2>/dev/null)

# --- kvcheck ------------------------------------------------------------------------------------
for given in '.\kvport.dll' kvport.dll "$TEXT_WIN"; do
  in_folder "$TEXT_DIR" "$KVCHECK" --quick --dll "$given"
  expect_eq "exit status" "$RC" 2
  expect_eq "DLL line" "$(sed -n 's/^DLL: *//p' "$WORK/out")" "$TEXT_WIN"
  expect_eq "architecture line" "$(sed -n 's/^architecture: *//p' "$WORK/out" | cut -d';' -f1)" \
    "not a PE image"
  grep -qF "cannot load $TEXT_WIN: it is no DLL (not a PE image)" "$WORK/err" ||
    problem "no word that the file is no DLL"
  verdict "kvcheck --dll $given (a text file in the current folder): that file, named no DLL"
done

if [ -f "$OTHER_DLL" ]; then
  OTHER_WIN=$(winepath -w "$OTHER_DLL" 2>/dev/null)
  in_folder "$WORK" "$KVCHECK" --quick --dll "$OTHER_WIN"
  expect_eq "exit status" "$RC" 2
  grep -qF "architecture: $OTHER;" "$WORK/out" || problem "the banner does not name $OTHER"
  grep -qF "it is built for $OTHER" "$WORK/err" || problem "no word of the other architecture"
  grep -qF "this program for $OWN" "$WORK/err" || problem "no word of kvcheck's own architecture"
  verdict "kvcheck --dll on the $OTHER DLL: named as built for $OTHER"
else
  echo "skip kvcheck on the other architecture's DLL: $OTHER_DLL is not built"
fi

# --- kvprint --version --module, and a run's --module ------------------------------------------
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WIN_BUILD/CMakeCache.txt")
COPY_DIR="$WORK/copy"
mkdir -p "$COPY_DIR"
cp "$WIN_BUILD/bin/kvport.dll" "$COPY_DIR/kvport.dll"
COPY_WIN=$(winepath -w "$COPY_DIR/kvport.dll" 2>/dev/null)
for given in '.\kvport.dll' kvport.dll; do
  in_folder "$COPY_DIR" "$KVPRINT" --module "$given" --version
  expect_eq "exit status" "$RC" 0
  expect_eq "module line" "$(sed -n 2p "$WORK/out")" "kvport.dll $VERSION ($COPY_WIN)"
  verdict "kvprint --module $given --version: the current folder's copy, its version and path"
done

# Each line: what --module names | what the module line must say.
while IFS='|' read -r given said; do
  in_folder "$TEXT_DIR" "$KVPRINT" --module "$given" --version
  expect_eq "exit status" "$RC" 2
  expect_eq "module line" "$(sed -n 2p "$WORK/out")" "kvport.dll: $said"
  verdict "kvprint --module $given --version: exit 2, $said"
done <<EOF2
.\kvport.dll|cannot load $TEXT_WIN: it is no DLL (not a PE image)
.\missing.dll|cannot load ${TEXT_WIN%kvport.dll}missing.dll: no such file
EOF2
if [ -f "$OTHER_DLL" ]; then
  in_folder "$WORK" "$KVPRINT" --module "$OTHER_WIN" --version
  expect_eq "exit status" "$RC" 2
  expect_eq "module line" "$(sed -n 2p "$WORK/out")" \
    "kvport.dll: cannot load $OTHER_WIN: it is built for $OTHER, and this program for $OWN; use the program of the DLL's own architecture, shipped beside it"
  verdict "kvprint --module on the $OTHER DLL --version: exit 2, named as built for $OTHER"
fi

printf 'a job\n' >"$WORK/job.txt"
in_folder "$TEXT_DIR" "$KVPRINT" --module '.\kvport.dll' "$(winepath -w "$WORK/job.txt")"
expect_eq "exit status" "$RC" 2
grep -qF "kvprint: cannot load $TEXT_WIN: it is no DLL (not a PE image)" "$WORK/err" ||
  problem "no word that the module is no DLL"
verdict "kvprint -m .\\kvport.dll FILE on a text file: exit 2, named no DLL"

# --- --reuse-port and a port another run uses --------------------------------------------------
# run_held NAME PORT ARGS...: kvprint in the background on an empty document that it waits for
# on the FIFO $WORK/NAME.feed, which the caller opens on descriptor 7 (and closes to end the run);
# its PID in HELD_PID.
run_held() {
  local name=$1
  shift
  rm -f "$WORK/$name.feed"
  mkfifo "$WORK/$name.feed"
  (cd "$WORK" && exec timeout 60 wine "$KVPRINT" "$@" - <"$WORK/$name.feed" \
    >"$WORK/$name.out" 2>"$WORK/$name.err") &
  HELD_PID=$!
  exec 7>"$WORK/$name.feed"
}
hostname_is() { [ "$(reg_value "$PORTS_KEY\\$1" HostName)" = "$2" ]; }

SMALL=$(winepath -w "$WORK/job.txt")
run_held a -H 127.0.72.1 -p KVHOST1
wait_until 30 hostname_is KVHOST1 127.0.72.1 || problem "run A did not set up its port"
for reuse in "" --reuse-port; do
  kvprint -H 127.0.72.2 -p KVHOST1 $reuse "$SMALL"
  expect_eq "exit status of B $reuse" "$RC" 3
  expect_said "port KVHOST1 is in use by another kvprint run (process"
done
expect_eq "HostName while A runs" "$(reg_value "$PORTS_KEY\\KVHOST1" HostName)" 127.0.72.1
exec 7>&-
wait "$HELD_PID"
expect_eq "exit status of A" "$?" 0
reg_has "$PORTS_KEY\\KVHOST1" && problem "A's port key was left behind"
verdict "a port that a running kvprint made: refused to another run, also with --reuse-port"

wine reg add "$PORTS_KEY\\KVHOST2" /v HostName /t REG_SZ /d 127.0.72.9 /f >/dev/null 2>&1
run_held c -H 127.0.72.3 -p KVHOST2 --reuse-port
wait_until 30 hostname_is KVHOST2 127.0.72.3 || problem "run C did not point the port elsewhere"
kvprint -H 127.0.72.4 -p KVHOST2 --reuse-port "$SMALL"
expect_eq "exit status of D" "$RC" 3
expect_said "port KVHOST2 is in use by another kvprint run (process"
expect_eq "HostName while C runs" "$(reg_value "$PORTS_KEY\\KVHOST2" HostName)" 127.0.72.3
exec 7>&-
wait "$HELD_PID"
expect_eq "exit status of C" "$?" 0
expect_eq "HostName after C" "$(reg_value "$PORTS_KEY\\KVHOST2" HostName)" 127.0.72.9
expect_eq "C's claim after C" "$(reg_value "$PORTS_KEY\\KVHOST2" KvportUsedBy)" ""
wine reg delete "$PORTS_KEY\\KVHOST2" /f >/dev/null 2>&1
verdict "an existing port that a run points elsewhere with --reuse-port: refused to another run, put back after"

# --- /?, the Windows way of asking for help ----------------------------------------------------
# Each line: the tool | its arguments (/? among them): the same text as --help, exit 0.
while IFS='|' read -r tool args; do
  exe=$WIN_BUILD/bin/$tool.exe
  in_folder "$WORK" "$exe" --help
  help=$(cat "$WORK/out")
  # shellcheck disable=SC2086 # the arguments are words
  in_folder "$WORK" "$exe" $args
  expect_eq "exit status" "$RC" 0
  expect_eq "what it wrote on standard error" "$(cat "$WORK/err")" ""
  [ -n "$help" ] && [ "$(cat "$WORK/out")" = "$help" ] || problem "the output is not --help's"
  grep -qF "(also /?)" <<<"$help" || problem "--help does not name /?"
  verdict "$tool $args: its --help, exit 0"
done <<'EOF2'
kvprint|/?
kvprint|--quiet /?
kvcheck|/?
kvcheck|--quick /?
EOF2
# After "--" it is kvprint's FILE, as any other name (one Windows cannot open).
in_folder "$WORK" "$KVPRINT" -- '/?'
expect_eq "exit status" "$RC" 6
grep -qF "kvprint: cannot open '/?' to print" "$WORK/err" || problem "kvprint did not take it for its FILE"
verdict "kvprint -- /?: a FILE, no help"

# --- the system directory's DLL, named as this process sees it ----------------------------------
# tool_alone BUILD TOOL: the tool copied into a folder of its own (no DLL beside it); its path.
tool_alone() {
  local dir="$WORK/alone-$(basename "$1")"
  mkdir -p "$dir"
  cp "$1/bin/$2.exe" "$dir/"
  echo "$dir/$2.exe"
}
# Each line: the build | the system folder of its bitness in this prefix | the name a process of
# that bitness gives it. On 64-bit Windows a 32-bit process is shown SysWOW64 under the name
# system32: the tools name SysWOW64, the folder the file is loaded from.
SYSTEM_DIRS="$WIN_BUILD|system32|C:\\windows\\system32"
if [ "$(basename "$WIN_BUILD")" = win64 ] && [ -f "${WIN_BUILD%/win64}/win32/bin/kvprint.exe" ]; then
  SYSTEM_DIRS+=$'\n'"${WIN_BUILD%/win64}/win32|syswow64|C:\\windows\\syswow64"
fi
PLACED=()
close_test() { [ ${#PLACED[@]} -eq 0 ] || rm -f "${PLACED[@]}"; }
while IFS='|' read -r build folder shown; do
  system=$WINEPREFIX/drive_c/windows/$folder
  if [ -e "$system/kvport.dll" ]; then
    echo "skip the DLL in $folder: the prefix holds one there already"
    continue
  fi
  PLACED+=("$system/kvport.dll")
  cp "$build/bin/kvport.dll" "$system/kvport.dll"
  alone=$(tool_alone "$build" kvprint)
  in_folder "$WORK" "$alone" --version
  expect_eq "exit status" "$RC" 0
  expect_eq "module line" "$(sed -n 2p "$WORK/out")" "kvport.dll $VERSION ($shown\\kvport.dll)"
  # A file that is no DLL there: kvcheck names it and stops at once.
  printf 'not a DLL\r\n' >"$system/kvport.dll"
  alone=$(tool_alone "$build" kvcheck)
  in_folder "$WORK" "$alone" --quick
  expect_eq "kvcheck's exit status" "$RC" 2
  expect_eq "kvcheck's DLL line" "$(sed -n 's/^DLL: *//p' "$WORK/out")" "$shown\\kvport.dll"
  rm -f "$system/kvport.dll"
  verdict "$(basename "$build")'s kvprint and kvcheck alone in a folder take $shown\\kvport.dll and name it so"
done <<<"$SYSTEM_DIRS"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
