#!/bin/bash
# The CPU of polling the back channel (ReadPort) and of the end of a document (EndDocPort)
# against a printer that ended its side of the connection at once ("early") and one that keeps it
# open ("open"), both silent: read_bench.exe (the real DLL, under Wine) in turn for each kind,
# ROUNDS rounds, inside a loopback-only network namespace of its own. Two parts: READS reads
# (about 100 ms each) and a quick end; then no reads and an end that the open printer holds for
# 3 s. Prints each run (the process's CPU from GetProcessTimes, in Wine's 10 ms steps; the
# wineserver's from /proc, for the whole run) and, per part and kind, the sums and the ratios
# early / open from this one run.
#
# Usage: bench/read_cpu.sh [READS [ROUNDS]]   (default 50 reads, about 5 s a run, and 3 rounds)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
READS=${1:-50}
ROUNDS=${2:-3}
if [ -z "${KV_READ_CPU_INSIDE:-}" ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j 4 --target kvport read_bench >/dev/null
    export WINEPREFIX="$ROOT/build/bench-wine/read" WINEARCH=win32 WINEDEBUG=-all
    wineserver -k 2>/dev/null || true
    KV_READ_CPU_INSIDE=1 exec unshare -n bash "$0" "$READS" "$ROUNDS"
fi
ip link set lo up
mkdir -p "$WINEPREFIX"
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -f -p >/dev/null 2>&1 &
WS=$!
trap 'wineserver -k 2>/dev/null || true' EXIT
EXE="$ROOT/build/win32/bin/read_bench.exe"
wine "$EXE" >/dev/null 2>&1 || true # the first program of a fresh server starts Wine's services
TICK=$(getconf CLK_TCK)
server_cpu_ms() { awk -v t="$TICK" '{ print ($14 + $15) * 1000 / t }' "/proc/$WS/stat"; }

declare -A cpu server
for round in $(seq "$ROUNDS"); do
    for part in reads end; do
        for kind in open early; do
            if [ "$part" = reads ]; then args="$READS 0"; else args="0 3000"; fi
            before=$(server_cpu_ms)
            # shellcheck disable=SC2086
            line=$(timeout 120 wine "$EXE" 127.0.68.1 "$kind" $args | tr -d '\r')
            after=$(server_cpu_ms)
            ws=$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')
            echo "round=$round part=$part $line wineserver_cpu_ms=$ws"
            own=$(sed -n "s/.* ${part/reads/read}_cpu_ms=\([-0-9.]*\).*/\1/p" <<<"$line")
            key="$part.$kind"
            cpu[$key]=$(awk -v s="${cpu[$key]:-0}" -v x="$own" 'BEGIN { print s + x }')
            server[$key]=$(awk -v s="${server[$key]:-0}" -v x="$ws" 'BEGIN { print s + x }')
        done
    done
done
for part in reads end; do
    for kind in open early; do
        echo "total part=$part kind=$kind rounds=$ROUNDS process_cpu_ms=${cpu[$part.$kind]}" \
            "wineserver_cpu_ms=${server[$part.$kind]}"
    done
    awk -v p="$part" -v e="${cpu[$part.early]}" -v o="${cpu[$part.open]}" \
        -v se="${server[$part.early]}" -v so="${server[$part.open]}" 'BEGIN {
            printf "ratio early/open, %s: the process %s, the wineserver %s\n", p,
                (o > 0 ? sprintf("%.2f", e / o) : "- (open: 0)"),
                (so > 0 ? sprintf("%.2f", se / so) : "- (open: 0)") }'
done
