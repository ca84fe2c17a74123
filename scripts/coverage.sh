#!/bin/bash
# Line and branch coverage of the module's code (module/, port/, transport/) with clang's
# source-based coverage, reached separately by the native tests (plain and with successful calls
# clobbering the last error) and by the document fuzzer over a corpus (default: fuzz/corpus).
#   scripts/coverage.sh [corpus-dir]
# Prints one summary per folder and per file for each, then every line and branch side that
# neither reached. Build tree: build/coverage (preset "coverage").
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-fuzz/corpus}
tree=build/coverage
profdata=llvm-profdata-14

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j 4 --target kvport_native_tests fuzz_document >/dev/null
tests=$tree/tests/native/kvport_native_tests
fuzzer=$tree/fuzz/fuzz_document
rm -rf "$tree/profiles"
mkdir -p "$tree/profiles"

LLVM_PROFILE_FILE="$tree/profiles/native-%p.profraw" "$tests" >/dev/null
LLVM_PROFILE_FILE="$tree/profiles/native-%p.profraw" KV_SIM_CLOBBER_ERROR=10054 "$tests" \
    >/dev/null
# Each input file runs once; no new inputs are written anywhere.
find "$corpus" -type f -print0 |
    LLVM_PROFILE_FILE="$tree/profiles/fuzz-%p.profraw" xargs -0 "$fuzzer" >/dev/null 2>&1

$profdata merge -sparse "$tree"/profiles/native-*.profraw -o "$tree/native.profdata"
$profdata merge -sparse "$tree"/profiles/fuzz-*.profraw -o "$tree/fuzz.profdata"

sources=(module port transport)

# llvm-cov, without its warning about GoogleTest's own functions, which carry no counts.
cov() {
    llvm-cov-14 "$@" 2> >(grep -v "functions have mismatched data" >&2)
}

# Sums llvm-cov's per-file rows by folder: lines and branches, covered of all.
by_folder() {
    awk '
        $1 ~ /^(module|port|transport)\// {
            split($1, path, "/")
            f = path[1]
            lines[f] += $8; lmiss[f] += $9; br[f] += $11; bmiss[f] += $12
            lines["all"] += $8; lmiss["all"] += $9; br["all"] += $11; bmiss["all"] += $12
        }
        END {
            n = split("module port transport all", order, " ")
            printf "%-10s %18s %18s\n", "folder", "lines", "branches"
            for (i = 1; i <= n; i++) {
                f = order[i]
                lp = lines[f] ? 100 * (lines[f] - lmiss[f]) / lines[f] : 100
                bp = br[f] ? 100 * (br[f] - bmiss[f]) / br[f] : 100
                printf "%-10s %5d/%-5d %6.2f%% %5d/%-5d %6.2f%%\n", f, lines[f] - lmiss[f],
                       lines[f], lp, br[f] - bmiss[f], br[f], bp
            }
        }'
}

report() {
    local what=$1 binary=$2 data=$3
    echo "== $what"
    cov report "$binary" -instr-profile="$data" "${sources[@]}" | by_folder
    echo
    cov report "$binary" -instr-profile="$data" "${sources[@]}"
    echo
    echo "-- lines and branch sides not reached ($what)"
    # A line with a count of 0, and a branch side taken 0 times.
    cov show "$binary" -instr-profile="$data" -show-branches=count -use-color=false \
        "${sources[@]}" |
        awk '/^\/.*:$/ { file = $0; next }
             /^ *[0-9]+\| *0\|/ { print file " " $0; next }
             /Branch \(/ && /: 0\]|\[True: 0|False: 0\]/ { print file " " $0 }'
    echo
}

report "native tests" "$tests" "$tree/native.profdata"
report "fuzzer over $corpus" "$fuzzer" "$tree/fuzz.profdata"
