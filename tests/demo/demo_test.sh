#!/bin/bash
# The demo's page and the deployment guide's registry set-up, with the real DLL and kvprint under
# Wine, against the virtual printer on 127.0.52.x:
# - the page: what the printer received, rendered by scripts/render-page.sh (the demo's own
#   renderer), equals the render of the file, and the document arrived whole; a job the printer
#   cut off does not render as the file; a document that is not PostScript is not rendered, and
#   the reason is given;
# - the guide: docs/kvport-install.reg, and the guide's own `reg add` lines, each applied over
#   the monitor's key that the host's setup made, let kvprint print through the port with nothing
#   set up by kvprint; a port key alone does not; docs/kvport-uninstall.reg and the guide's
#   `reg delete` lines remove the port and leave the monitor;
# - the registry files: every shipped .reg and every registry line of the guide, applied over a
#   monitor key whose Driver names the host's own DLL, leave that Driver and the other ports, and
#   make the port the guide documents.
#
# Usage: demo_test.sh WIN_BUILD_DIR [GROUP...] (groups: page, guide, registry_files; all when
# none is named),
# with KV_VPRINTER naming the virtual printer. Opens real sockets, so it runs inside a private
# network namespace, with WINEPREFIX set and the wineserver started inside that namespace. By
# hand, for example:
#   export WINEPREFIX=$PWD/build/win32/wineprefix KV_VPRINTER=$PWD/build/native/tools/vprinter/vprinter
#   unshare -n sh -c 'ip link set lo up; wineboot --init >/dev/null 2>&1;
#     bash tests/demo/demo_test.sh build/win32; s=$?; wineserver -k; exit $s'
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

WIN_BUILD=${1:?usage: demo_test.sh WIN_BUILD_DIR [GROUP...]}
shift
KVPRINT=$(realpath "$WIN_BUILD/bin/kvprint.exe")
SOURCE=$(realpath "$(dirname "$0")/../..")
RENDER="$SOURCE/scripts/render-page.sh"
GUIDE="$SOURCE/docs/deployment.md"

PORT_KEY="$PORTS_KEY\\KV_FLOOR2"
# The printer the guide's examples name; the test points the port at its own printer instead.
GUIDE_PRINTER=192.0.2.10

require_loopback_namespace
require_kvprint
require_vprinter
command -v gs >/dev/null || die "Ghostscript (gs) is not installed"

open_work
# Leave the monitor's key as the test found it.
keep_monitor_key

# After a FAIL, what kvprint said in the case; a case that runs no kvprint shows nothing.
after_verdict() {
    if [ "$1" = 1 ] && [ -f "$WORK/err" ]; then
        echo "     kvprint said: $(tr '\n' '|' <"$WORK/err")"
    fi
    rm -f "$WORK/err"
}
# render NAME DOCUMENT: the demo's render into $WORK/NAME-N.png; sets PAGES (the files, one a
# line), RENDER_RC and RENDER_ERR.
render() {
    PAGES=$("$RENDER" "$2" "$WORK/$1" 2>"$WORK/$1.render-err")
    RENDER_RC=$?
    RENDER_ERR=$(cat "$WORK/$1.render-err")
}
# The digests of the pages in PAGES, in page order, one a line.
page_digests() { while IFS= read -r page; do [ -n "$page" ] && sha_of "$page"; done <<<"$PAGES"; }

# --- the demo's page --------------------------------------------------------------------------

