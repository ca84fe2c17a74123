#!/bin/bash
# kvprint's summary names the address the module connected to, when the name's address changes
# between two runs: a private hosts file, bind-mounted over /etc/hosts in the test's own mount
# namespace, gives the name kvprn 127.0.92.1 in the first run and 127.0.92.2 in the second, a
# printer listening at each. Each run's job must reach the printer at that run's address, and the
# summary must name that address; the other printer sees nothing.
#
# Usage: kvprint_address_test.sh WIN_BUILD_DIR
# Inside a private network namespace, with WINEPREFIX set and the wineserver started inside it;
# as root (it makes a mount namespace of its own).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: kvprint_address_test.sh WIN_BUILD_DIR}
KVPRINT=$(realpath "$WIN_BUILD/bin/kvprint.exe")
export WINEDEBUG=-all

require_loopback_namespace
require_kvprint
require_vprinter

# The hosts file is the test's alone: the script runs again in a mount namespace of its own.
if [ -z "${KV_PRIVATE_HOSTS:-}" ]; then
  exec unshare -m env KV_PRIVATE_HOSTS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
open_work
HOSTS="$WORK/hosts"
printf '127.0.0.1 localhost\n' >"$HOSTS"
mount --make-rprivate / 2>/dev/null
mount --bind "$HOSTS" /etc/hosts || die "cannot bind a hosts file over /etc/hosts"
keep_monitor_key
make_job "$WORK/job.bin" 70000

# point_name ADDR: kvprn is ADDR from now on (written in place, so the bind mount shows it).
point_name() { printf '127.0.0.1 localhost\n%s kvprn\n' "$1" >"$HOSTS"; }

for run in 1 2; do
  ADDR=127.0.92.$run
  OTHER=127.0.92.$((3 - run))
  point_name "$ADDR"
  expect_eq "the namespace's kvprn" "$(getent hosts kvprn | awk '{print $1}')" "$ADDR"
  if start_vprinter other$run "$OTHER" --life 60000 && OTHER_PID=$PRINTER_PID &&
    start_vprinter at$run "$ADDR" -n 1 --life 60000; then
    kvprint -H kvprn -p KVADDR "$WORK/job.bin"
    finish_vprinter at$run
    expect_eq "exit status" "$RC" 0
    expect_job "$WORK/job.bin"
    expect_said "printed 70000 bytes (68.4 KiB)" "to kvprn ($ADDR):9100 through port KVADDR"
    grep -qF "$OTHER" "$WORK/err" && problem "the summary names $OTHER"
    kill "$OTHER_PID" 2>/dev/null
    wait_until 20 grep -q '^done ' "$WORK/other$run.report" || problem "printer $OTHER did not end"
    expect_eq "connections at $OTHER" "$(grep -c '^connection=' "$WORK/other$run.report")" 0
  fi
  verdict "run $run, kvprn at $ADDR: the job printed there, and the summary names $ADDR"
done
put_monitor_back
umount /etc/hosts

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
