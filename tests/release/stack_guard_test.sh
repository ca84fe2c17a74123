#!/bin/bash
# Runs stack_guard_test.exe under Wine: a frame within its buffer returns; an overrun ends the
# process with STATUS_STACK_BUFFER_OVERRUN (0xC0000409, 0x09 as Wine's exit status) before the
# frame returns; each process seeds its own guard, never the built-in value.
#
# Usage: stack_guard_test.sh STACK_GUARD_TEST_EXE (WINEPREFIX set, as CTest does).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
EXE=${1:?usage: stack_guard_test.sh STACK_GUARD_TEST_EXE}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# run COUNT: output in $WORK/out, exit status in RC; bounded.
run() {
  timeout 60 wine "$EXE" "$1" >"$WORK/out" 2>"$WORK/err" </dev/null
  RC=$?
  tr -d '\r' <"$WORK/out" >"$WORK/out.txt"
}
guard_of() { sed -n 's/^guard [0-9a-f]* \([0-9a-f]*\)$/\1/p' "$WORK/out.txt"; }

run 16
expect_eq "exit status" "$RC" 0
expect_eq "what the frame did" "$(grep -v '^guard' "$WORK/out.txt" | tr '\n' ' ')" "filled 16 x returned "
BUILT_IN=$(sed -n 's/^guard \([0-9a-f]*\) .*$/\1/p' "$WORK/out.txt")
FIRST=$(guard_of)
[ -n "$FIRST" ] || problem "no guard in the output: $(cat "$WORK/out.txt" "$WORK/err")"
[ "$FIRST" != "$BUILT_IN" ] || problem "the guard was not seeded: still $BUILT_IN"
verdict "a protected frame within its buffer returns; the guard is seeded"

run 16
SECOND=$(guard_of)
[ -n "$SECOND" ] && [ "$SECOND" != "$FIRST" ] ||
  problem "two processes had the same guard $FIRST"
verdict "each process seeds a guard of its own"

run 64
expect_eq "exit status (STATUS_STACK_BUFFER_OVERRUN's low byte)" "$RC" 9
expect_eq "what the frame did" "$(grep -v '^guard' "$WORK/out.txt" | tr '\n' ' ')" "filled 64 x "
verdict "an overrun ends the process with STATUS_STACK_BUFFER_OVERRUN before the frame returns"

echo "stack_guard_test.sh: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