case_group_page() {
    # The demo's sample, under a name with a space, as a user's own file may have.
    DOCUMENT="$WORK/sample page.ps"
    cp "$SOURCE/samples/sample-page.ps" "$DOCUMENT"
    render original "$DOCUMENT"
    ORIGINAL_RC=$RENDER_RC
    ORIGINAL_DIGESTS=$(page_digests)
    # A page with nothing on it: the sample's page must not look like one.
    printf '%%!PS\nshowpage\n' >"$WORK/blank.ps"
    render blank "$WORK/blank.ps"
    BLANK_DIGEST=$(page_digests)

    ADDR=127.0.52.1
    expect_eq "render status of the sample" "$ORIGINAL_RC" 0
    expect_eq "pages of the sample" "$(grep -c . <<<"$ORIGINAL_DIGESTS")" 1
    [ "$ORIGINAL_DIGESTS" != "$BLANK_DIGEST" ] || problem "the sample renders as a blank page"
    if start_vprinter page $ADDR -n 1 --life 60000 -o "$WORK/received page.bin"; then
        kvprint --host $ADDR -p KVDEMOTEST "$DOCUMENT"
        finish_vprinter page
        expect_eq "exit status" "$RC" 0
        expect_job "$DOCUMENT"
        render received "$WORK/received page.bin"
        expect_eq "render status of what the printer got" "$RENDER_RC" 0
        expect_eq "digests of the pages rendered from what the printer got" "$(page_digests)" \
            "$ORIGINAL_DIGESTS"
    fi
    verdict "the sample page: what the printer got renders as the file does, and arrived whole"

    # The printer resets the connection after 300 of the sample's 722 bytes. Whatever kvprint was
    # told, the page that came out must not pass for the file's.
    ADDR=127.0.52.2
    if start_vprinter cut $ADDR -n 1 --life 60000 -o "$WORK/cut.bin" --reset-after 300; then
        kvprint --host $ADDR -p KVDEMOTEST --retries 0 "$DOCUMENT"
        finish_vprinter cut
        expect_eq "bytes the printer got" "$(field "$REPORT" bytes)" 300
        expect_eq "end of the job" "$(field "$REPORT" end)" reset-by-us
        render cut "$WORK/cut.bin"
        if [ "$RENDER_RC" -eq 0 ] && [ "$(page_digests)" = "$ORIGINAL_DIGESTS" ]; then
            problem "a job cut off after 300 bytes renders as the whole file"
        fi
    fi
    verdict "a job the printer cut off does not render as the file"

    # PCL and plain text are not guessed at: no picture, and the reason.
    printf '\033E\033&l0O plain job\r\n\f\033E' >"$WORK/job.pcl"
    render pcl "$WORK/job.pcl"
    expect_eq "render status of a PCL job" "$RENDER_RC" 3
    [[ "$RENDER_ERR" == *"does not start with %!"* ]] || problem "reason given: '$RENDER_ERR'"
    expect_eq "pages written" "$(compgen -G "$WORK/pcl-*.png")" ""
    verdict "a document that is not PostScript is not rendered, and the reason is given"
}

# --- the deployment guide's registry set-up ---------------------------------------------------

# The printer must be reached through the port as the guide left it: kvprint without --host
# sets nothing up.
print_through_guide_port() {
    local name=$1 addr=$2
    wine reg add "$PORT_KEY" /v HostName /t REG_SZ /d "$addr" /f >/dev/null 2>&1 ||
        problem "cannot point the port at $addr"
    if start_vprinter "$name" "$addr" -n 1 --life 60000; then
        kvprint -p KV_FLOOR2 --retries 0 "$JOB"
        finish_vprinter "$name"
        expect_eq "exit status" "$RC" 0
        expect_job "$JOB"
    fi
}
# The guide's registry command lines (reg add, reg delete), as an administrator would paste them
# into a command prompt. Their quoting (double quotes, single backslashes) means the same to bash.
# Each line once, in the guide's order (a line the guide gives in two places runs once).
guide_lines() { sed -n "s/^ *\(reg $1 .*\)\$/\1/p" "$GUIDE" | awk '!seen[$0]++'; }
# run_guide_line LINE: the line under Wine, the guide's printer replaced by ADDR.
run_guide_line() {
    eval "wine ${1//$GUIDE_PRINTER/${ADDR:-$GUIDE_PRINTER}}" >/dev/null 2>&1 || problem "failed: $1"
}
# The ports under the monitor's key, one a line, sorted.
port_names() {
    wine reg query "$PORTS_KEY" 2>/dev/null | tr -d '\r' | sed -n 's/^.*\\Ports\\//p' | sort
}

case_group_guide() {
    JOB="$WORK/job.bin"
    head -c $((100 * 1024 + 17)) /dev/urandom >"$JOB"

    remove_monitor
    wine reg add "$PORT_KEY" /v HostName /t REG_SZ /d 127.0.52.3 /f >/dev/null 2>&1 ||
        problem "cannot add the port key"
    kvprint -p KV_FLOOR2 --retries 0 "$JOB"
    expect_eq "exit status" "$RC" 2
    expect_said "no installed monitor"
    remove_monitor
    verdict "a port key alone, without the monitor's Driver value, is not enough"

    # The host port monitor's setup registers the monitor; the test stands in for it.
    install_monitor
    wine reg import "Z:$SOURCE/docs/kvport-install.reg" >/dev/null 2>&1 ||
        problem "reg import of docs/kvport-install.reg failed"
    expect_eq "HostName" "$(reg_value "$PORT_KEY" HostName)" "$GUIDE_PRINTER"
    print_through_guide_port regfile 127.0.52.4
    wine reg import "Z:$SOURCE/docs/kvport-uninstall.reg" >/dev/null 2>&1 ||
        problem "reg import of docs/kvport-uninstall.reg failed"
    reg_has "$PORT_KEY" && problem "kvport-uninstall.reg left the port"
    expect_eq "the monitor's Driver after kvport-uninstall.reg" "$(reg_value "$MONITOR_KEY" Driver)" \
        kvport.dll
    verdict "on an installed monitor, kvport-install.reg makes a port that prints; kvport-uninstall.reg removes it"

    mapfile -t ADDS < <(guide_lines add)
    mapfile -t DELETES < <(guide_lines delete)
    ADDR=127.0.52.5
    install_monitor
    expect_ge "reg add lines in the guide" "${#ADDS[@]}" 2 # the port, its trace
    expect_ge "reg delete lines in the guide" "${#DELETES[@]}" 1
    for line in "${ADDS[@]}"; do run_guide_line "$line"; done
    expect_eq "HostName" "$(reg_value "$PORT_KEY" HostName)" "$ADDR"
    print_through_guide_port commands $ADDR
    for line in "${DELETES[@]}"; do run_guide_line "$line"; done
    reg_has "$PORT_KEY" && problem "the guide's reg delete lines left the port"
    reg_has "$MONITOR_KEY" || problem "the guide's reg delete lines removed the monitor's key"
    unset ADDR
    verdict "the guide's reg add lines make a port that prints; its reg delete lines remove the port, not the monitor"
}

