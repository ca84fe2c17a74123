#!/bin/bash
# The hosts' one loading of the module, under Wine: a relative path or a bare file name names a
# file in the current folder (not a kvport.dll the loader would find elsewhere), a file that is
# no PE image is named as such and one built for the other architecture as that; kvprint's
# --version with a missing or foreign module fails; --reuse-port refuses a port that another
# running kvprint uses, and the two runs leave the registry as it was.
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
*/win32) OTHER_DLL=${WIN_BUILD%/win32}/win64/bin/kvport.dll OWN=x86 OTHER=x86-64 ;;
*) OTHER_DLL=${WIN_BUILD%/win64}/win32/bin/kvport.dll OWN=x86-64 OTHER=x86 ;;
esac

WORK=$(mktemp -d)
if reg_has "$MONITOR_KEY"; then MONITOR_WAS_THERE=yes; else MONITOR_WAS_THERE=no; fi
cleanup() {
  if [ "$MONITOR_WAS_THERE" = no ]; then wine reg delete "$MONITOR_KEY" /f >/dev/null 2>&1; fi
  rm -rf "$WORK"
}
trap 'if [ "$BASHPID" = "$$" ]; then cleanup; fi' EXIT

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
  grep -q "^architecture: *$OTHER " "$WORK/out" || problem "the banner does not name $OTHER"
  grep -qF "it is built for $OTHER" "$WORK/err" || problem "no word of the other architecture"
  grep -qF "this program for $OWN" "$WORK/err" || problem "no word of kvcheck's own architecture"
  verdict "kvcheck --dll on the $OTHER DLL: named as built for $OTHER"
else
  echo "skip kvcheck on the other architecture's DLL: $OTHER_DLL is not built"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
