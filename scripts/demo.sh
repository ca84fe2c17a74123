#!/bin/bash
# The main job: sets the machine up (when run as root), builds the real DLL, kvprint and the
# virtual printer, starts the printer on a loopback address, prints a document through kvprint
# and the DLL under Wine, shows what the printer received and, for a PostScript document, renders
# the page that came out into a PNG. Everything that opens a socket runs inside a private network
# namespace that holds only loopback.
# Usage: scripts/demo.sh [FILE]   (default: samples/sample-page.ps; any file, sent as it stands)
set -euo pipefail

if [ $# -gt 1 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    echo "usage: bash scripts/demo.sh [FILE]   (default: samples/sample-page.ps)" >&2
    exit 2
fi
# The file is named relative to where the demo was started, so resolve it before moving.
if [ $# -eq 1 ]; then
    if ! [ -f "$1" ] || ! [ -r "$1" ]; then
        echo "demo.sh: cannot read the file '$1'" >&2
        exit 2
    fi
    if ! [ -s "$1" ]; then
        echo "demo.sh: '$1' is empty: there is nothing to print" >&2
        exit 2
    fi
    document=$(realpath -- "$1")
fi
cd "$(dirname "$0")/.."
document=${document:-$PWD/samples/sample-page.ps}
jobs=$(nproc)

if [ "$(id -u)" -eq 0 ]; then
    ./scripts/setup.sh
fi
echo "== building"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target vprinter >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target kvport kvprint >/dev/null

work="$PWD/build/demo"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$PWD/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DOCUMENT="$document" WORK="$work" VPRINTER="$PWD/build/bench/tools/vprinter/vprinter"
export KVPRINT="$PWD/build/win32/bin/kvprint.exe" ADDRESS=127.0.0.9
# A wineserver started outside the namespace would keep the prefix's sockets outside it.
wineserver -k 2>/dev/null || true

# Runs inside the namespace: the printer, Wine and kvprint. Leaves kvprint's exit status in
# $WORK/kvprint.status.
print_in_namespace() {
    set -euo pipefail
    ip link set lo up
    echo "== starting the virtual printer on $ADDRESS:9100"
    "$VPRINTER" -a "$ADDRESS" -o "$WORK/received.bin" -r "$WORK/report.txt" \
        --ready-file "$WORK/ready" -n 1 --life 120000 &
    local printer=$!
    for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.05; done
    if ! [ -s "$WORK/ready" ]; then
        echo "== the virtual printer did not start" >&2
        kill "$printer" 2>/dev/null || true
        echo 99 >"$WORK/kvprint.status"
        return 0
    fi
    echo "== starting Wine (the first run makes its prefix, which takes a little while)"
    wineboot --init >/dev/null 2>&1
    echo "== printing $DOCUMENT through kvport.dll (kvprint under Wine)"
    local status=0
    timeout 120 wine "$KVPRINT" --host "$ADDRESS" "Z:$DOCUMENT" || status=$?
    echo "$status" >"$WORK/kvprint.status"
    # The printer ends by itself after its one connection; one that kvprint never reached is
    # stopped, and records that.
    for _ in $(seq 40); do kill -0 "$printer" 2>/dev/null || break; sleep 0.05; done
    kill "$printer" 2>/dev/null || true
    wait "$printer" || true
    wineserver -k || true
}
unshare -n bash -c "$(declare -f print_in_namespace); print_in_namespace"

status=$(cat "$work/kvprint.status")
[ "$status" -ne 99 ] || exit 1
echo "== what the printer received ($work/report.txt)"
cat "$work/report.txt"
sent=$(sha256sum <"$document" | cut -d" " -f1)
got=$(sed -n "s/.*sha256=\([0-9a-f]*\).*/\1/p" "$work/report.txt" | head -1)
end=$(sed -n "s/.* end=\([a-z-]*\).*/\1/p" "$work/report.txt" | head -1)
bytes=$(sed -n "s/.* bytes=\([0-9]*\).*/\1/p" "$work/report.txt" | head -1)
echo "document: $(stat -c %s "$document") bytes, sha256 $sent"
echo "printer:  ${bytes:-0} bytes, sha256 ${got:-none}, ended by ${end:-nothing}"
whole=no
if [ "$status" -eq 0 ] && [ "$sent" = "$got" ] && [ "$end" = fin ]; then
    whole=yes
    echo "== the printer received the whole document, byte for byte, ended by the end of stream"
else
    echo "== the document did not arrive whole (kvprint exit status $status)" >&2
fi

# The page that came out: what the printer received, rendered as a PostScript printer would.
if ! [ -s "$work/received.bin" ]; then
    echo "== no picture: the printer received nothing"
elif pages=$(./scripts/render-page.sh "$work/received.bin" "$work/received-page" \
    2>"$work/render.err"); then
    echo "== what the printer received, rendered with Ghostscript (a PNG per page):"
    while IFS= read -r page; do echo "   $page"; done <<<"$pages"
else
    echo "== no picture: what the printer received was not rendered: $(cat "$work/render.err")"
fi
[ "$whole" = yes ]
