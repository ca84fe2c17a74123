#!/bin/bash
# The Windows Installer packages under Wine, each in a fresh prefix of its own bitness, as an
# administrator's steps in the deployment guide use them:
# - an older version (the same files, rebuilt by packaging/build-msi.sh with a lower version and a
#   changelog of its own) installs: the DLL into the system directory of the package's bitness,
#   the tools, guides, changelog and registry files into Program Files\kvport of that bitness,
#   an entry in Programs and Features with name, version and publisher; the spooler is stopped
#   before the files go in and started after; no key of the monitor is made;
# - the release's package upgrades it in place: one entry left, the new version's files;
# - the installed kvprint prints through the installed DLL, and the installed kvcheck checks it,
#   neither told where the DLL is, with the monitor's key from the installed kvport-install.reg;
#   the files their --help names are installed;
# - a repair puts back a deleted file;
# - the older package is refused while the newer is installed, with the package's message;
# - on 64-bit Windows the 32-bit package installs beside the 64-bit one (SysWOW64, Program
#   Files (x86)) and goes again, leaving it as it was; on 32-bit Windows the 64-bit package is
#   refused;
# - an uninstall removes every file the package installed and its entry, stops the spooler
#   before and starts it after, and leaves the monitor's keys (the administrator's) as they are;
# - the event-log source kvport is registered by either package, the same for both bitnesses,
#   stays while either is installed and goes with the last.
#
# Usage: msi_test.sh PRESET, with KV_VPRINTER naming the virtual printer, after
# scripts/release.sh (it takes dist/'s packages). Opens real sockets (the printer at 127.0.60.1
# for win32, 127.0.60.2 for win64; kvcheck's printers at 127.0.61.x and 127.0.62.x), so it runs
# inside a private network namespace; it starts its own wineserver there, in
# build/PRESET/msi-wineprefix.
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 2
ROOT=$PWD

PRESET=${1:?usage: msi_test.sh PRESET}
case $PRESET in
  win32) OTHER=win64 BITS=32-bit WINEARCH=win32 REG_VIEW=() ADDR=127.0.60.1 NET=127.0.61 ;;
  win64) OTHER=win32 BITS=64-bit WINEARCH=win64 REG_VIEW=(/reg:64) ADDR=127.0.60.2 NET=127.0.62 ;;
  *) die "PRESET is win32 or win64" ;;
esac
require_loopback_namespace
require_vprinter

VERSION=$(sed -n 's/^project(kvport VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
NAME=kvport-$VERSION-$PRESET
NEW=$ROOT/dist/$NAME.msi
OTHER_MSI=$ROOT/dist/kvport-$VERSION-$OTHER.msi
for file in "$NEW" "$OTHER_MSI" "$ROOT/dist/$NAME.zip"; do
  [ -f "$file" ] || die "no $file: run bash scripts/release.sh first"
done
# A version below the release's: the one before its first non-zero part, with .99 after it.
IFS=. read -r major minor patch <<<"$VERSION"
if [ "$major" -gt 0 ]; then
  OLD_VERSION=$((major - 1)).99.0
elif [ "$minor" -gt 0 ]; then
  OLD_VERSION=0.$((minor - 1)).99
else
  OLD_VERSION=0.0.$((patch - 1))
fi

export WINEPREFIX=$ROOT/build/$PRESET/msi-wineprefix WINEARCH WINEDEBUG=-all
open_work
close_test() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}

