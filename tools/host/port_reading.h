// A port key of the installed monitor read as the module reads it when the host opens the port:
// whether the module opens the key at all, the HostName it takes (the first 17 bytes of the value,
// whatever its type, ended at the first zero) and what it does with it, and the Timeout and Trace
// values it takes or leaves. kvcheck --ports shows it; kvprint says from it why a port names no
// printer.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

// What the module does with a port's HostName when a document's first write connects.
enum HostNameUse {
    HOST_NAME_ADDRESS,    // a dotted address, used as it stands
    HOST_NAME_RESOLVED,   // a name the system resolved to an IPv4 address
    HOST_NAME_NO_PRINTER, // refused: the module connects nowhere
};

struct PortReading {
    std::string name;
    bool opened = false;   // the module opens the key
    std::string notOpened; // why not, when it does not
    // HostName
    std::string stored; // the value's text as stored (to its first zero), for the line
    DWORD storedType = REG_NONE;
    DWORD storedSize = 0; // bytes the value holds
    bool hostNameFound = false;
    std::string hostName; // what the module reads
    HostNameUse use = HOST_NAME_NO_PRINTER;
    in_addr address = {}; // where it connects, for HOST_NAME_ADDRESS and HOST_NAME_RESOLVED
    std::string useText;  // what the module does with it, in words
    std::string timeout;  // the Timeout value as the module takes it, in words
    std::string trace;    // the same for Trace
};

// Reads the port key named name under the monitor's Ports key, and looks up a HostName that is no
// dotted address, as the module does when a document connects.
PortReading ReadPortAsModule(const std::string& name);

// 'HostName "127.0.0.010": refused: ...': the value (with its type unless REG_SZ), escaped, and
// what the module does with it.
std::string HostNameText(const PortReading& port);

// "REG_SZ", "REG_BINARY", ..., "type 12".
std::string RegistryTypeName(DWORD type);

// A value read whole: its type and bytes.
LONG QueryValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data);
