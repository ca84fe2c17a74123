#!/usr/bin/python3
"""Checks what a binary review of the shipped Windows images asks for, on the built files.

For kvport.dll: ASLR, DEP, NO_SEH (x86) or high-entropy ASLR (x64), relocations kept, no section
both writable and executable, no shared writable section, imports from the system DLLs it needs
and nothing else (no C runtime), no TLS directory (code the C runtime would run before the entry
point), the one export by name and ordinal, a message table with a message for every event kind
of include/kvport_events.h (the words of its event-log entries), a valid checksum, no time
stamps, and a version resource that names the build's version. For a program (kvprint.exe, kvcheck.exe): the same but
the DLL-only points (imports, export, NO_SEH, TLS).

Usage: check_image.py --version X.Y.Z [--self-test] IMAGE...
--self-test also breaks each property in turn in a copy of each image and fails unless the check
then reports exactly that property, so that a check that could no longer fail is noticed.

Needs pefile (Debian's python3-pefile, for /usr/bin/python3).
"""
import argparse
import os
import re
import struct
import sys

import pefile

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DLL_NO_SEH = 0x0400
FILE_RELOCS_STRIPPED = 0x0001
SCN_MEM_SHARED = 0x10000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

# Everything the module calls lives in these; a C or C++ runtime must not appear.
DLL_IMPORTS = {"ADVAPI32.DLL", "KERNEL32.DLL", "WINSPOOL.DRV", "WSOCK32.DLL"}
DLL_EXPORTS = [(1, "KVInitializePrintMonitor")]


RT_MESSAGETABLE = 11
EVENTS_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include",
                             "kvport_events.h")


def EventKinds():
    """The event kinds the contract declares: each must have a message."""
    with open(EVENTS_HEADER) as header:
        return sorted(int(n) for n in re.findall(r"constexpr int KV_EVENT_\w+ = (\d+);",
                                                 header.read()))


def MessageTableRva(pe):
    """The RVA and size of the image's message table resource, or None."""
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if kind.id != RT_MESSAGETABLE:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                return language.data.struct.OffsetToData, language.data.struct.Size
    return None


def MessageIds(pe):
    """The message IDs the table's blocks cover."""
    found = MessageTableRva(pe)
    if found is None:
        return set()
    rva, size = found
    data = pe.get_data(rva, size)
    ids = set()
    (blocks,) = struct.unpack_from("<I", data, 0)
    for i in range(blocks):
        low, high, _ = struct.unpack_from("<III", data, 4 + 12 * i)
        ids.update(range(low, high + 1))
    return ids


def Directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def VersionStrings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def Check(pe, fileName, version):
    """Returns (property, what is wrong) for every property the image lacks."""
    failures = []
    isDll = pe.is_dll()
    machine = pe.FILE_HEADER.Machine
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics

    def Need(name, ok, what):
        if not ok:
            failures.append((name, what))

    Need("machine", machine in (MACHINE_I386, MACHINE_AMD64), "machine 0x%x" % machine)
    Need("aslr", characteristics & DLL_DYNAMIC_BASE, "no DYNAMIC_BASE (ASLR)")
    Need("dep", characteristics & DLL_NX_COMPAT, "no NX_COMPAT (DEP)")
    if machine == MACHINE_I386 and isDll:
        Need("no-seh", characteristics & DLL_NO_SEH, "neither NO_SEH nor a SafeSEH table")
    if machine == MACHINE_AMD64:
        Need("high-entropy", characteristics & DLL_HIGH_ENTROPY_VA, "no HIGH_ENTROPY_VA")
    Need("relocations",
         not pe.FILE_HEADER.Characteristics & FILE_RELOCS_STRIPPED
         and Directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC").Size > 0,
         "relocations stripped: ASLR cannot move the image")
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        flags = section.Characteristics
        Need("w+x", not (flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE),
             "section %s is writable and executable" % name)
        Need("shared", not (flags & SCN_MEM_WRITE and flags & SCN_MEM_SHARED),
             "section %s is shared and writable" % name)
    Need("checksum", pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
         "header checksum 0x%x, the image's is 0x%x" % (pe.OPTIONAL_HEADER.CheckSum,
                                                         pe.generate_checksum()))
    Need("time-stamp", pe.FILE_HEADER.TimeDateStamp == 0,
         "PE header time stamp %d: the build is not reproducible" % pe.FILE_HEADER.TimeDateStamp)

    if isDll:
        imports = {entry.dll.decode().upper() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
        Need("imports", imports <= DLL_IMPORTS,
             "imports from %s, beyond the system DLLs it needs" % sorted(imports - DLL_IMPORTS))
        Need("tls", Directory(pe, "IMAGE_DIRECTORY_ENTRY_TLS").Size == 0,
             "a TLS directory: C runtime code that runs before the entry point")
        export = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        exports = [(s.ordinal, s.name.decode() if s.name else None) for s in export.symbols] \
            if export else []
        Need("export", exports == DLL_EXPORTS, "exports %s, not %s" % (exports, DLL_EXPORTS))
        Need("time-stamp", export is None or export.struct.TimeDateStamp == 0,
             "export directory time stamp %d" % (export.struct.TimeDateStamp if export else 0))
        missing = sorted(set(EventKinds()) - MessageIds(pe))
        Need("messages", not missing, "no event-log message for the kinds %s" % missing)

    strings = VersionStrings(pe)
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    # The numeric file version is MAJOR.MINOR.PATCH.0.
    parts = [int(n) for n in version.split(".")] + [0]
    numbers = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    Need("version",
         strings.get("FileVersion") == version and strings.get("ProductVersion") == version
         and strings.get("OriginalFilename") == fileName and strings.get("ProductName")
         and fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) == numbers,
         "version resource %s does not name %s %s" % (strings or "missing", fileName, version))
    return failures


