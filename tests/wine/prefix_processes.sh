#!/bin/sh
# Lists the Wine processes of the prefix that WINEPREFIX names (pid, elapsed time, state,
# command line), each line after PREFIX: prefix_processes.sh [PREFIX].
for pid in $(pgrep -i wine); do
    if { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        ps -o pid=,etime=,stat=,args= -p "$pid" | sed "s/^/${1:-}/"
    fi
done
