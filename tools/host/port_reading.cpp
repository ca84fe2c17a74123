#include "tools/host/port_reading.h"

#include "port/port_context.h"
#include "tools/host/escaped.h"
#include "tools/host/socket_errors.h"

#include <algorithm>

namespace {

std::string AddressText(in_addr address) {
    const BYTE* a = (const BYTE*)&address.s_addr;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// Timeout or Trace: the module takes a REG_DWORD of exactly 4 bytes and nothing else.
std::string DwordSetting(HKEY key, const char* value, bool isTrace) {
    DWORD number = 0;
    if (ReadRegistryDword(key, value, &number)) {
        std::string text = std::string(value) + " " + std::to_string(number);
        return isTrace ? text + (number != 0 ? " (on)" : " (off)") : text;
    }
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryValue(key, value, &type, &data) == ERROR_FILE_NOT_FOUND) {
        return std::string(value) + " absent" + (isTrace ? " (off)" : "");
    }
    return std::string(value) + " not taken (" + RegistryTypeName(type) + " of " +
           std::to_string(data.size()) + " bytes; only a 4-byte REG_DWORD counts" +
           (isTrace ? "; off)" : ")");
}

// What the module's connection does with the name it read: the empty name names no printer; a
// dotted form goes where it reads or nowhere; any other text is looked up, and only a whole IPv4
// address counts.
void DecideUse(PortReading* port) {
    const std::string& name = port->hostName;
    if (name.empty()) {
        port->useText = !port->hostNameFound ? "no printer: the value is missing"
                        : port->storedSize > HOST_NAME_SIZE
                            ? "no printer: longer than " + std::to_string(HOST_NAME_SIZE - 1) +
                                  " characters (" + std::to_string(port->storedSize) +
                                  " bytes with its end), the module reads it as empty"
                            : "no printer: empty";
        return;
    }
    u_long dotted = inet_addr(name.c_str());
    if (dotted != INADDR_NONE) {
        in_addr readAs;
        readAs.s_addr = dotted;
        if (!IsPlainDottedAddress(name.c_str(), dotted)) {
            port->useText = "refused: it would go to " + AddressText(readAs) +
                            " (a part with a leading zero reads as octal, 0x as hex, fewer parts "
                            "fill up); write the address as four plain decimal numbers";
            return;
        }
        port->use = HOST_NAME_ADDRESS;
        port->address = readAs;
        port->useText = "the address " + AddressText(readAs);
        return;
    }
    // Sockets started for the look-up alone: the starts are counted, so a host's own one stands.
    WSADATA sockets;
    bool started = WSAStartup(MAKEWORD(1, 1), &sockets) == 0;
    hostent* host = gethostbyname(name.c_str());
    int error = WSAGetLastError();
    if (host == NULL || host->h_addr_list == NULL || host->h_addr_list[0] == NULL) {
        port->useText = "a name that gives no IPv4 address";
        if (error >= WSAHOST_NOT_FOUND && error <= WSANO_DATA) {
            port->useText += " (" + SocketErrorText(error) + ")";
        }
    } else if (host->h_length != (int)sizeof(in_addr)) {
        port->useText = "a name whose first address is no IPv4 address";
    } else {
        memcpy(&port->address, host->h_addr_list[0], sizeof(in_addr));
        port->use = HOST_NAME_RESOLVED;
        port->useText = "a name, resolves to " + AddressText(port->address);
    }
    if (started) {
        WSACleanup();
    }
}

} // namespace

LONG QueryValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, NULL, type, NULL, &size);
    if (result == ERROR_SUCCESS) {
        data->resize(size);
        result =
            RegQueryValueExA(key, name, NULL, type, data->empty() ? NULL : data->data(), &size);
        data->resize(size);
    }
    return result;
}

std::string RegistryTypeName(DWORD type) {
    const char* names[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                           "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                           "REG_LINK",   "REG_MULTI_SZ"};
    if (type < sizeof(names) / sizeof(names[0])) {
        return names[type];
    }
    return type == REG_QWORD ? "REG_QWORD" : "type " + std::to_string(type);
}

std::string HostNameText(const PortReading& port) {
    if (!port.hostNameFound) {
        return "HostName missing: " + port.useText;
    }
    std::string type =
        port.storedType == REG_SZ ? "" : " (" + RegistryTypeName(port.storedType) + ")";
    return "HostName" + type + " \"" + Escaped(port.stored, true) + "\": " + port.useText;
}

PortReading ReadPortAsModule(const std::string& name) {
    PortReading port;
    port.name = name;
    char path[PORT_KEY_PATH_SIZE];
    if (!BuildPortKeyPath(path, name.c_str())) { // the module's own key path
        port.notOpened = "the module opens no port of this name (longer than " +
                         std::to_string(MAX_PORT_NAME_LENGTH) + " characters)";
        return port;
    }
    HKEY key = NULL;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        port.notOpened = "the module cannot open its key (error " + std::to_string(opened) + ")";
        return port;
    }
    port.opened = true;
    std::vector<BYTE> data;
    port.hostNameFound = QueryValue(key, "HostName", &port.storedType, &data) == ERROR_SUCCESS;
    port.storedSize = (DWORD)data.size();
    port.stored.assign(data.begin(), std::find(data.begin(), data.end(), (BYTE)0));
    char hostName[HOST_NAME_SIZE + 1] = {};
    ReadHostNameValue(key, hostName); // the module's own reading
    port.hostName = hostName;
    port.timeout = DwordSetting(key, "Timeout", false);
    port.trace = DwordSetting(key, "Trace", true);
    RegCloseKey(key);
    DecideUse(&port);
    return port;
}
