#!/bin/sh
# Fails when a name in the project's own C++ code breaks the naming style that .clang-tidy states.
# Usage: naming-check.sh BUILD_DIR: a build tree's compile_commands.json gives each source's flags;
# the sources it builds in the folders below are checked, and the project's headers they include.
set -eu
cd "$(dirname "$0")/.." || exit 1
build=${1:?usage: naming-check.sh BUILD_DIR}
root=$PWD
# tools/vprinter keeps its snake_case until it is renamed.
covered='module|port|transport|sim|tools/common|tests|bench'
sources=$(grep -o '"file": "[^"]*"' "$build/compile_commands.json" | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/($covered)/" | sort -u)
[ -n "$sources" ] || { echo "naming-check: no sources in $build/compile_commands.json" >&2; exit 1; }
status=0
out=$(echo "$sources" | xargs -P 4 -n 4 clang-tidy -p "$build" --quiet \
    --header-filter="^$root/($covered)/" 2>&1) || status=1
printf '%s\n' "$out" | grep -v 'warnings\? generated\.$' || true
exit $status
