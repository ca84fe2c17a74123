#include "tools/host/port_reading.h"

#include "include/kvport_events.h"
#include "tools/host/error_names.h"
#include "tools/host/escaped.h"

#include <algorithm>

namespace {

StoredValue ReadValue(HKEY key, const char* name) {
    StoredValue value;
    value.present = QueryValue(key, name, &value.type, &value.data) == ERROR_SUCCESS;
    return value;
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

LONG WriteStoredValue(HKEY key, const char* name, const StoredValue& value) {
    if (!value.present) {
        LONG result = RegDeleteValueA(key, name);
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    return RegSetValueExA(key, name, 0, value.type, value.data.empty() ? NULL : value.data.data(),
                          (DWORD)value.data.size());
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

std::string StoredText(const StoredValue& value) {
    return std::string(value.data.begin(),
                       std::find(value.data.begin(), value.data.end(), (BYTE)0));
}

std::string StoredValueText(const char* name, const StoredValue& value, DWORD expected) {
    const std::vector<BYTE>& d = value.data;
    if (!value.present) {
        return std::string(name) + " absent";
    }
    if (expected == REG_DWORD && value.type == REG_DWORD && d.size() == 4) {
        DWORD number = (DWORD)d[0] | (DWORD)d[1] << 8 | (DWORD)d[2] << 16 | (DWORD)d[3] << 24;
        return std::string(name) + " " + std::to_string(number);
    }
    std::string type = value.type == expected ? "" : " (" + RegistryTypeName(value.type) + ")";
    if (expected == REG_DWORD && value.type == REG_DWORD) {
        type = " (REG_DWORD of " + std::to_string(d.size()) + " bytes)";
    }
    return std::string(name) + type + " \"" + Escaped(StoredText(value), true) + "\"";
}

PortReading ReadPortKey(const std::string& name) {
    PortReading port;
    port.name = name;
    // The key path the module builds, by the port-name rule of its public header.
    if (!IsOpenablePortName(name.c_str())) {
        port.notOpened = "the module opens no port of this name (longer than " +
                         std::to_string(MAX_PORT_NAME_LENGTH) + " characters)";
        return port;
    }
    port.path = std::string(KV_PORTS_KEY_PATH) + "\\" + name;
    HKEY key = NULL;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, port.path.c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        port.notOpened =
            "the module cannot open its key (error " + ErrorCodeLabel((unsigned long)opened) + ")";
        return port;
    }
    port.opened = true;
    port.hostName = ReadValue(key, "HostName");
    port.timeout = ReadValue(key, "Timeout");
    port.trace = ReadValue(key, "Trace");
    port.eventLog = ReadValue(key, KV_EVENT_LOG_VALUE);
    RegCloseKey(key);
    return port;
}
