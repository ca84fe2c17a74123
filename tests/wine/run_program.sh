#!/bin/sh
# Runs one Windows test program under Wine: run_program.sh WINE PROGRAM [ARGS...]. A program that
# Wine fails to start ends before it prints a word, and the test's output says nothing of why:
# the exit status and this prefix's Wine processes at that moment do.
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "run_program: $2 ended with status $status; this prefix's Wine processes now:" >&2
    sh "$(dirname "$0")/prefix_processes.sh" >&2
fi
exit "$status"
