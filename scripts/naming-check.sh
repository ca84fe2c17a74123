#!/bin/sh
# Fails when a name in the project's own C++ code breaks the naming style that .clang-tidy states.
# Usage: naming-check.sh BUILD_DIR: a build tree's compile_commands.json gives each source's flags;
# the sources it builds in the folders below are checked, and the project's headers they include.
set -eu
cd "$(dirname "$0")/.." || exit 1
build=${1:?usage: naming-check.sh BUILD_DIR}
root=$PWD
# Not platform/: its native half declares the Win32 subset under the system's own names.
covered='module|port|transport|sim|tools|tests|bench|fuzz'
sources=$(grep -o '"file": "[^"]*"' "$build/compile_commands.json" | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/($covered)/" | sort -u | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done)
[ -n "$sources" ] || { echo "naming-check: no sources in $build/compile_commands.json" >&2; exit 1; }
# A mingw-w64 build: clang reads its sources as that target, with a search path made here and
# nothing that clang's driver would guess (it would add the build machine's /usr/include): the
# cross-compiler's C++ headers, clang's own built-in headers, then the Windows headers. GCC's
# built-in headers stay out: its intrinsics call builtins that clang does not have, and the 64-bit
# Windows headers include them.
set --
compiler=$(grep -o '"command": "[^ "]*mingw32-g++[^ "]*' "$build/compile_commands.json" | head -1 |
    sed 's/^"command": "//')
if [ -n "$compiler" ]; then
    gcc=$("$compiler" -print-file-name=include)
    set -- "--extra-arg=--target=$("$compiler" -dumpmachine)" --extra-arg=-nostdlibinc
    for dir in $("$compiler" -xc++ -E -v - </dev/null 2>&1 |
        sed -n '/^#include <...> search starts here:/,/^End of search list\./p' | grep '^ '); do
        case $dir in
        "$gcc"/c++*) set -- "$@" "--extra-arg=-isystem$dir" ;;
        "$gcc" | "$gcc"-fixed) ;;
        *) set -- "$@" "--extra-arg=-idirafter$dir" ;;
        esac
    done
fi
status=0
out=$(echo "$sources" | xargs -P 4 -n 4 clang-tidy -p "$build" --quiet "$@" \
    --header-filter="^$root/($covered)/" 2>&1) || status=1
printf '%s\n' "$out" | grep -v 'warnings\? generated\.$' || true
exit $status
