#!/bin/sh
# Runs one Windows test program under Wine: run_program.sh WINE PROGRAM [ARGS...]. A program that
# Wine fails to start ends before it prints a word, and the test's output says nothing of why:
# the exit status and this prefix's Wine processes at that moment do.
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "run_program: $2 ended with status $status; this prefix's Wine processes now:" >&2
    for pid in $(pgrep -i wine); do
        if { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            ps -o pid=,etime=,stat=,args= -p "$pid" >&2
        fi
    done
fi
exit "$status"
