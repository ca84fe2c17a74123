# One measurement each: they append result lines (see record) and check that every byte arrived.
# Sourced with bench/lib.sh. A run that lost bytes records ok=0, and the harness fails at the end.

A1=127.0.60.1 # the one printer of single-port runs

# Checks printer reports against what was sent; prints 1 or 0.
check_bytes() { # expected_bytes expected_connections report...
    local want=$1 conns=$2
    shift 2
    read -r got n < <(vp_count "$@")
    if [ "$got" -eq "$want" ] && [ "$n" -eq "$conns" ]; then
        echo 1
    else
        log "lost bytes: printers saw $got bytes in $n connections, expected $want in $conns"
        echo 0
    fi
}

# Which prefix a sender runs in ("" for native senders).
prefix_of() {
    case $1 in
    kvprint*) echo kvprint ;;
    dll*) echo host ;;
    raw*) echo raw ;;
    *) echo "" ;;
    esac
}

# The Windows program and options of a sender (raw senders pass their variant).
wine_cmd() { # sender
    case $1 in
    dll) echo "$WINBIN/host_bench.exe" ;;
    raw) echo "$WINBIN/raw_send.exe" ;;
    raw-blocking) echo "$WINBIN/raw_send.exe --blocking" ;;
    raw-bind) echo "$WINBIN/raw_send.exe --bind" ;;
    esac
}

# One large document from one sender to one printer. WS_PID: the wineserver of its prefix.
# large SENDER RUN MIB FILE
large() {
    local s=$1 run=$2 mib=$3 file=$4 report="$WORK/large.report" bytes=$(($3 * 1048576))
    local opts=($VP_FAST)
    [ "$s" = printer-digest ] && opts=()
    vp_start "$A1" 1 "$report" "${opts[@]}"
    vp_ready "$report"
    local ws0=0 ws1=0 pfx out
    pfx=$(prefix_of "$s")
    [ -n "$pfx" ] && ws0=$(cpu_of "$WS_PID")
    case $s in
    socat | printer-digest) timed socat -u -b 65536 "OPEN:$file" "TCP:$A1:9100" ;;
    nc) timed sh -c 'exec nc -N "$0" 9100 <"$1" >/dev/null' "$A1" "$file" ;;
    kvprint*) timed env WINEPREFIX="$PFX/$pfx" wine "$WINBIN/kvprint.exe" --host "$A1" -q \
        "Z:$file" ;;
    *) # shellcheck disable=SC2046
        timed env WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --addr "$A1" --mib "$mib" \
            >/dev/null ;;
    esac
    [ -n "$pfx" ] && ws1=$(cpu_of "$WS_PID")
    vp_wait
    local ok ms
    ok=$(check_bytes "$bytes" 1 "$report")
    ms=$(vp_span_ms "$report")
    record "item=large sender=$s run=$run mib=$mib ms=$ms cpu=$(cpu_timed)" \
        "ws=$(minus "$ws1" "$ws0") rss_kib=$(rss_timed) ok=$ok load=$(load_now)"
}

# Small documents in a fresh namespace: small SENDER RUN DOCS SIZE
small() {
    local s=$1 run=$2 docs=$3 size=$4 report="$WORK/small.report" warm=10 pfx line ok
    pfx=$(prefix_of "$s")
    ws_start "$pfx"
    vp_start "$A1" $((docs + warm)) "$report" $VP_FAST
    vp_ready "$report"
    # shellcheck disable=SC2046
    line=$(WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --addr "$A1" --docs "$docs" \
        --size "$size" --warmup $warm | grep '^sender=')
    vp_stop
    ws_stop "$pfx"
    ok=$(check_bytes $(((docs + warm) * size)) $((docs + warm)) "$report")
    record "item=small sender=$s run=$run size=$size $(echo "$line" | cut -d' ' -f3-) ok=$ok" \
        "load=$(load_now)"
}