def Reparse(pe):
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    return pefile.PE(data=bytes(pe.write()))


def FirstSection(pe, flags):
    return next(s for s in pe.sections if s.Characteristics & flags)


def ClearFlag(flag):
    def Mutate(pe):
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~flag
    return Mutate


def StripRelocations(pe):
    pe.FILE_HEADER.Characteristics |= FILE_RELOCS_STRIPPED


def WritableCode(pe):
    FirstSection(pe, SCN_MEM_EXECUTE).Characteristics |= SCN_MEM_WRITE


def SharedData(pe):
    FirstSection(pe, SCN_MEM_WRITE).Characteristics |= SCN_MEM_SHARED


def ImportRuntime(pe):
    # Renames the first imported DLL in place to the C runtime's.
    entry = pe.DIRECTORY_ENTRY_IMPORT[0]
    pe.set_bytes_at_rva(entry.struct.Name, b"msvcrt.dll\0")


def ShiftMessages(pe):
    # Moves the message table's first block of IDs out of the kinds' range.
    rva, _ = MessageTableRva(pe)
    low, high = pe.get_dword_at_rva(rva + 4), pe.get_dword_at_rva(rva + 8)
    pe.set_dword_at_rva(rva + 4, low + 10000)
    pe.set_dword_at_rva(rva + 8, high + 10000)


def StampTime(pe):
    pe.FILE_HEADER.TimeDateStamp = 0x5F5E1000


def SelfTest(path, version):
    """Each row: what is broken, the property the check must name, and how to break it."""
    name = os.path.basename(path)
    original = pefile.PE(path)
    isDll = original.is_dll()
    amd64 = original.FILE_HEADER.Machine == MACHINE_AMD64
    cases = [
        ("ASLR cleared", "aslr", ClearFlag(DLL_DYNAMIC_BASE)),
        ("DEP cleared", "dep", ClearFlag(DLL_NX_COMPAT)),
        ("relocations stripped", "relocations", StripRelocations),
        ("code section made writable", "w+x", WritableCode),
        ("data section made shared", "shared", SharedData),
        ("a time stamp in the header", "time-stamp", StampTime),
    ]
    if amd64:
        cases.append(("high-entropy ASLR cleared", "high-entropy", ClearFlag(DLL_HIGH_ENTROPY_VA)))
    elif isDll:
        cases.append(("NO_SEH cleared", "no-seh", ClearFlag(DLL_NO_SEH)))
    if isDll:
        cases.append(("an import of msvcrt.dll", "imports", ImportRuntime))
        cases.append(("messages missing from the table", "messages", ShiftMessages))
    failed = 0
    for what, expected, mutate in cases:
        pe = pefile.PE(path)
        mutate(pe)
        found = sorted({prop for prop, _ in Check(Reparse(pe), name, version)})
        ok = found == [expected]
        failed += not ok
        print("%s %s, %s: the check reports %s" % ("ok  " if ok else "FAIL", name, what,
                                                   found or "nothing"))
    found = sorted({prop for prop, _ in Check(original, name, "0.0.1")})
    ok = found == ["version"]
    failed += not ok
    print("%s %s, another version expected: the check reports %s" % ("ok  " if ok else "FAIL",
                                                                     name, found or "nothing"))
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="the version the images must carry")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    failed = 0
    for path in args.images:
        name = os.path.basename(path)
        failures = Check(pefile.PE(path), name, args.version)
        for prop, what in failures:
            print("FAIL %s: %s (%s)" % (path, what, prop))
        if not failures:
            print("ok   %s: hardened, reproducible, version %s" % (path, args.version))
        failed += bool(failures)
        if args.self_test and not failures:
            failed += SelfTest(path, args.version)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