# The older package: the release's files, a changelog that tells them apart, a lower version.
unzip -q "$ROOT/dist/$NAME.zip" -d "$WORK"
FILES=$WORK/$NAME
mkdir "$WORK/old"
cp "$FILES"/* "$WORK/old/"
printf '\n## %s\n\nThe older build of the upgrade test.\n' "$OLD_VERSION" >>"$WORK/old/CHANGELOG.md"
bash packaging/build-msi.sh "$WORK/old" "$OLD_VERSION" "$PRESET" 315532800 "$WORK/old.msi" ||
  die "cannot build the older package"
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }'; }
NEW_CODE=$(product_code "$NEW")
OLD_CODE=$(product_code "$WORK/old.msi")
cp "$NEW" "$WORK/new.msi"
cp "$OTHER_MSI" "$WORK/other.msi"

# A fresh prefix, settled before the packages' spooler control runs: the services of a prefix
# still being made do not start (Wine's spooler answers "database locked", then times out).
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 && wineserver -w || die "cannot make the prefix $WINEPREFIX"
(exec </dev/null >/dev/null 2>&1 && wineserver -p && wineboot)

DRIVE=$WINEPREFIX/drive_c
SYSTEM=$DRIVE/windows/system32 # the system directory of the prefix's own bitness
PROGRAMS=$DRIVE/Program\ Files/kvport
INSTALLED=("$SYSTEM/kvport.dll")
for f in kvprint.exe kvcheck.exe deployment.md deployment.html kvprint.md kvprint.html kvcheck.md \
  kvcheck.html CHANGELOG.md kvport-install.reg kvport-uninstall.reg; do
  INSTALLED+=("$PROGRAMS/$f")
done
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The process of the prefix's spooler service, if it runs.
spooler_pid() {
  local pid
  for pid in $(pgrep -f 'system32.spoolsv\.exe'); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}
# msiexec LOG ARGS... : the administrator's command, quiet, with its log in $WORK/LOG.log; MSI_RC
# is its whole exit code (Wine's own exit status keeps only 8 bits), SPOOLER_BEFORE the
# spooler's process before it.
msiexec() {
  local log=$1
  shift
  SPOOLER_BEFORE=$(spooler_pid)
  rm -f "$WORK/$log.log"
  MSI_RC=$(timeout 180 wine cmd /c "start /wait msiexec $* /qn /l*v $(winepath -w "$WORK/$log.log") & echo %errorlevel%" \
    </dev/null 2>/dev/null | tr -d '\r' | tail -n1)
  LOG=$WORK/$log.log
  echo "     msiexec $* -> $MSI_RC"
}
win() { winepath -w "$1"; }
arp() { wine reg query "$UNINSTALL_KEY\\$1" "${REG_VIEW[@]}" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
spooler_state() { wine sc query Spooler | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
# expect_logged TEXT...: each text is in the msiexec log.
expect_logged() {
  local text
  for text in "$@"; do grep -aqF -- "$text" "$LOG" || problem "no '$text' in the msiexec log"; done
}
# expect_refused_by MSI CONDITION MESSAGE: the log ends the install at the launch conditions
# (Wine's quiet log holds no message of a condition), and the package's condition that failed
# carries MESSAGE, which Windows shows and logs.
expect_refused_by() {
  grep -aqE 'Action ended [0-9:]+: LaunchConditions\. Return value 0\.' "$LOG" ||
    problem "the launch conditions did not stop the install"
  grep -aq 'Action start [0-9:]*: InstallFiles' "$LOG" && problem "the log installs files"
  expect_eq "the message of the condition '$2'" \
    "$(msiinfo export "$1" LaunchCondition | tr -d '\r' | awk -F '\t' -v c="$2" '$1 == c { print $2 }')" "$3"
}
# expect_spooler_around_files: where the log runs the script (the actions naming the service),
# it stops the spooler before the files are removed or replaced and starts it after them; a
# spooler that ran before is another process now, and the spooler runs.
expect_spooler_around_files() {
  local order
  order=$(grep -aoE 'Action start [0-9:]+: (StopServices|RemoveFiles|InstallFiles|StartServices)\.|Service: Print Spooler' "$LOG" |
    sed 's/.*: //; s/\.$//' | tr '\n' ' ')
  case $order in
    *"StopServices Print Spooler RemoveFiles InstallFiles StartServices Print Spooler"*) ;;
    *) problem "the files are not between the spooler's stop and start: '$order'" ;;
  esac
  expect_eq "the spooler's state afterwards" "$(spooler_state)" RUNNING
  local after
  after=$(spooler_pid)
  [ -n "$after" ] || problem "no spooler process afterwards"
  if [ -n "$SPOOLER_BEFORE" ] && [ "$after" = "$SPOOLER_BEFORE" ]; then
    problem "the spooler's process $after ran through msiexec: it was not restarted"
  fi
}
expect_files_of() {
  local dir=$1 f
  expect_same_file "the installed DLL" "$SYSTEM/kvport.dll" "$dir/kvport.dll"
  for f in kvprint.exe kvcheck.exe deployment.md deployment.html kvprint.md kvprint.html \
    kvcheck.md kvcheck.html CHANGELOG.md kvport-install.reg kvport-uninstall.reg; do
    expect_same_file "the installed $f" "$PROGRAMS/$f" "$dir/$f"
  done
}

# The event-log source: both packages write the same values, for both bitnesses' DLLs, and the
# last uninstall removes the key.
EVENT_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\System\kvport'
if [ "$PRESET" = win64 ]; then
  EVENT_FILES='c:\windows\syswow64\kvport.dll;c:\windows\system32\kvport.dll'
else
  EVENT_FILES='c:\windows\system32\kvport.dll;kvport.dll'
fi
expect_event_source() {
  expect_eq "the event source's EventMessageFile ($1)" \
    "$(reg_value "$EVENT_KEY" EventMessageFile | tr '[:upper:]' '[:lower:]')" "$EVENT_FILES"
  expect_eq "the event source's TypesSupported ($1)" "$(reg_value "$EVENT_KEY" TypesSupported)" 0x7
}

find "$DRIVE" | sort >"$WORK/before.txt"
reg_has "$EVENT_KEY" && problem "the fresh prefix has an event source kvport"
expect_eq "the spooler's state in the fresh prefix" "$(spooler_state)" STOPPED
verdict "$PRESET: a fresh $BITS prefix, its spooler service there and stopped"

# --- install -------------------------------------------------------------------------------------
msiexec install-old /i "$(win "$WORK/old.msi")"
expect_eq "msiexec's exit code" "$MSI_RC" 0
expect_files_of "$WORK/old"
if [ "$PRESET" = win64 ]; then
  [ -e "$DRIVE/windows/syswow64/kvport.dll" ] && problem "the 64-bit DLL is in SysWOW64"
  [ -e "$DRIVE/Program Files (x86)/kvport" ] && problem "the 64-bit tools are in Program Files (x86)"
fi
expect_eq "the entry's name" "$(arp "$OLD_CODE" DisplayName)" "kvport ($BITS)"
expect_eq "the entry's version" "$(arp "$OLD_CODE" DisplayVersion)" "$OLD_VERSION"
expect_eq "the entry's publisher" "$(arp "$OLD_CODE" Publisher)" "kvport project"
expect_spooler_around_files
reg_has "$MONITOR_KEY" && problem "the package made the monitor's key"
expect_event_source "installed"
verdict "$PRESET: version $OLD_VERSION installs, each file in its place, listed in Programs and Features, the event source registered"

# --- upgrade -------------------------------------------------------------------------------------
msiexec upgrade /i "$(win "$WORK/new.msi")"
expect_eq "msiexec's exit code" "$MSI_RC" 0
expect_files_of "$FILES"
expect_eq "the entry's version" "$(arp "$NEW_CODE" DisplayVersion)" "$VERSION"
expect_eq "the older version's entry" "$(arp "$OLD_CODE" DisplayVersion)" ""
expect_logged "RemoveExistingProducts"
expect_spooler_around_files
expect_event_source "upgraded"
verdict "$PRESET: $VERSION upgrades $OLD_VERSION in place: its files, one entry"

# --- the installed tools, with the administrator's registry set-up ---------------------------------
wine reg import "$(win "$PROGRAMS/kvport-install.reg")" >/dev/null 2>&1 ||
  problem "the installed kvport-install.reg does not import"
wine reg add "$PORTS_KEY\\KV_FLOOR2" /v HostName /t REG_SZ /d "$ADDR" /f >/dev/null 2>&1 ||
  problem "cannot point KV_FLOOR2 at the test's printer"
make_job "$WORK/job.prn" 300000
if start_vprinter floor2 "$ADDR" -n 1 --life 60000; then
  timeout 90 wine "$(win "$PROGRAMS/kvprint.exe")" -p KV_FLOOR2 "$(win "$WORK/job.prn")" \
    >"$WORK/out" 2>"$WORK/err"
  expect_eq "kvprint's exit status" "$?" 0
  finish_vprinter floor2
  expect_job "$WORK/job.prn"
fi
timeout 60 wine "$(win "$PROGRAMS/kvprint.exe")" --version >"$WORK/version" 2>&1
grep -qiF "C:\\windows\\system32\\kvport.dll" "$WORK/version" ||
  problem "kvprint --version names no DLL in the system directory: $(tr '\r\n' '  ' <"$WORK/version")"
verdict "$PRESET: the installed kvprint prints through the installed DLL, with no --module"

timeout 120 wine "$(win "$PROGRAMS/kvcheck.exe")" --case whole-job --network "$NET" \
  >"$WORK/kvcheck" 2>&1
expect_eq "kvcheck's exit status" "$?" 0
grep -qiF "C:\\windows\\system32\\kvport.dll" "$WORK/kvcheck" ||
  problem "kvcheck checked no DLL in the system directory: $(tr '\r\n' '  ' <"$WORK/kvcheck")"
grep -q '^PASS whole-job' "$WORK/kvcheck" || problem "no 'PASS whole-job' line"
verdict "$PRESET: the installed kvcheck checks the installed DLL, with no --dll"

# Both tools' --help name only files the package installed.
mkdir -p "$WORK/installed"
cp "${INSTALLED[@]}" "$WORK/installed/"
for tool in kvprint kvcheck; do
  timeout 60 wine "$(win "$PROGRAMS/$tool.exe")" --help 2>&1 | tr -d '\r' >"$WORK/$tool-help.txt"
  grep -q "Usage\|usage" "$WORK/$tool-help.txt" || problem "no help from the installed $tool"
done
/usr/bin/python3 tests/release/names_in_package.py . "$WORK/installed" "$WORK/kvprint-help.txt" \
  "$WORK/kvcheck-help.txt" >"$WORK/names" || problem "$(tr '\n' ' ' <"$WORK/names")"
grep -qF "kvprint.md" "$WORK/kvprint-help.txt" || problem "kvprint's help names no kvprint.md"
verdict "$PRESET: the installed tools' --help name only files the package installed"

# --- repair --------------------------------------------------------------------------------------
rm -f "$PROGRAMS/kvprint.exe"
msiexec repair /i "$(win "$WORK/new.msi")" REINSTALL=ALL REINSTALLMODE=amus
expect_eq "msiexec's exit code" "$MSI_RC" 0
expect_files_of "$FILES"
verdict "$PRESET: a repair puts a deleted file back"

# --- refused -------------------------------------------------------------------------------------
msiexec downgrade /i "$(win "$WORK/old.msi")"
expect_eq "msiexec's exit code" "$MSI_RC" 1603
expect_logged "WIX_DOWNGRADE_DETECTED = $NEW_CODE"
expect_refused_by "$WORK/old.msi" "NOT WIX_DOWNGRADE_DETECTED" \
  "A newer version of kvport ($BITS) is already installed. This package holds version $OLD_VERSION; to go back to it, uninstall the newer one first."
expect_eq "the installed version" "$(arp "$NEW_CODE" DisplayVersion)" "$VERSION"
expect_eq "the older version's entry" "$(arp "$OLD_CODE" DisplayVersion)" ""
expect_files_of "$FILES"
verdict "$PRESET: the older package is refused, with its message, and changes nothing"

if [ "$PRESET" = win64 ]; then
  # The 32-bit package beside it, for a 32-bit host: SysWOW64 and Program Files (x86), and its
  # kvprint, a 32-bit process, finds the 32-bit DLL under the system directory's name.
  msiexec other /i "$(win "$WORK/other.msi")"
  expect_eq "msiexec's exit code" "$MSI_RC" 0
  mkdir -p "$WORK/other"
  unzip -q -j "$ROOT/dist/kvport-$VERSION-win32.zip" -d "$WORK/other"
  expect_same_file "the 32-bit DLL in SysWOW64" "$DRIVE/windows/syswow64/kvport.dll" \
    "$WORK/other/kvport.dll"
  expect_same_file "the 32-bit kvprint" "$DRIVE/Program Files (x86)/kvport/kvprint.exe" \
    "$WORK/other/kvprint.exe"
  timeout 60 wine "$(win "$DRIVE/Program Files (x86)/kvport/kvprint.exe")" --version \
    >"$WORK/version32" 2>&1
  expect_eq "the 32-bit kvprint's --version" "$(tr -d '\r' <"$WORK/version32")" "kvprint $VERSION
kvport.dll $VERSION (C:\windows\system32\kvport.dll)"
  expect_files_of "$FILES"
  expect_event_source "both bitnesses installed"
  msiexec other-removed /x "$(win "$WORK/other.msi")"
  expect_eq "msiexec's exit code of its uninstall" "$MSI_RC" 0
  [ -e "$DRIVE/windows/syswow64/kvport.dll" ] && problem "the 32-bit DLL is left in SysWOW64"
  [ -e "$DRIVE/Program Files (x86)/kvport" ] && problem "Program Files (x86)\\kvport is left"
  expect_files_of "$FILES"
  expect_event_source "the 64-bit package left alone"
  verdict "$PRESET: the win32 package installs beside it into SysWOW64 and Program Files (x86), and goes again"
else
  # Windows Installer itself refuses a package for another platform (1633,
  # ERROR_INSTALL_PLATFORM_UNSUPPORTED).
  msiexec other /i "$(win "$WORK/other.msi")"
  expect_eq "msiexec's exit code" "$MSI_RC" 1633
  expect_files_of "$FILES"
  verdict "$PRESET: the win64 package is refused on 32-bit Windows"
fi

# --- uninstall -----------------------------------------------------------------------------------
msiexec uninstall /x "$(win "$WORK/new.msi")"
expect_eq "msiexec's exit code" "$MSI_RC" 0
for f in "${INSTALLED[@]}"; do [ -e "$f" ] && problem "$f is left"; done
[ -e "$PROGRAMS" ] && problem "the folder Program Files\\kvport is left"
# Besides the installer's own empty folder, nothing the prefix did not hold before.
find "$DRIVE" | sort >"$WORK/after.txt"
left=$(comm -13 "$WORK/before.txt" "$WORK/after.txt" | grep -vxF "$DRIVE/windows/Installer" | tr '\n' ' ')
expect_eq "files the uninstall left" "$left" ""
expect_eq "the entry's version" "$(arp "$NEW_CODE" DisplayVersion)" ""
expect_eq "the port's HostName" "$(reg_value "$PORTS_KEY\\KV_FLOOR2" HostName)" "$ADDR"
expect_eq "the monitor's Driver" "$(reg_value "$MONITOR_KEY" Driver)" kvport.dll
reg_has "$EVENT_KEY" && problem "the event source is left after the uninstall"
expect_spooler_around_files
verdict "$PRESET: the uninstall removes every file and the entry, and leaves the monitor's keys"

echo "msi_test.sh $PRESET: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
