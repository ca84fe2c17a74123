#!/bin/bash
# Sets up the machine (when run as root), builds the trees and runs every test: the native tests
# against the simulated platform (with AddressSanitizer and UndefinedBehaviorSanitizer), a
# fixed-seed libFuzzer run over whole documents, then the Windows test programs under Wine: the
# 32-bit ones in a 32-bit prefix, then the 64-bit ones in a 64-bit prefix; the release packages,
# a signed release, and the Windows Installer packages under Wine, each in a fresh prefix of its
# bitness.
# Sockets only ever reach loopback: the tests run in a private network namespace that holds
# nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

if [ "$(id -u)" -eq 0 ]; then
    ./scripts/setup.sh
fi
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_document
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"

# The release packages, built again from a copy of the sources in another folder, checked
# against these trees (no sockets: outside the namespace).
bash scripts/release.sh
bash tests/release/package_test.sh
# A release signed with a throw-away CA, built in a folder of its own (about as long as the one
# above).
bash tests/release/sign_test.sh

# A wineserver started outside the namespace would keep the prefix's sockets outside it.
for tree in win32 win64; do
    WINEPREFIX="$PWD/build/$tree/wineprefix" wineserver -k 2>/dev/null || true
done

exec unshare -n bash -c '
    set -e
    ip link set lo up
    ctest --test-dir build/native --output-on-failure -j '"$jobs"' --timeout 300
    ctest --test-dir build/fuzz --output-on-failure -L "fuzz|naming"
    ctest --test-dir build/win32 --output-on-failure -j 4 --timeout 300
    ctest --test-dir build/win64 --output-on-failure -j 4 --timeout 300
    export KV_VPRINTER=$PWD/build/native/tools/vprinter/vprinter
    timeout 600 bash tests/release/msi_test.sh win32
    timeout 600 bash tests/release/msi_test.sh win64
    timeout 900 bash scripts/bench.sh --tiny
'
