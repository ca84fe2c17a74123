#!/usr/bin/python3
"""Makes an MSI file's summary information the same for the same inputs.

Usage: msi-summary.py PACKAGE.msi PACKAGE_CODE EPOCH. wixl writes a random package code
(the revision number) and the time of the build as the creation and last-saved times; this sets
the package code given and EPOCH (seconds since 1970) as both times. The stream keeps its size,
so olefile (Debian's python3-olefile) rewrites it in place.
"""
import struct
import sys

import olefile

STREAM = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64

path, code, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
if len(code) != 38 or not (code.startswith("{") and code.endswith("}")):
    sys.exit("msi-summary.py: the package code is a GUID in braces, not %r" % code)
filetime = (epoch + 11644473600) * 10000000  # 100 ns steps since 1601

with olefile.OleFileIO(path, write_mode=True) as ole:
    data = bytearray(ole.openstream(STREAM).read())
    # The property set: a 28-byte header, one section (FMTID, offset), then the section's size,
    # its count of properties and a (property id, offset) pair for each.
    (section,) = struct.unpack_from("<I", data, 44)
    (count,) = struct.unpack_from("<I", data, section + 4)
    done = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + offset
        (kind,) = struct.unpack_from("<I", data, at)
        if pid == PID_REVNUMBER and kind == VT_LPSTR:
            (size,) = struct.unpack_from("<I", data, at + 4)
            value = code.upper().encode("ascii") + b"\0"
            if size != len(value):
                sys.exit("msi-summary.py: the package code there holds %d bytes, not %d"
                         % (size, len(value)))
            data[at + 8:at + 8 + size] = value
            done.add(pid)
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
            struct.pack_into("<Q", data, at + 4, filetime)
            done.add(pid)
    missing = {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM} - done
    if missing:
        sys.exit("msi-summary.py: %s has no property %s" % (path, sorted(missing)))
    ole.write_stream(STREAM, bytes(data))
