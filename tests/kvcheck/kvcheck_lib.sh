# What the kvcheck tests share; each sources it after the harness, with KVCHECK and WORK set and,
# where its runs all take them, KVCHECK_OPTIONS.
# shellcheck shell=bash

KVCHECK_OPTIONS=()

# After a FAIL, what kvcheck said.
after_verdict() {
  if [ "$1" = 1 ]; then
    echo "     kvcheck said:"
    sed 's/^/       /' "$WORK/out" "$WORK/err"
  fi
}

# run_kvcheck BOUND_S ARGS...: kvcheck, bounded, its output in $WORK/out and $WORK/err; sets RC
# and SECONDS_TAKEN. The bounds leave room for a loaded two-core machine, where a quick run that
# takes 24 s alone took 101 s.
run_kvcheck() {
  local bound=$1 start
  shift
  start=$(date +%s%N)
  timeout -k 10 "$bound" wine "$KVCHECK" "${KVCHECK_OPTIONS[@]}" "$@" >"$WORK/out" 2>"$WORK/err"
  # shellcheck disable=SC2034 # the tests read them
  RC=$?
  # shellcheck disable=SC2034
  SECONDS_TAKEN=$(awk -v n="$(($(date +%s%N) - start))" 'BEGIN { printf "%.1f", n / 1e9 }')
  # Its console output ends each line with CR LF; a pattern anchored at $ must not see the CR.
  sed -i 's/\r$//' "$WORK/out" "$WORK/err"
}
