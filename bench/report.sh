#!/bin/bash
# Turns the result lines of a benchmark run into OUT/performance.md and its plots in
# OUT/performance/ (gnuplot). Usage: bench/report.sh RESULTS OUT
set -euo pipefail
RESULTS=$1 OUT=$2
HERE=$(dirname "$0")
mkdir -p "$OUT/performance"
DATA="$OUT/performance/data"
mkdir -p "$DATA"

# ---- Reading the result lines.
# vals ITEM FIELD [KEY=VALUE...]: FIELD of every matching line, in run order.
vals() {
    local item=$1 f=$2
    shift 2
    awk -v item="$item" -v f="$f" -v conds="$*" '
        BEGIN { nc = split(conds, c, " ") }
        { delete kv; for (i = 1; i <= NF; i++) { p = index($i, "="); kv[substr($i, 1, p - 1)] = substr($i, p + 1) }
          if (kv["item"] != item) next
          for (i = 1; i <= nc; i++) { p = index(c[i], "="); if (kv[substr(c[i], 1, p - 1)] != substr(c[i], p + 1)) next }
          if (f in kv) print kv[f] }' "$RESULTS"
}
# med: "median min max" of the numbers on stdin ("- - -" when there are none).
med() {
    awk '{ v[n++] = $1 + 0 }
         END { if (n == 0) { print "- - -"; exit }
               for (i = 1; i < n; i++) { x = v[i]; for (j = i - 1; j >= 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
               m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
               print m, v[0], v[n - 1] }'
}
# label SENDER: the sender as the tables and plots name it; quoted in the plots' data, where it is
# one column.
label() {
    case $1 in
    kvprint) echo "kvprint" ;;
    dll) echo "host_bench (DLL)" ;;
    raw) echo "raw_send" ;;
    raw-bind) echo "raw_send --bind" ;;
    raw-blocking) echo "raw_send --blocking" ;;
    printer-digest) echo "socat, printer with digest" ;;
    *) echo "$1" ;;
    esac
}
# The n-th of "median min max".
nth() { echo "$1" | cut -d' ' -f"$2"; }
# fmt FORMAT "median min max": "median (min–max)".
fmt() {
    local f=$1 m
    read -r -a m <<<"$2"
    if [ "${m[0]}" = - ]; then echo "–"; return; fi
    # shellcheck disable=SC2059
    printf "$f ($f–$f)" "${m[0]}" "${m[1]}" "${m[2]}"
}
# Per-round quotients of two lists of equal length (numerator file, denominator file).
quot() { paste -d' ' "$1" "$2" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }'; }
# A target beside its figure: verdict VALUE OP LIMIT.
verdict() {
    [ "$1" = - ] && { echo "not measured"; return; }
    if awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { exit !((op == ">=" && v >= l) || (op == "<" && v < l) || (op == "<=" && v <= l)) }'; then
        echo "met"
    else
        echo "**SHORT**"
    fi
}
setting() { vals setting "$1" | head -1; }
machine() { vals machine "$1" | head -1; }

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

RUNS=$(setting runs)
MIB=$(setting mib)
SMALL_MIB=$(setting small_mib)

# ---- Large documents: MiB/s from the printer's view, CPU per GiB from /proc.
senders_large="kvprint dll raw raw-blocking socat nc printer-digest"
for s in $senders_large; do
    vals large ms sender="$s" | awk -v mib="$MIB" '{ printf "%.2f\n", ($1 > 0 ? mib * 1000 / $1 : 0) }' >"$T/rate.$s"
    vals large ms sender="$s" | awk -v mib="$MIB" '{ printf "%.3f\n", $1 / 1000 * 1024 / mib }' >"$T/wall.$s"
    paste -d' ' <(vals large cpu sender="$s") <(vals large ws sender="$s") |
        awk -v mib="$MIB" '{ printf "%.3f %.3f %.3f\n", $1 * 1024 / mib, $2 * 1024 / mib, ($1 + $2) * 1024 / mib }' >"$T/cpu.$s"
