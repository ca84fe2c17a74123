// The simulated registry: keys under HKEY_LOCAL_MACHINE with typed values, and a count of the
// keys that are open.
#include "sim/sim_state.h"

#include <cstring>

namespace sim {

// Lower makes the path case-blind. A key that exists already keeps its values, so creating it
// twice does no harm.
void CreateKey(const std::string& path) {
    S().keys[Lower(path)];
}

void SetValue(const std::string& path, const std::string& name, DWORD type, const void* data,
              DWORD size) {
    // Creates the key if it is missing. The data is copied by length, so zero bytes inside it are
    // kept.
    S().keys[Lower(path)].values[name] = RegValue{type, std::string((const char*)data, size)};
}

void SetString(const std::string& path, const std::string& name, const std::string& text) {
    // The terminating zero counts as data: "abc" is stored, and later reported, as 4 bytes.
    SetValue(path, name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
}

void SetDword(const std::string& path, const std::string& name, DWORD value) {
    // Lowest byte first, whatever the host's byte order: 9100 (0x238C) is stored as 8C 23 00 00.
    BYTE bytes[4] = {(BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16), (BYTE)(value >> 24)};
    SetValue(path, name, REG_DWORD, bytes, 4);
}

int OpenKeys() {
    return (int)S().openKeys.size();
}

} // namespace sim

namespace win32 {

using sim::S;

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
    (void)ulOptions;
    sim::Log(std::string("RegOpenKeyExA ") + lpSubKey + " " + std::to_string(samDesired));
    if (hKey != HKEY_LOCAL_MACHINE) {
        return 6; // ERROR_INVALID_HANDLE
    }
    std::string path = sim::Lower(lpSubKey);
    // Looked up with count, since the index operator would create the very key being asked for.
    if (S().keys.count(path) == 0) {
        return (LONG)ERROR_FILE_NOT_FOUND;
    }
    // Each open gets a new number, so a key opened twice must be closed twice before OpenKeys
    // falls back.
    uintptr_t handle = S().nextKey++;
    S().openKeys[handle] = path;
    *phkResult = (HKEY)handle;
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    (void)lpReserved;
    uintptr_t handle = (uintptr_t)hKey;
    sim::Log(std::string("RegQueryValueExA ") + lpValueName + " " +
             std::to_string(lpcbData ? *lpcbData : 0));
    if (S().openKeys.count(handle) == 0) {
        return 6; // ERROR_INVALID_HANDLE
    }
    // Indexing adds nothing here: the handle was checked above, and RegOpenKeyExA gave it out for
    // an existing key.
    const sim::RegKey& key = S().keys[S().openKeys[handle]];
    auto found = key.values.find(lpValueName);
    if (found == key.values.end()) {
        return (LONG)ERROR_FILE_NOT_FOUND;
    }
    const sim::RegValue& value = found->second;
    DWORD size = (DWORD)value.data.size();
    if (lpType != NULL) {
        *lpType = value.type;
    }
    // A size query: the type and the size are reported and no data is copied.
    if (lpData == NULL) {
        if (lpcbData != NULL) {
            *lpcbData = size;
        }
        return ERROR_SUCCESS;
    }
    // With a 4-byte buffer and a 6-byte value, 4 bytes are copied and 6 is reported, so the caller
    // can retry with enough room.
    if (*lpcbData < size) {
        // The worst a system may do here: fill the buffer with the start of the data.
        std::memcpy(lpData, value.data.data(), *lpcbData);
        *lpcbData = size;
        return (LONG)ERROR_MORE_DATA;
    }
    std::memcpy(lpData, value.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    sim::Log("RegCloseKey");
    uintptr_t handle = (uintptr_t)hKey;
    // The handle is gone after the first close, so closing it again gives the invalid-handle
    // error.
    if (S().openKeys.erase(handle) == 0) {
        return 6; // ERROR_INVALID_HANDLE
    }
    return ERROR_SUCCESS;
}

} // namespace win32