# Documents until TIME_WAIT builds up, in a fresh namespace: sustain SENDER DOCS CHUNK
sustain() {
    local s=$1 docs=$2 chunk=$3 report="$WORK/sustain.report" pfx out tw
    pfx=$(prefix_of "$s")
    ws_start "$pfx"
    vp_start "$A1" "$docs" "$report" $VP_FAST
    vp_ready "$report"
    # shellcheck disable=SC2046
    out=$(WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --addr "$A1" --docs "$docs" --size 4096 \
        --chunk "$chunk")
    tw=$(ss -Htan state time-wait | wc -l)
    vp_stop
    ws_stop "$pfx"
    echo "$out" | grep '^chunk=' | while read -r l; do record "item=sustain sender=$s $l"; done
    local line
    line=$(echo "$out" | grep '^sender=')
    read -r got n < <(vp_count "$report")
    # Documents the system refused (no free port) never reached the printer; the rest must have.
    local ok=0
    [ -n "$line" ] && [ "$got" -eq "$(field bytes "$line")" ] && ok=1
    record "item=sustain-total sender=$s $(echo "$line" | cut -d' ' -f3-) printer_bytes=$got" \
        "printer_connections=$n time_wait=$tw ok=$ok load=$(load_now)"
}

# Many ports at once, in a fresh namespace: ports SENDER RUN THREADS KIND(bytes|docs) AMOUNT
# AMOUNT: MiB per thread, or documents per thread (4 KiB each).
ports() {
    local s=$1 run=$2 threads=$3 kind=$4 amount=$5 pfx reports=() i line ws0 ws1 ok
    pfx=$(prefix_of "$s")
    ws_start "$pfx"
    for i in $(seq "$threads"); do
        reports+=("$WORK/ports.$i.report")
        vp_start "127.0.61.$i" $([ "$kind" = bytes ] && echo 1 || echo "$amount") \
            "$WORK/ports.$i.report" $VP_FAST
    done
    vp_ready "${reports[@]}"
    local what=(--mib "$amount")
    [ "$kind" = docs ] && what=(--docs "$amount" --size 4096)
    ws0=$(cpu_of "$WS_PID")
    # shellcheck disable=SC2046
    line=$(timed env WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --base 127.0.61. \
        --threads "$threads" "${what[@]}" | grep '^sender=')
    ws1=$(cpu_of "$WS_PID")
    vp_stop
    ws_stop "$pfx"
    if [ "$kind" = bytes ]; then
        ok=$(check_bytes $((threads * amount * 1048576)) "$threads" "${reports[@]}")
    else
        ok=$(check_bytes $((threads * amount * 4096)) $((threads * amount)) "${reports[@]}")
    fi
    record "item=ports-$kind sender=$s run=$run $(echo "$line" | cut -d' ' -f2-)" \
        "cpu=$(cpu_timed) ws=$(minus "$ws1" "$ws0") ok=$ok load=$(load_now)"
}

# Handles and private bytes of a sender around many documents, in a fresh namespace:
# handles SENDER DOCS
handles() {
    local s=$1 docs=$2 report="$WORK/handles.report" pfx out ok
    pfx=$(prefix_of "$s")
    ws_start "$pfx"
    vp_start "$A1" $((docs + 10)) "$report" $VP_FAST
    vp_ready "$report"
    # shellcheck disable=SC2046
    out=$(WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --addr "$A1" --docs "$docs" --size 4096 \
        --warmup 10 --handles)
    vp_stop
    ws_stop "$pfx"
    ok=$(check_bytes $(((docs + 10) * 4096)) $((docs + 10)) "$report")
    record "item=handles sender=$s docs=$docs $(echo "$out" | grep '^handles_')" \
        "$(echo "$out" | grep '^sender=' | cut -d' ' -f6-) ok=$ok"
}

# One large document over the delayed link (bench/delayed_link.sh, already up with the delay),
# the printer in its far namespace: longlink SENDER RUN DELAY_MS
longlink() {
    local s=$1 run=$2 delay=$3 report="$WORK/longlink.report" pfx ok
    local far=(nsenter --net="/run/netns/${KVLINK_NS}P")
    local near=(nsenter --net="/run/netns/${KVLINK_NS}S")
    pfx=$(prefix_of "$s")
    rm -f "$report" "$report.ready"
    "${far[@]}" "$VP" -q -a "$LINK_PRINTER" -n 1 --life 900000 --ready-file "$report.ready" \
        $VP_FAST >"$report" &
    VP_PIDS+=($!)
    vp_ready "$report"
    # shellcheck disable=SC2046
    "${near[@]}" env WINEPREFIX="$PFX/$pfx" wine $(wine_cmd "$s") --addr "$LINK_PRINTER" \
        --mib "$LINK_MIB" >/dev/null
    vp_stop
    ok=$(check_bytes $((LINK_MIB * 1048576)) 1 "$report")
    record "item=longlink sender=$s delay=$delay run=$run mib=$LINK_MIB ms=$(vp_span_ms "$report")" \
        "ok=$ok load=$(load_now)"
}