done
: >"$DATA/throughput.dat"
for s in $senders_large; do
    r=$(med <"$T/rate.$s")
    echo "\"$(label "$s")\" $r" >>"$DATA/throughput.dat"
done
for s in $senders_large; do quot "$T/rate.$s" "$T/rate.kvprint" >"$T/vs_kvprint.$s"; done
quot "$T/rate.kvprint" "$T/rate.raw" >"$T/kvprint_vs_raw"
quot "$T/rate.dll" "$T/rate.raw" >"$T/dll_vs_raw"
quot "$T/rate.printer-digest" "$T/rate.raw" >"$T/digest_vs_raw"
cut -d' ' -f3 "$T/cpu.kvprint" >"$T/cputot.kvprint"
for s in $senders_large; do
    cut -d' ' -f3 "$T/cpu.$s" >"$T/cputot.$s"
    quot "$T/cputot.$s" "$T/cputot.kvprint" >"$T/cpu_vs_kvprint.$s"
done

# ---- Small documents.
for size in 4096 65536; do
    for s in dll raw-bind raw; do
        vals small docs_per_s sender="$s" size="$size" >"$T/dps.$s.$size"
        vals small end_median_us sender="$s" size="$size" >"$T/lat50.$s.$size"
        vals small end_p99_us sender="$s" size="$size" >"$T/lat99.$s.$size"
        vals small failures sender="$s" size="$size" >"$T/fail.$s.$size"
    done
    quot "$T/dps.dll.$size" "$T/dps.raw-bind.$size" >"$T/dll_vs_bind.$size"
    quot "$T/dps.dll.$size" "$T/dps.raw.$size" >"$T/dll_vs_raw.$size"
done
: >"$DATA/small.dat"
: >"$DATA/latency.dat"
for s in dll raw-bind raw; do
    echo "\"$(label "$s")\" $(med <"$T/dps.$s.4096") $(med <"$T/dps.$s.65536")" >>"$DATA/small.dat"
    # Each figure as median, minimum and maximum over the runs, for the plot's whiskers.
    echo "\"$(label "$s")\" $(med <"$T/lat50.$s.4096") $(med <"$T/lat99.$s.4096")" \
        "$(med <"$T/lat50.$s.65536") $(med <"$T/lat99.$s.65536")" >>"$DATA/latency.dat"
done
for s in dll raw-bind raw; do
    vals sustain docs_per_s sender="$s" | awk -v c="$(vals sustain documents sender="$s" | head -1)" \
        '{ print NR * c, $1 }' >"$DATA/sustain.$s.dat"
done

# ---- Many ports.
PORTS=$(vals setting ports | head -1 | tr , ' ')
: >"$DATA/ports.dat"
for t in $PORTS; do
    for s in dll raw; do
        vals ports-bytes mib_per_s sender="$s" threads="$t" >"$T/pb.$s.$t"
        d=$s
        [ "$s" = raw ] && d=raw-bind
        vals ports-docs docs_per_s sender="$d" threads="$t" >"$T/pd.$s.$t"
        paste -d' ' <(vals ports-bytes ws sender="$s" threads="$t") <(vals ports-bytes seconds sender="$s" threads="$t") |
            awk '$2 > 0 { printf "%.2f\n", $1 / $2 }' >"$T/pws.$s.$t"
        paste -d' ' <(vals ports-docs ws sender="$d" threads="$t") <(vals ports-docs seconds sender="$d" threads="$t") |
            awk '$2 > 0 { printf "%.2f\n", $1 / $2 }' >"$T/pwsd.$s.$t"
    done
    quot "$T/pb.dll.$t" "$T/pb.raw.$t" >"$T/pbr.$t"
    quot "$T/pd.dll.$t" "$T/pd.raw.$t" >"$T/pdr.$t"
    echo "$t $(med <"$T/pb.dll.$t") $(med <"$T/pb.raw.$t") $(med <"$T/pd.dll.$t") $(med <"$T/pd.raw.$t")" \
        >>"$DATA/ports.dat"
