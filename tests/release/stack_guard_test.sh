#!/bin/bash
# Runs stack_guard_test.exe under Wine: a frame within its buffer returns; an overrun ends the
# process with STATUS_STACK_BUFFER_OVERRUN (0xC0000409, 0x09 as Wine's exit status) before the
# frame returns; each process seeds its own guard, never the built-in value. Then the DLLs'
# own guards, found through their linker maps: kvport.dll and guard_probe.dll (its entry point
# and guard built as kvport.dll's) have a seeded guard of their own in each process, which a
# thread attach leaves alone; guard_probe.dll's DllMain already finds it seeded.
#
# Usage: stack_guard_test.sh STACK_GUARD_TEST_EXE KVPORT_DLL GUARD_PROBE_DLL (WINEPREFIX set, as
# CTest does; each DLL's linker map beside it).
set -u
# shellcheck source=SCRIPTDIR/../lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
EXE=${1:?usage: stack_guard_test.sh STACK_GUARD_TEST_EXE KVPORT_DLL GUARD_PROBE_DLL}
KVPORT_DLL=${2:?usage: stack_guard_test.sh STACK_GUARD_TEST_EXE KVPORT_DLL GUARD_PROBE_DLL}
PROBE_DLL=${3:?usage: stack_guard_test.sh STACK_GUARD_TEST_EXE KVPORT_DLL GUARD_PROBE_DLL}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# run COUNT: output in $WORK/out, exit status in RC; bounded.
run() {
  timeout 60 wine "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null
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

# The guard's RVA in a DLL: its address in the linker map less the image base there.
guard_rva() {
  local map=${1%.dll}.map base guard
  base=$(sed -n 's/^ *\(0x[0-9a-f]*\) *__image_base__ = .*/\1/p' "$map" | head -n 1)
  guard=$(sed -n 's/^ *\(0x[0-9a-f]*\) *_*__stack_chk_guard$/\1/p' "$map" | head -n 1)
  [ -n "$base" ] && [ -n "$guard" ] && printf '0x%x\n' $((guard - base))
}
value_of() { sed -n "s/^$1 \([0-9a-f]*\)$/\1/p" "$WORK/out.txt"; }

for dll in "$KVPORT_DLL" "$PROBE_DLL"; do
  name=$(basename "$dll")
  RVA=$(guard_rva "$dll")
  [ -n "$RVA" ] || problem "no __stack_chk_guard or image base in ${dll%.dll}.map"
  run dll "$(winepath -w "$dll" 2>/dev/null)" "$RVA"
  expect_eq "$name: exit status" "$RC" 0
  LOADED=$(value_of loaded)
  [ -n "$LOADED" ] || problem "$name: no guard in the output: $(cat "$WORK/out.txt" "$WORK/err")"
  [ "$LOADED" != "$BUILT_IN" ] || problem "$name: the guard was not seeded: still $BUILT_IN"
  expect_eq "$name: the guard after a thread attach" "$(value_of after-thread)" "$LOADED"
  if [ "$dll" = "$PROBE_DLL" ]; then
    expect_eq "$name: the guard DllMain was called with" "$(value_of dllmain)" "$LOADED"
    ATTACHES=$(value_of thread-attaches)
    [ -n "$ATTACHES" ] && [ "$ATTACHES" -ge 1 ] ||
      problem "$name: no thread attach reached DllMain ('$ATTACHES')"
  fi
  run dll "$(winepath -w "$dll" 2>/dev/null)" "$RVA"
  OTHER=$(value_of loaded)
  [ -n "$OTHER" ] && [ "$OTHER" != "$LOADED" ] ||
    problem "$name: two processes had the same guard $LOADED"
  verdict "$name: seeded at its entry point before DllMain, anew in each process, not again at a thread attach"
done

echo "stack_guard_test.sh: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
