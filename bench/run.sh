#!/bin/bash
# The benchmark run, inside a loopback-only network namespace (scripts/bench.sh starts it there):
# every measurement in turn, interleaved across senders, result lines into $RESULTS, then the
# report. The settings come from scripts/bench.sh as environment variables.
set -uo pipefail
source "$ROOT/bench/lib.sh"
source "$ROOT/bench/runs.sh"

if ip -o link show | grep -qv ': lo:'; then
    echo "bench: this namespace has interfaces other than loopback; run scripts/bench.sh" >&2
    exit 1
fi
ip link set lo up
mkdir -p "$WORK" "$PFX"
: >"$RESULTS"
record "item=setting runs=$RUNS mib=$MIB docs=$DOCS ports=${PORTS// /,} port_mib=$PORT_MIB" \
    "port_docs=$PORT_DOCS sustain=$SUSTAIN handle_docs=$HANDLE_DOCS small_mib=$SMALL_MIB" \
    "link_mib=$LINK_MIB link_delays=${LINK_DELAYS// /,}"
record "item=machine cores=$(nproc) load_start=$(load_now) wine=$(wine --version | tr ' ' _)" \
    "port_range=$(tr '\t' - </proc/sys/net/ipv4/ip_local_port_range)" \
    "printer_fast=${VP_FAST:--} cpu_model=$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1 | tr ' ' _)"

# Parts to run (all unless ONLY names some: large,small,sustain,ports,handles,longlink,native).
want() { [ -z "${ONLY:-}" ] || [[ ",$ONLY," == *",$1,"* ]]; }

# Prefixes: one per sender, made once (the first by wineboot, the others copied from it).
for p in raw kvprint host; do
    if [ ! -f "$PFX/$p/system.reg" ]; then
        if [ ! -f "$PFX/raw/system.reg" ]; then
            log "making a Wine prefix (once)"
            WINEPREFIX="$PFX/raw" wineboot --init >/dev/null 2>&1
            WINEPREFIX="$PFX/raw" wineserver -w
        fi
        [ "$p" = raw ] || cp -a "$PFX/raw" "$PFX/$p"
    fi
done

