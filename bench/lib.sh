# Routines of the benchmark harness (sourced by bench/run.sh, also inside each fresh namespace).
# Expects: ROOT (repository), WORK (scratch folder), RESULTS (file of result lines), VP (vprinter),
# VP_FAST (vprinter's count-only option, or empty), WINBIN (build/win32/bin), PFX (prefixes' folder).

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
TICKS=$(getconf CLK_TCK)

log() { echo "bench: $*" >&2; }

# One result line: key=value pairs (values without spaces; Windows programs end lines with CR).
record() { echo "$*" | tr -d '\r' >>"$RESULTS"; }

# CPU seconds (user + system) a live process has used so far.
cpu_of() { awk -v t="$TICKS" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / t }' "/proc/$1/stat"; }

# ---- Wine: one prefix per sender, each with its own wineserver started here (in this namespace).
ws_start() { # prefix name [command that runs it elsewhere, e.g. nsenter --net=...]; sets WS_PID
    local p="$PFX/$1"
    shift
    WINEPREFIX="$p" wineserver -k 2>/dev/null || true
    "$@" env WINEPREFIX="$p" wineserver -f -p >/dev/null 2>&1 &
    WS_PID=$!
    # The first program of a fresh server starts Wine's own services: do that before measuring.
    "$@" env WINEPREFIX="$p" wine "$WINBIN/raw_send.exe" --help >/dev/null 2>&1 || true
}
ws_stop() { # prefix name
    WINEPREFIX="$PFX/$1" wineserver -k 2>/dev/null || true
    wait "$WS_PID" 2>/dev/null || true
}

# ---- Printers. vp_start ADDRESS CONNECTIONS REPORT [options]; VP_PIDS collects their ids.
VP_PIDS=()
vp_start() {
    local address=$1 count=$2 report=$3
    shift 3
    rm -f "$report" "$report.ready"
    "$VP" -q -a "$address" -n "$count" --life "${VP_LIFE:-900000}" --ready-file "$report.ready" \
        "$@" >"$report" &
    VP_PIDS+=($!)
}
vp_ready() { # waits until every started printer listens
    local report
    for report in "$@"; do
        for _ in $(seq 500); do
            [ -e "$report.ready" ] && break
            sleep 0.01
        done
        [ -e "$report.ready" ] || { log "printer of $report did not start"; return 1; }
    done
}
vp_wait() { # waits for every started printer to finish (each ends after its connections)
    local pid
    for pid in "${VP_PIDS[@]}"; do wait "$pid" || true; done
    VP_PIDS=()
}
vp_stop() { # ends printers still waiting after 2 s (a run that lost documents)
    local pid
    for pid in "${VP_PIDS[@]}"; do
        for _ in $(seq 200); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.01
        done
        kill -TERM "$pid" 2>/dev/null || true
    done
    vp_wait
}
# Total bytes and connections in printer reports: prints "BYTES CONNECTIONS".
vp_count() {
    cat "$@" | awk '/^connection=/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes=/) b += substr($i, 7); n++ }
                    END { printf "%d %d", b, n }'
}
# Milliseconds from the first accept to the last close of one report's connections.
vp_span_ms() {
    awk '/^connection=/ { for (i = 1; i <= NF; i++) { split($i, kv, "=");
             if (kv[1] == "accepted_ms" && (a == "" || kv[2] < a)) a = kv[2];
             if (kv[1] == "closed_ms" && kv[2] > c) c = kv[2] } }
         END { printf "%d", c - a }' "$1"
}

# The throughput of sender A as a share of sender B's in one round of the large documents (the
# inverse ratio of their times), from the result lines so far.
round_ratio() { # run A B
    awk -v run="$1" -v a="$2" -v b="$3" '/^item=large / {
            for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
            if (f["run"] == run && f["mib"] > 0) ms[f["sender"]] = f["ms"] }
        END { if (ms[a] > 0 && ms[b] > 0) printf "%.3f", ms[b] / ms[a]; else printf "-" }' "$RESULTS"
}
# The median and range of round_ratio over every round so far: "median 0.981 (0.950-1.012)".
ratio_summary() { # A B
    local run r=()
    for run in $(awk '/^item=large / { for (i = 2; i <= NF; i++) if ($i ~ /^run=/)
                          print substr($i, 5) }' "$RESULTS" | sort -un); do
        r+=("$(round_ratio "$run" "$1" "$2")")
    done
    printf '%s\n' "${r[@]}" | grep -v '^-$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
             m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
             printf "median %.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}

# A value from a key=value line.
field() { echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -1; }

# Runs a command under GNU time, which writes "wall user system maxrss_kib" to $WORK/timed
# (a file, so that it also works inside a command substitution); cpu_timed and rss_timed read it.
timed() { /usr/bin/time -f "%e %U %S %M" -o "$WORK/timed" "$@"; }
cpu_timed() { tail -1 "$WORK/timed" | awk '{ printf "%.2f", $2 + $3 }'; }
rss_timed() { tail -1 "$WORK/timed" | awk '{ print $4 }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }

# Runs "bash -c SCRIPT" in a fresh loopback-only namespace (no connections left in TIME_WAIT),
# with this file's routines loaded.
fresh() {
    unshare -n bash -c 'ip link set lo up; source "$ROOT/bench/lib.sh"; source "$ROOT/bench/runs.sh"; '"$1"
}

# The load of the machine: the 1-minute load average and how many cores are busy beside us.
load_now() { cut -d' ' -f1 /proc/loadavg; }
