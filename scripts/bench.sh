#!/bin/bash
# Builds and runs the benchmarks: the module's own cost on the simulated platform (optimised
# native build), then the real DLL under Wine over loopback against the virtual printer.
# Usage: scripts/bench.sh [MiB for the large document] [number of small documents]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "$(id -u)" -eq 0 ]; then
    ./scripts/setup.sh
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target bench_native vprinter
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target bench_wine kvport

echo "== simulated platform (module cost only)"
build/bench/bench/bench_native

echo "== real DLL under Wine, loopback, virtual printer"
export WINEPREFIX="$PWD/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export KV_VPRINTER="$PWD/build/bench/tools/vprinter/vprinter" KV_TEST_TMP="$PWD/build/win32/test-tmp"
wineserver -k 2>/dev/null || true
unshare -n bash -c '
    ip link set lo up
    wineboot --init >/dev/null 2>&1
    cd build/win32/bin
    timeout 600 wine bench_wine.exe '"${1:-512} ${2:-3000}"'
    wineserver -k
'