done

# ---- Long links: MiB/s per sender at each one-way delay, and the ratio within each round.
LINK_MIB=$(setting link_mib)
LINK_DELAYS=$(setting link_delays | tr , ' ')
: >"$DATA/longlink.dat"
for d in $LINK_DELAYS; do
    for s in dll raw; do
        vals longlink ms sender="$s" delay="$d" |
            awk -v mib="$LINK_MIB" '{ printf "%.2f\n", ($1 > 0 ? mib * 1000 / $1 : 0) }' >"$T/ll.$s.$d"
    done
    quot "$T/ll.dll.$d" "$T/ll.raw.$d" >"$T/llr.$d"
    [ -s "$T/llr.$d" ] &&
        echo "$d $(med <"$T/ll.dll.$d") $(med <"$T/ll.raw.$d") $(med <"$T/llr.$d")" >>"$DATA/longlink.dat"
done
LINK_SKIPPED=$(vals longlink-skipped reason | head -1)

# The result lines go beside the report, so that it can be rebuilt or read line by line.
[ "$(realpath "$RESULTS")" = "$(realpath -m "$OUT/performance/results.txt")" ] ||
    cp "$RESULTS" "$OUT/performance/results.txt"

# ---- Plots.
# A partial run leaves some plots without data: gnuplot then says so, and the rest still count.
gnuplot -e "data='$DATA'; out='$OUT/performance'" "$HERE/plots.gp" 2>"$T/gnuplot.err" ||
    echo "bench: some plots have no data (a partial run?)" >&2

