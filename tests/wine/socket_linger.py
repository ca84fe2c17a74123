#!/usr/bin/env python3
"""Prints the SO_LINGER setting ("ONOFF SECONDS") of socket FD held by process PID.

Usage: socket_linger.py PID FD. Takes a copy of the descriptor (pidfd_getfd, Linux 5.6, the
rights to trace PID) and reads the option from it; the holder's socket is left as it was.
"""
import ctypes
import os
import socket
import struct
import sys

SYS_PIDFD_OPEN = 434
SYS_PIDFD_GETFD = 438


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    pid, fd = int(sys.argv[1]), int(sys.argv[2])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    pidfd = libc.syscall(SYS_PIDFD_OPEN, pid, 0)
    if pidfd < 0:
        sys.exit("socket_linger: pidfd_open(%d): %s" % (pid, os.strerror(ctypes.get_errno())))
    copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
    if copy < 0:
        sys.exit("socket_linger: pidfd_getfd(%d, %d): %s" % (pid, fd, os.strerror(ctypes.get_errno())))
    try:
        held = socket.socket(fileno=copy)
    except OSError as error:
        sys.exit("socket_linger: descriptor %d of %d: %s" % (fd, pid, error.strerror))
    onoff, seconds = struct.unpack("ii", held.getsockopt(socket.SOL_SOCKET, socket.SO_LINGER, 8))
    held.close()  # the copy only
    os.close(pidfd)
    print(onoff, seconds)


main()