# Every registry file the package ships and every registry line of the guide, applied over a
# monitor that the host's own setup registered with its own DLL and a port of its own: the
# monitor's key keeps its Driver and the other port, and the ports made are the documented ones.
case_group_registry_files() {
    local host_dll=hostmon.dll file line shown
    # fresh_host: the monitor as the host's setup leaves it, with one port of the administrator's.
    fresh_host() {
        remove_monitor
        wine reg add "$MONITOR_KEY" /v Driver /t REG_SZ /d "$host_dll" /f >/dev/null 2>&1 &&
            wine reg add "$PORTS_KEY\\KV_OTHER" /v HostName /t REG_SZ /d 127.0.95.9 /f \
                >/dev/null 2>&1 || problem "cannot make the host's monitor key"
    }
    expect_host_kept() {
        expect_eq "the monitor's Driver after $1" "$(reg_value "$MONITOR_KEY" Driver)" "$host_dll"
        expect_eq "the other port's HostName after $1" \
            "$(reg_value "$PORTS_KEY\\KV_OTHER" HostName)" 127.0.95.9
    }

    local files=("$SOURCE"/docs/*.reg)
    expect_eq "the registry files" "$(basename -a "${files[@]}" | tr '\n' ' ')" \
        "kvport-install.reg kvport-uninstall.reg "
    for file in "${files[@]}"; do
        fresh_host
        wine reg import "Z:$file" >/dev/null 2>&1 || problem "reg import of $(basename "$file") failed"
        expect_host_kept "$(basename "$file")"
        grep -aiq '^"Driver"' "$file" && problem "$(basename "$file") sets a Driver value"
        grep -aq '^\[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Monitors\\Pelmora KV-3170 Port\]' \
            "$file" && problem "$(basename "$file") removes the monitor's key"
    done
    verdict "each registry file, imported over the host's monitor key, leaves its Driver and its other ports"

    # What kvport-install.reg makes: the port the guide shows, with the guide's address, and
    # nothing else; and the guide shows the file's keys and values as they are.
    fresh_host
    wine reg import "Z:$SOURCE/docs/kvport-install.reg" >/dev/null 2>&1
    expect_eq "the ports after kvport-install.reg" "$(port_names | tr '\n' ' ')" "KV_FLOOR2 KV_OTHER "
    expect_eq "KV_FLOOR2's HostName" "$(reg_value "$PORT_KEY" HostName)" "$GUIDE_PRINTER"
    expect_eq "KV_FLOOR2's values" \
        "$(wine reg query "$PORT_KEY" 2>/dev/null | tr -d '\r' | awk 'NF >= 3 && $2 ~ /^REG_/ { print $1 }' | tr '\n' ' ')" \
        "HostName "
    # The first block of the guide's example, without its blank lines.
    shown=$(awk '/^### A complete example/ { on = 1 } on && /^```$/ { if (inside) exit; inside = 1; next }
        inside && NF' "$GUIDE")
    expect_eq "the file as the guide shows it" "$shown" \
        "$(tr -d '\r' <"$SOURCE/docs/kvport-install.reg" | sed '/^;/d; /^$/d')"
    head -n 8 "$SOURCE/docs/kvport-install.reg" | grep -q "replace $GUIDE_PRINTER" ||
        problem "kvport-install.reg does not say first to replace $GUIDE_PRINTER"
    wine reg import "Z:$SOURCE/docs/kvport-uninstall.reg" >/dev/null 2>&1
    expect_eq "the ports after kvport-uninstall.reg" "$(port_names | tr '\n' ' ')" "KV_OTHER "
    verdict "kvport-install.reg makes KV_FLOOR2 for $GUIDE_PRINTER as the guide shows it; kvport-uninstall.reg removes it alone"

    fresh_host
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        run_guide_line "$line"
        expect_host_kept "$line"
        reg_has "$MONITOR_KEY" || fresh_host
    done < <(guide_lines add; guide_lines delete)
    expect_eq "guide lines that set Driver or remove the monitor's key" \
        "$(grep -iE '^ *reg (add|delete)' "$GUIDE" | grep -iE '/v +Driver|Port" +/f')" ""
    verdict "every reg add and reg delete line of the guide leaves the host's Driver and its other ports"
}

run_case_groups "$@"
