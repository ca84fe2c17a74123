// A port key of the installed monitor as the registry holds it: whether a key of that name exists,
// and its HostName, Timeout, Trace and EventLog values as stored (type and bytes). What the module
// makes of them is the module's to say: a host asks it (its records, tools/host/module_record.h)
// and never applies a rule of its own. kvcheck --ports and kvprint show these values.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

// A value as stored.
struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct PortReading {
    std::string name;
    std::string path;      // under HKEY_LOCAL_MACHINE
    bool opened = false;   // the key exists and can be read
    std::string notOpened; // why not, when it cannot
    StoredValue hostName;
    StoredValue timeout;
    StoredValue trace;
    StoredValue eventLog;
};

// Reads the port key named name under the monitor's Ports key.
PortReading ReadPortKey(const std::string& name);

// A value for a line, escaped: 'Timeout 750' for a 4-byte REG_DWORD, 'HostName "a.b"' for a
// string, its type named where it is not the expected one: 'Trace (REG_SZ) "1"',
// 'HostName (REG_BINARY) "..."', 'EventLog absent'.
std::string StoredValueText(const char* name, const StoredValue& value, DWORD expected);
// The value's bytes to the first zero, as a string.
std::string StoredText(const StoredValue& value);

// "REG_SZ", "REG_BINARY", ..., "type 12".
std::string RegistryTypeName(DWORD type);

// A value read whole: its type and bytes.
LONG QueryValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data);
// Writes a stored value under name (absent: deletes it).
LONG WriteStoredValue(HKEY key, const char* name, const StoredValue& value);
