#!/bin/bash
# The cost of one event-log entry beside a write's: event_log_bench.exe (the real DLL's write,
# the module's report, under Wine) inside a loopback-only network namespace of its own, for
# writes of 4 KiB and of 64 KiB. Under Wine the event log is a stub that stores nothing, so the
# report's figure is the module's rendering and Wine's calls, a floor for what Windows' event-log
# service costs.
#
# Usage: bench/event_log_cost.sh [COUNT [ROUNDS]]   (default 2000 calls a round, 5 rounds)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
COUNT=${1:-2000}
ROUNDS=${2:-5}
if [ -z "${KV_EVENT_COST_INSIDE:-}" ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j 4 --target kvport event_log_bench >/dev/null
    export WINEPREFIX="$ROOT/build/bench-wine/eventlog" WINEARCH=win32 WINEDEBUG=-all
    wineserver -k 2>/dev/null || true
    KV_EVENT_COST_INSIDE=1 exec unshare -n bash "$0" "$COUNT" "$ROUNDS"
fi
ip link set lo up
mkdir -p "$WINEPREFIX"
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
EXE="$ROOT/build/win32/bin/event_log_bench.exe"
for bytes in 4096 65536; do
    echo "writes of $bytes bytes:"
    timeout 300 wine "$EXE" 127.0.91.30 "$COUNT" "$ROUNDS" "$bytes" | tr -d '\r'
done
