#!/bin/bash
# The main job: sets the machine up (when run as root), builds the real DLL, kvprint and the
# virtual printer, starts the printer on a loopback address, prints a document through kvprint
# and the DLL under Wine, and shows what the printer received. Everything runs inside a private
# network namespace that holds only loopback.
# Usage: scripts/demo.sh [FILE]   (default: samples/sample-page.ps)
set -euo pipefail
cd "$(dirname "$0")/.."
document=$(realpath "${1:-samples/sample-page.ps}")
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
wineserver -k 2>/dev/null || true

unshare -n bash -c '
    set -euo pipefail
    ip link set lo up
    address=127.0.0.9
    echo "== starting the virtual printer on $address:9100"
    "$VPRINTER" -a "$address" -o "$WORK/received.bin" -r "$WORK/report.txt" \
        --ready-file "$WORK/ready" -n 1 --life 120000 &
    printer=$!
    for _ in $(seq 100); do [ -e "$WORK/ready" ] && break; sleep 0.05; done
    wineboot --init >/dev/null 2>&1
    echo "== printing $DOCUMENT through kvport.dll (kvprint under Wine)"
    status=0
    timeout 120 wine build/win32/bin/kvprint.exe --host "$address" "Z:$DOCUMENT" || status=$?
    wait "$printer" || true
    wineserver -k || true
    echo "== what the printer received"
    cat "$WORK/report.txt"
    sent=$(sha256sum < "$DOCUMENT" | cut -d" " -f1)
    got=$(sed -n "s/.*sha256=\([0-9a-f]*\).*/\1/p" "$WORK/report.txt" | head -1)
    end=$(sed -n "s/.* end=\([a-z-]*\).*/\1/p" "$WORK/report.txt" | head -1)
    bytes=$(sed -n "s/.* bytes=\([0-9]*\).*/\1/p" "$WORK/report.txt" | head -1)
    echo "document: $(stat -c %s "$DOCUMENT") bytes, sha256 $sent"
    echo "printer:  ${bytes:-0} bytes, sha256 ${got:-none}, ended by ${end:-nothing}"
    if [ "$status" -eq 0 ] && [ "$sent" = "$got" ] && [ "$end" = fin ]; then
        echo "== the printer received the whole document, byte for byte, ended by the end of stream"
    else
        echo "== the document did not arrive whole (kvprint exit status $status)" >&2
        exit 1
    fi
'
