#!/usr/bin/env python3
"""A printer whose queue of connections is full: it listens on ADDR:9100 with the shortest
backlog, never accepts, and fills that backlog with connections of its own, so the system drops
the SYN of any further client, whose connect then times out.

Usage: full_queue_printer.py ADDR READY_FILE LIFE_SECONDS
READY_FILE is written once the queue is full; the printer ends after LIFE_SECONDS.
"""
import socket
import subprocess
import sys
import time

addr, ready, life = sys.argv[1], sys.argv[2], float(sys.argv[3])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((addr, 9100))
listener.listen(0)
fillers = []


def queued():
    """Connections the system holds for accept, as ss shows them for the listening socket."""
    out = subprocess.run(["ss", "-ltnH", "( sport = :9100 )"], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[3] == addr + ":9100":
            return int(fields[1]), int(fields[2])
    return 0, 0


deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    count, backlog = queued()
    if count > backlog:
        break
    filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    filler.setblocking(False)
    filler.connect_ex((addr, 9100))
    fillers.append(filler)
    time.sleep(0.2)
else:
    sys.exit("the queue did not fill")
with open(ready, "w") as f:
    f.write("full\n")
time.sleep(life)