# The documents: zeros, in the page cache after the first run.
make_file() { # MiB
    local f="$WORK/zeros-$1.bin"
    [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" -eq $(($1 * 1048576)) ] ||
        head -c $(($1 * 1048576)) /dev/zero >"$f"
    echo "$f"
}
big=$(make_file "$MIB")
smallfile=$(make_file "$SMALL_MIB")

# 1, 2 and 5: one large document, every sender in turn, RUNS rounds; each Wine sender keeps its
# own prefix and wineserver for the whole part.
declare -A ws_of
want large && {
log "large documents: $RUNS rounds of $MIB MiB"
for p in raw kvprint host; do
    ws_start "$p"
    ws_of[$p]=$WS_PID
done
# The senders whose ratios are the targets (the DLL through kvprint and from memory, against the
# minimal loop) run back to back, in an order that turns each round, so that none of them always
# comes first or after the same neighbour while the machine's load drifts.
paired=(raw dll kvprint)
for run in $(seq "$RUNS"); do
    turn=$(((run - 1) % ${#paired[@]}))
    for s in printer-digest socat nc raw-blocking kvprint-small "${paired[@]:turn}" \
        "${paired[@]:0:turn}"; do
        pfx=$(prefix_of "$s")
        [ -n "$pfx" ] && WS_PID=${ws_of[$pfx]}
        if [ "$s" = kvprint-small ]; then
            large "$s" "$run" "$SMALL_MIB" "$smallfile"
        else
            large "$s" "$run" "$MIB" "$big"
        fi
    done
    log "round $run: kvprint $(round_ratio "$run" kvprint raw) of raw_send," \
        "host_bench $(round_ratio "$run" dll raw)"
done
log "kvprint against raw_send over $RUNS rounds: $(ratio_summary kvprint raw)"
for p in raw kvprint host; do
    WS_PID=${ws_of[$p]}
    ws_stop "$p"
done
}

# 3: small documents, each run in a fresh namespace (no TIME_WAIT left from the run before).
want small && {
log "small documents: $RUNS rounds of $DOCS documents"
for run in $(seq "$RUNS"); do
    for size in 4096 65536; do
        for s in dll raw-bind raw; do
            fresh "small $s $run $DOCS $size"
        done
    done
done
}

# 3, sustained: many documents in one namespace, the rate of every chunk as TIME_WAIT grows.
want sustain && {
chunk=$((SUSTAIN / 20 > 0 ? SUSTAIN / 20 : 1))
log "sustained rate: $SUSTAIN documents per sender"
for s in dll raw-bind raw; do
    fresh "sustain $s $SUSTAIN $chunk"
done
}

# 4: many ports, each run in a fresh namespace.
want ports && {
log "many ports: $PORTS"
for run in $(seq "$RUNS"); do
    for t in $PORTS; do
        # Documents go through the same cycle as the module's, bind included.
        for s in dll raw; do
            fresh "ports $s $run $t bytes $((PORT_MIB / t > 0 ? PORT_MIB / t : 1))"
        done
        for s in dll raw-bind; do
            fresh "ports $s $run $t docs $((PORT_DOCS / t > 20 ? PORT_DOCS / t : 20))"
        done
    done
done
}

# 5: handles and private bytes around many documents, the DLL's host beside the minimal sender.
want handles && {
log "handles: $HANDLE_DOCS documents"
for s in dll raw-bind; do
    fresh "handles $s $HANDLE_DOCS"
done
}

# 7: long links: the DLL and raw_send over a link with a one-way delay, between two namespaces of
# its own (bench/delayed_link.sh, vde2's wirefilter), every delay in turn, rounds interleaved.
want longlink && {
if [ "$(id -u)" -ne 0 ]; then
    log "long links: skipped (the delayed link needs root, for its network namespaces)"
    record "item=longlink-skipped reason=not_root"
elif ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    log "long links: skipped (the delayed link needs vde2, which scripts/setup.sh installs)"
    record "item=longlink-skipped reason=no_vde2"
else
    log "long links: $RUNS rounds of $LINK_MIB MiB at ${LINK_DELAYS// /, } ms one way"
    # A link of this run's own, so that runs beside it keep theirs.
    export KVLINK_NS="kvb$$" KVLINK_DIR="${TMPDIR:-/tmp}/kvbench-link.$$" LINK_PRINTER=127.0.20.2
    delayed_link() { bash "$ROOT/bench/delayed_link.sh" "$@" >>"$WORK/delayed_link.log" 2>&1; }
    trap 'delayed_link down' EXIT
    if delayed_link up; then
        for p in raw host; do
            ws_start "$p" nsenter --net="/run/netns/${KVLINK_NS}S"
            ws_of[$p]=$WS_PID
        done
        for delay in $LINK_DELAYS; do
            delayed_link link "$delay"
            for run in $(seq "$RUNS"); do
                for s in raw dll; do
                    longlink "$s" "$run" "$delay"
                done
            done
        done
        for p in raw host; do
            WS_PID=${ws_of[$p]}
            ws_stop "$p"
        done
    else
        log "long links: the delayed link did not come up (see $WORK/delayed_link.log)"
        record "item=longlink-skipped reason=link_failed"
    fi
    delayed_link down
    trap - EXIT
    rm -rf "$KVLINK_DIR"
fi
}

# 5 and 6: the simulated platform: heap calls per document, and callgrind's instruction counts.
want native && {
log "simulated platform and callgrind"
"$BENCH_NATIVE" "$CG_MIB" "$CG_DOCS" 1000 >"$WORK/native.txt"
heap=$(sed -n 's/^heap: \([0-9]*\) LocalAlloc calls in \([0-9]*\) documents.*/\1 \2/p' \
    "$WORK/native.txt")
record "item=heap allocs=${heap% *} docs=${heap#* }" \
    "live_after=$(sed -n 's/^after them: \([0-9]*\) heap blocks.*/\1/p' "$WORK/native.txt")" \
    "after_docs=$CG_DOCS"
callgrind_module() { # MiB documents: the module's own instructions (self cost of its functions,
    # also where the compiler placed inlined header code under another file name)
    local out="$WORK/callgrind.$1.$2"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$BENCH_NATIVE" "$1" "$2" 0 \
        >/dev/null 2>&1
    callgrind_annotate --auto=no --threshold=100 "$out" >"$out.txt" 2>/dev/null
    awk 'function rest(line) { sub(/^ *[0-9,]+ \([^)]*\) +/, "", line); sub(/ \[[^]]*\]$/, "", line)
                               return line }
         function fn(line) { line = rest(line); sub(/^[^:]*:/, "", line); return line }
         !/^ *[0-9,]+ \(/ { next }
         NR == FNR { if (rest($0) ~ /^(module|port|transport)\//) own[fn($0)] = 1; next }
         fn($0) in own { ir = $1; gsub(",", "", ir); n += ir }
         END { printf "%d", n }' "$out.txt" "$out.txt"
}
base=$(callgrind_module 0 0)
per_mib=$(callgrind_module "$CG_MIB" 0)
per_doc=$(callgrind_module 0 "$CG_DOCS")
record "item=callgrind base=$base mib=$CG_MIB mib_ir=$per_mib docs=$CG_DOCS docs_ir=$per_doc"
}

record "item=machine-end load_end=$(load_now)"
log "report"
bash "$ROOT/bench/report.sh" "$RESULTS" "$OUT"
if grep -q ' ok=0' "$RESULTS"; then
    echo "bench: some runs lost bytes (ok=0 in $RESULTS)" >&2
    exit 1
fi