# ---- The report.
m() { med <"$1"; }
{
    echo "# Performance"
    echo
    echo "Written by \`scripts/bench.sh\` on ${KV_REPORT_DATE:-$(date -u '+%Y-%m-%d %H:%M UTC')}; rerun it to replace this file."
    echo "Every figure is the median of $RUNS interleaved runs (A B C … A B C …), with the minimum and"
    echo "maximum in brackets; every ratio is taken within one round (the same run of both senders) and"
    echo "its median is shown. All traffic stays on loopback inside a private network namespace (the long"
    echo "links of part 7: between two private namespaces of the run's own)."
    echo
    echo "## The machine and the run"
    echo
    echo "- $(machine cpu_model | tr _ ' '), $(machine cores) cores; load average (1 min) $(machine load_start) at the start, $(vals machine-end load_end | head -1) at the end: other sessions were using the machine, so absolute figures are noisy and the ratios are what counts."
    echo "- $(machine wine | tr _ ' '); each Wine sender has its own prefix and its own wineserver."
    echo "- Linux ephemeral ports in the namespace: $(machine port_range); Linux keeps TIME_WAIT for 60 s."
    echo "- Printer: \`vprinter\`, one process per address, $( [ "$(machine printer_fast)" != - ] && echo "count-only (\`$(machine printer_fast)\`) except where its digest is measured" || echo "**with its digest** (this build of it has no count-only mode)")."
    echo "- Settings: $(setting runs) rounds, ${MIB} MiB large document, $(setting docs) small documents a run, ports $(echo $PORTS), $(setting port_mib) MiB and $(setting port_docs) documents spread over the ports of a run, $(setting sustain) documents for the sustained rate, $(setting handle_docs) for handles."
    echo
    echo "## Targets"
    echo
    echo "| target | figure | |"
    echo "|---|---|---|"
    r=$(m "$T/digest_vs_raw")
    echo "| printer with digest ≥ 2× the minimal program's rate | $(fmt %.2f "$r")× | $(verdict "$(nth "$r" 1)" ">=" 2) |"
    r=$(m "$T/kvprint_vs_raw")
    echo "| kvprint ≥ 0.97 of the minimal select-then-send program | $(fmt %.3f "$r") | $(verdict "$(nth "$r" 1)" ">=" 0.97) |"
    r=$(m "$T/vs_kvprint.nc")
    c=$(m "$T/cpu_vs_kvprint.nc")
    echo "| kvprint ≥ 1.15× another print system's raw-socket backend, with less CPU | not measured (such backends are excluded, see part 2); the stand-in nc, native: kvprint's throughput is $(awk -v v="$(nth "$r" 1)" 'BEGIN { printf "%.2f", (v > 0 ? 1 / v : 0) }')× nc's, its CPU per GiB $(awk -v v="$(nth "$c" 1)" 'BEGIN { printf "%.2f", (v > 0 ? 1 / v : 0) }')× | not measured; **short of nc** |"
    for size in 4096 65536; do
        r=$(m "$T/dll_vs_bind.$size")
        echo "| small documents ($((size / 1024)) KiB) ≥ 0.9 of the minimal program (same cycle, with bind) | $(fmt %.3f "$r") | $(verdict "$(nth "$r" 1)" ">=" 0.9) |"
        r=$(m "$T/lat50.dll.$size")
        echo "| end-of-document latency median < 3 ms ($((size / 1024)) KiB) | $(fmt %.0f "$r") µs | $(verdict "$(nth "$r" 1)" "<" 3000) |"
    done
    for t in $PORTS; do
        r=$(m "$T/pbr.$t")
        d=$(m "$T/pdr.$t")
        echo "| $t ports: module ≥ 0.9 of the minimal loop (bytes; documents) | $(fmt %.3f "$r"); $(fmt %.3f "$d") | $(verdict "$(nth "$r" 1)" ">=" 0.9); $(verdict "$(nth "$d" 1)" ">=" 0.9) |"
    done
    rs=$(vals large rss_kib sender=kvprint-small | med)
    rb=$(vals large rss_kib sender=kvprint | med)
    rr=$(awk -v a="$(nth "$rb" 1)" -v b="$(nth "$rs" 1)" 'BEGIN { printf "%.3f", a / b }')
    echo "| kvprint's peak memory flat in the job's size (${MIB} MiB / ${SMALL_MIB} MiB) | $rr× ($(nth "$rb" 1) / $(nth "$rs" 1) KiB) | $(verdict "$rr" "<=" 1.05) |"
    hd=$(vals handles docs sender=dll | head -1)
    h=$(vals handles handles_before sender=dll | head -1)
    ha=$(vals handles handles_after sender=dll | head -1)
    pb=$(vals handles private_kib_before sender=dll | head -1)
    pa=$(vals handles private_kib_after sender=dll | head -1)
    rh=$(vals handles handles_before sender=raw-bind | head -1)
    rha=$(vals handles handles_after sender=raw-bind | head -1)
    rpb=$(vals handles private_kib_before sender=raw-bind | head -1)
    rpa=$(vals handles private_kib_after sender=raw-bind | head -1)
    grow=$((pa - pb)) rgrow=$((rpa - rpb))
    echo "| handles unchanged after $hd documents | $h → $ha | $([ "$h" = "$ha" ] && echo met || echo "**SHORT**") |"
    echo "| private bytes unchanged after $hd documents | $pb → $pa KiB (+$grow; the minimal sender alone: +$rgrow) | $([ "$grow" -le 0 ] && echo met || { [ "$grow" -le "$rgrow" ] && echo "met by the module: Wine's own growth, the same without the DLL" || echo "**SHORT**"; }) |"
    for d in $LINK_DELAYS; do
        [ "$d" -gt 0 ] || continue
        r=$(m "$T/llr.$d")
        echo "| long link, $d ms one way (round trip about $((2 * d)) ms): the DLL ≥ 0.9 of the minimal program | $(fmt %.3f "$r") | $(verdict "$(nth "$r" 1)" ">=" 0.9) |"
    done
    [ -n "$LINK_SKIPPED" ] && echo "| long links: the DLL ≥ 0.9 of the minimal program | skipped ($LINK_SKIPPED) | not measured |"
    a=$(vals heap allocs | head -1)
    echo "| no heap allocation per document (simulated platform) | $a in $(vals heap docs | head -1) documents | $([ "$a" = 0 ] && echo met || echo "**SHORT**") |"
    echo
    echo "## 1 and 2. One large document (${MIB} MiB of zeros)"
    echo
    echo "![throughput per sender](performance/throughput.png)"
    echo
    echo "MiB/s is the printer's view: bytes over the time from accepting the connection to closing it."
    echo "CPU is user + system time of the sender (GNU time) and of its wineserver (\`/proc/PID/stat\`"
    echo "before and after), per GiB; a Wine sender's figure includes its process start (a bare Wine"
    echo "program costs about 0.03 s of CPU here, the wineserver's share included)."
    echo
    echo "| sender | MiB/s | s per GiB | CPU s/GiB sender | wineserver | total | throughput ÷ kvprint | CPU ÷ kvprint |"
    echo "|---|---|---|---|---|---|---|---|"
    for s in $senders_large; do
        case $s in
        kvprint) name="kvprint → kvport.dll (reads the file)" ;;
        dll) name="host_bench → kvport.dll (from memory)" ;;
        raw) name="raw_send: select, then send (the loop to match)" ;;
        raw-blocking) name="raw_send --blocking" ;;
        socat) name="socat -u -b 65536 (native)" ;;
        nc) name="nc -N (netcat-openbsd, native)" ;;
        printer-digest) name="socat → vprinter **with digest**: the printer's limit" ;;
        esac
        echo "| $name | $(fmt %.0f "$(m "$T/rate.$s")") | $(fmt %.2f "$(m "$T/wall.$s")") |" \
            "$(fmt %.2f "$(cut -d' ' -f1 "$T/cpu.$s" | med)") | $(fmt %.2f "$(cut -d' ' -f2 "$T/cpu.$s" | med)") |" \
            "$(fmt %.2f "$(m "$T/cputot.$s")") | $(fmt %.3f "$(m "$T/vs_kvprint.$s")") | $(fmt %.2f "$(m "$T/cpu_vs_kvprint.$s")") |"
    done
    echo
    echo "- The module itself, driven from memory (host_bench), against the minimal loop: $(fmt %.3f "$(m "$T/dll_vs_raw")")."
    echo "- Another print system's raw-socket backend is absent on purpose: this project does not install, run or read any"
    echo "  other print spooler, port monitor or their backends. The native generic senders a user could pick for raw"
    echo "  9100 stand in for it: socat (the machine's loopback limit) and nc. They run natively, while"
    echo "  every socket call of a Wine sender is a round trip to the wineserver: the gap between raw_send"
    echo "  and socat is Wine's price, paid alike by the module and the minimal loop."
    echo
    echo "## 3. Small documents (${DOCS:-$(setting docs)} a run, each run in a fresh namespace)"
    echo
    echo "![documents per second](performance/small-docs.png)"
    echo "![end-of-document latency](performance/latency.png)"
    echo
    echo "A document is a whole cycle: StartDocPort, one WritePort, EndDocPort (half-close, then wait"
    echo "until the printer closes, which it does as soon as it sees the end of stream); for raw_send the"
    echo "same: connect, send, half-close, wait for the close. End latency is EndDocPort's duration"
    echo "(raw_send: from the half-close to closesocket's return), which ends with the printer's close."
    echo "raw_send --bind binds to port 0 before connecting, as the module does; raw_send does not."
    echo
    echo "| size | sender | documents/s | end median µs | end p99 µs | failures | ÷ raw-bind | ÷ raw |"
    echo "|---|---|---|---|---|---|---|---|"
    for size in 4096 65536; do
        for s in dll raw-bind raw; do
            if [ "$s" = dll ]; then
                q1=$(fmt %.3f "$(m "$T/dll_vs_bind.$size")") q2=$(fmt %.3f "$(m "$T/dll_vs_raw.$size")")
            else q1="" q2=""; fi
            echo "| $((size / 1024)) KiB | $(label "$s") | $(fmt %.0f "$(m "$T/dps.$s.$size")") | $(fmt %.0f "$(m "$T/lat50.$s.$size")") |" \
                "$(fmt %.0f "$(m "$T/lat99.$s.$size")") | $(awk '{ n += $1 } END { print n + 0 }' "$T/fail.$s.$size") | $q1 | $q2 |"
        done
    done
    echo
    echo "### Sustained rate as TIME_WAIT builds up ($(setting sustain) documents of 4 KiB in one namespace, one run each)"
    echo
    echo "![sustained rate](performance/sustain.png)"
    echo
    echo "| sender | first chunk docs/s | last chunk docs/s | slowest chunk | documents done | failures (first error) | in TIME_WAIT at the end |"
    echo "|---|---|---|---|---|---|---|"
    for s in dll raw-bind raw; do
        c=$(vals sustain docs_per_s sender="$s")
        echo "| $(label "$s") | $(echo "$c" | head -1) | $(echo "$c" | tail -1) | $(echo "$c" | med | cut -d' ' -f2) |" \
            "$(vals sustain-total documents sender="$s") | $(vals sustain-total failures sender="$s") ($(vals sustain-total first_error sender="$s")) |" \
            "$(vals sustain-total time_wait sender="$s") |"
    done
    echo
    echo "## 4. Many ports at once (one thread, port handle and printer per port)"
    echo
    echo "![aggregate throughput against ports](performance/ports.png)"
    echo
    echo "Bytes: $(setting port_mib) MiB spread over the ports, one document each. Documents: $(setting port_docs) of 4 KiB spread over the ports (at least 20 per port)."
    echo "wineserver share: its CPU seconds over the run's wall seconds (1.00 is one core, all of its time:"
    echo "the wineserver is one thread and serves every socket call of the process)."
    echo
    echo "| ports | DLL MiB/s | raw MiB/s | DLL ÷ raw | DLL docs/s | raw-bind docs/s | DLL ÷ raw-bind | wineserver share (bytes: DLL, raw; docs: DLL, raw-bind) |"
    echo "|---|---|---|---|---|---|---|---|"
    for t in $PORTS; do
        echo "| $t | $(fmt %.0f "$(m "$T/pb.dll.$t")") | $(fmt %.0f "$(m "$T/pb.raw.$t")") | $(fmt %.3f "$(m "$T/pbr.$t")") |" \
            "$(fmt %.0f "$(m "$T/pd.dll.$t")") | $(fmt %.0f "$(m "$T/pd.raw.$t")") | $(fmt %.3f "$(m "$T/pdr.$t")") |" \
            "$(nth "$(m "$T/pws.dll.$t")" 1), $(nth "$(m "$T/pws.raw.$t")" 1); $(nth "$(m "$T/pwsd.dll.$t")" 1), $(nth "$(m "$T/pwsd.raw.$t")" 1) |"
    done
    echo
    sat=""
    for t in $PORTS; do
        sh=$(nth "$(m "$T/pws.dll.$t")" 1)
        if [ -z "$sat" ] && [ "$sh" != - ] && awk -v v="$sh" 'BEGIN { exit !(v >= 0.9) }'; then sat=$t; fi
    done
    if [ -n "$sat" ]; then
        echo "From $sat ports on, the wineserver runs at about one full core (share ≥ 0.9) for the DLL and"
        echo "the minimal loop alike, while the senders' own threads have cores to spare: the one wineserver"
        echo "process, which performs every socket call of a Wine process, is the platform's limit, and the"
        echo "aggregate stops growing there for both. On Windows the kernel serves sockets on every core."
    else
        echo "The wineserver never reached a full core in these runs (share < 0.9 at every port count)."
    fi
    echo
    echo "## 5. Memory and handles"
    echo
    echo "- kvprint's peak resident size (GNU time's maximum RSS, the whole Wine process): $(fmt %.0f "$rs") KiB for ${SMALL_MIB} MiB, $(fmt %.0f "$rb") KiB for ${MIB} MiB."
    echo "- Around $hd documents of 4 KiB (after 10 warm-up documents, counted on the thread that sends): host_bench with the DLL: handles $h → $ha, private bytes $pb → $pa KiB; raw_send --bind, the same cycle without the DLL: handles $rh → $rha, private bytes $rpb → $rpa KiB. Growth that both show belongs to Wine's socket layer, not to the module."
    echo "- Simulated platform: $a LocalAlloc calls in $(vals heap docs | head -1) documents; $(vals heap live_after | head -1) heap block live after $(vals heap after_docs | head -1) more documents (the port's own)."
    echo
    echo "## 6. Instructions (callgrind, optimised native build, simulated platform)"
    echo
    b=$(vals callgrind base | head -1)
    cm=$(vals callgrind mib | head -1)
    cd_=$(vals callgrind docs | head -1)
    echo "The module's own instructions (self cost of the functions in module/, port/ and transport/; the"
    echo "simulated socket calls they make are not counted), as differences against a run with nothing sent:"
    echo
    echo "- per MiB sent in 64 KiB writes: $(awk -v a="$(vals callgrind mib_ir | head -1)" -v b="$b" -v n="$cm" 'BEGIN { printf "%.0f", (a - b) / n }') instructions ($cm MiB)"
    echo "- per document of 4 KiB (StartDocPort, WritePort, EndDocPort): $(awk -v a="$(vals callgrind docs_ir | head -1)" -v b="$b" -v n="$cd_" 'BEGIN { printf "%.0f", (a - b) / n }') instructions ($cd_ documents)"
    echo
    echo "## 7. Long links (${LINK_MIB:-–} MiB over a delayed link)"
    echo
    if [ -n "$LINK_SKIPPED" ]; then
        echo "Skipped in this run ($LINK_SKIPPED): the delayed link needs root and vde2."
    else
        echo "![throughput over long links](performance/longlink.png)"
        echo
        echo "\`bench/delayed_link.sh\` joins two network namespaces of the run's own through a vde2 switch; a"
        echo "wirefilter delays every frame by the one-way delay in each direction (1500-byte frames, as on"
        echo "an Ethernet). The printer listens in the far namespace, the Wine senders and their"
        echo "wineservers run in the near one. One document of ${LINK_MIB} MiB per sender and round, rounds"
        echo "interleaved (DLL, raw_send, DLL, …) at each delay; MiB/s is the printer's view as in part 1."
        echo "The DLL is host_bench → kvport.dll, raw_send the same select-then-send loop without it."
        echo
        echo "| one-way delay | round trip, about | DLL MiB/s | raw_send MiB/s | DLL ÷ raw_send |"
        echo "|---|---|---|---|---|"
        for d in $LINK_DELAYS; do
            echo "| $d ms | $([ "$d" -gt 0 ] && echo "$((2 * d)) ms" || echo "under 1 ms") | $(fmt %.1f "$(m "$T/ll.dll.$d")") |" \
                "$(fmt %.1f "$(m "$T/ll.raw.$d")") | $(fmt %.3f "$(m "$T/llr.$d")") |"
        done
        echo
        echo "Both senders leave the send buffer as the system sizes it, so both are limited alike: at"
        echo "0 ms by the vde path itself (about 150 MiB/s), at long delays by what Linux lets one"
        echo "connection keep in flight (its \`tcp_wmem\` ceiling, $(cut -f3 /proc/sys/net/ipv4/tcp_wmem 2>/dev/null || echo '?') bytes here, about half of"
        echo "which is payload: some 2 MiB per round trip). A printer whose own receive window is smaller"
        echo "than the link's bandwidth times its round trip caps both alike at that window per round trip."
    fi
    echo
    cat "$HERE/reading.md"
} >"$OUT/performance.md"
echo "bench: report in $OUT/performance.md" >&2
