#!/bin/bash
# Builds what the benchmarks need and runs them inside a loopback-only network namespace: the DLL
# (through kvprint and through a many-port host) beside a minimal select-then-send sender, socat
# and nc, on one large document, small documents, many ports, memory and handles, long links (a
# delayed link between two namespaces of its own; needs root and vde2, skipped otherwise), and the
# module's instruction counts on the simulated platform. Writes a report with plots (see
# docs/performance.md).
#
# Usage: scripts/bench.sh [--tiny | --long] [--runs N] [--mib N] [--docs N] [--out DIR] [--only LIST]
#   (default)  5 interleaved rounds, 1 GiB document, 1000 small documents, 1/4/16/64 ports,
#              64 MiB over links of 0, 5, 20 and 50 ms one way; about 12 minutes; the report goes
#              to docs/performance.md and docs/performance/
#   --tiny     a few MiB and documents, one and two ports, links of 0 and 5 ms, one round: only
#              checks that it all runs and every byte arrives (the test command runs this);
#              report in build/bench-tiny
#   --long     9 rounds, 4 GiB, 5000 documents: for a quiet machine and a closer look
#   --only     some parts only, e.g. large,small (also sustain, ports, handles, longlink, native); the
#              report goes to build/bench-partial unless --out says otherwise
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

RUNS=5 MIB=1024 DOCS=1000 PORTS="1 4 16 64" PORT_MIB=1024 PORT_DOCS=2000 SUSTAIN=20000
HANDLE_DOCS=10000 SMALL_MIB=64 CG_MIB=64 CG_DOCS=1000 OUT="$ROOT/docs" ONLY="" OUT_GIVEN=""
LINK_MIB=64 LINK_DELAYS="0 5 20 50"
while [ $# -gt 0 ]; do
    case $1 in
    --tiny)
        RUNS=1 MIB=8 DOCS=20 PORTS="1 2" PORT_MIB=8 PORT_DOCS=40 SUSTAIN=40 HANDLE_DOCS=20
        SMALL_MIB=4 CG_MIB=2 CG_DOCS=20 LINK_MIB=4 LINK_DELAYS="0 5" OUT="$ROOT/build/bench-tiny"
        ;;
    --long) RUNS=9 MIB=4096 DOCS=5000 PORT_MIB=4096 PORT_DOCS=8000 SUSTAIN=40000 LINK_MIB=256 ;;
    --runs) RUNS=$2 && shift ;;
    --mib) MIB=$2 && shift ;;
    --docs) DOCS=$2 && shift ;;
    --out) OUT=$(realpath -m "$2") && OUT_GIVEN=1 && shift ;;
    --only) ONLY=$2 && shift ;;
    *) sed -n '9,18p' "$0" >&2 && exit 2 ;;
    esac
    shift
done

# A partial run never replaces the committed report unless told to.
[ -n "$ONLY" ] && [ -z "$OUT_GIVEN" ] && OUT="$ROOT/build/bench-partial"

if [ "$(id -u)" -eq 0 ]; then
    ./scripts/setup.sh
fi
# -g only adds the symbols callgrind needs to name the module's functions.
cmake --preset bench -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build --preset bench -j 4 --target bench_native vprinter >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j 4 --target kvport kvprint raw_send host_bench >/dev/null

WORK="$ROOT/build/bench-run"
[ "$OUT" = "$ROOT/build/bench-tiny" ] && WORK="$ROOT/build/bench-tiny/run"
VP="$ROOT/build/bench/tools/vprinter/vprinter"
# The printer's count-only mode, where it has one; without it, its digest may be the limit.
VP_FAST=$("$VP" --help 2>&1 | grep -o -e '--no-digest' -e '--count-only' | head -1 || true)
export ROOT WORK OUT ONLY RUNS MIB DOCS PORTS PORT_MIB PORT_DOCS SUSTAIN HANDLE_DOCS SMALL_MIB CG_MIB \
    CG_DOCS VP VP_FAST LINK_MIB LINK_DELAYS
export RESULTS="$WORK/results.txt" WINBIN="$ROOT/build/win32/bin" PFX="$ROOT/build/bench-wine"
export BENCH_NATIVE="$ROOT/build/bench/bench/bench_native"

# Every wineserver of the benchmark's prefixes starts inside the namespace.
for p in raw kvprint host; do WINEPREFIX="$PFX/$p" wineserver -k 2>/dev/null || true; done
exec unshare -n bash "$ROOT/bench/run.sh"
