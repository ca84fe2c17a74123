#!/usr/bin/env python3
"""A printer that ends a job in one chosen way, for the table of end-of-document verdicts.

Usage: verdict_printer.py ADDR MODE SIZE READY_FILE DONE_FILE
It listens on ADDR:9100, writes READY_FILE once it listens, serves one connection as MODE says,
writes DONE_FILE (with what it read) once it has ended its part, and ends. SIZE is the job's
length. Every wait is bounded; a wait that runs out ends the printer with status 3.

Modes (the events each waits for, so that one order of events is certain):
  close_at_once        ends its side and closes as soon as it accepts
  reply_close          sends BUSY, ends its side, closes
  header_reply_close   once the whole job has arrived, reads 100 bytes, sends ERROR and closes
                       with the rest unread (a reset, no end of stream)
  reply_half_reset     sends BUSY, ends its side, resets 200 ms later
  half_read            ends its side as soon as it accepts (DONE_FILE is written then), reads the
                       whole job and the module's end of stream, closes
  read_reset           reads the whole job, then resets
  read_end_reset       reads the whole job and the module's end of stream, then resets
  quiet_end_reset      reads nothing; once the module's end of stream has arrived, waits 300 ms
                       and resets
  silent               reads the whole job and the module's end of stream, stays silent with its
                       side open for 5 s (longer than the module's timeout), closes
  sending              reads the whole job and sends a status line every 10 ms until the module
                       closes its socket
  read_N_reset         reads N bytes, then resets (N a number); with N = SIZE - 1, only once the
                       module's end of stream has arrived behind the last byte
"""
import fcntl
import select
import socket
import struct
import sys
import termios
import time

addr, mode, size, ready, done = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
BOUND = 60.0  # seconds any one wait may take
HOLD = 5.0  # seconds a silent printer keeps its side open after the job: past the module's timeout

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# A fixed receive window (no growth): the job cannot hide in the buffers beyond it.
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 262144)
listener.bind((addr, 9100))
listener.listen(1)
listener.settimeout(BOUND)
with open(ready, "w") as f:
    f.write("listening\n")
conn, _ = listener.accept()
conn.settimeout(BOUND)
got = 0


def give_up(what):
    sys.exit("verdict_printer: %s did not come within %d s" % (what, BOUND))


def read_up_to(count):
    """Reads until count bytes in all were read; False at the module's end of stream."""
    global got
    while got < count:
        data = conn.recv(min(65536, count - got))
        if not data:
            return False
        got += len(data)
    return True


def queued():
    return struct.unpack("i", fcntl.ioctl(conn, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_for(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            give_up(what)
        time.sleep(0.005)


def module_ended():
    """The module's end of stream has arrived (behind any bytes not yet read)."""
    poller = select.poll()
    poller.register(conn, select.POLLRDHUP)
    return any(ev & select.POLLRDHUP for _, ev in poller.poll(0))


def reset():
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


if mode == "close_at_once":
    conn.shutdown(socket.SHUT_WR)
    conn.close()
elif mode == "reply_close":
    conn.sendall(b"BUSY\r\n")
    conn.shutdown(socket.SHUT_WR)
    conn.close()
elif mode == "header_reply_close":
    wait_for(lambda: queued() >= size, "the whole job")
    read_up_to(100)
    conn.sendall(b"ERROR\r\n")
    conn.close()
elif mode == "reply_half_reset":
    conn.sendall(b"BUSY\r\n")
    conn.shutdown(socket.SHUT_WR)
    time.sleep(0.2)
    reset()
elif mode == "half_read":
    conn.shutdown(socket.SHUT_WR)
    with open(done, "w") as f:
        f.write("ended its side\n")  # its part before the end of the data
    read_up_to(size) or give_up("the whole job")
    conn.recv(1) == b"" or sys.exit("verdict_printer: a byte after the job")
    conn.close()
elif mode == "read_reset":
    read_up_to(size) or give_up("the whole job")
    reset()
elif mode == "read_end_reset":
    read_up_to(size) or give_up("the whole job")
    conn.recv(1) == b"" or sys.exit("verdict_printer: a byte after the job")
    reset()
elif mode == "quiet_end_reset":
    wait_for(module_ended, "the module's end of stream")
    time.sleep(0.3)
    reset()
elif mode == "silent":
    read_up_to(size) or give_up("the whole job")
    conn.recv(1) == b"" or sys.exit("verdict_printer: a byte after the job")
    time.sleep(HOLD)
    conn.close()
elif mode == "sending":
    read_up_to(size) or give_up("the whole job")
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        try:
            conn.sendall(b"@PJL USTATUS PAGES\r\n")
        except ConnectionError:
            break  # the module closed its socket, which answers with a reset
        time.sleep(0.01)
    else:
        give_up("the module's close")
    conn.close()
elif mode.startswith("read_") and mode.endswith("_reset"):
    count = int(mode[5:-6])
    read_up_to(count) or give_up("%d bytes" % count)
    if count == size - 1:
        wait_for(module_ended, "the module's end of stream")
    reset()
else:
    sys.exit("verdict_printer: no mode " + mode)
if mode != "half_read":
    with open(done, "w") as f:
        f.write("read %d\n" % got)
listener.close()
