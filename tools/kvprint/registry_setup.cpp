// The monitor's and the port's registry keys.
#include "tools/kvprint/registry_setup.h"

#include "tools/kvprint/messages.h"

namespace {

std::string PortKeyPath(const std::string& portName) {
    return std::string(KV_PORTS_KEY_PATH) + "\\" + portName;
}

LONG CreateKey(const std::string& path, HKEY* key, bool* created) {
    DWORD disposition = 0;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, NULL, key, &disposition);
    *created = result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return result;
}

LONG SaveValue(HKEY key, const char* name, SavedValue* saved) {
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, NULL, &saved->type, NULL, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        saved->existed = false;
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    saved->data.resize(size);
    result = RegQueryValueExA(key, name, NULL, &saved->type,
                              saved->data.empty() ? NULL : saved->data.data(), &size);
    if (result == ERROR_SUCCESS) {
        saved->existed = true;
        saved->data.resize(size);
    }
    return result;
}

LONG RestoreValue(HKEY key, const char* name, const SavedValue& saved) {
    if (!saved.existed) {
        LONG result = RegDeleteValueA(key, name);
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    return RegSetValueExA(key, name, 0, saved.type, saved.data.empty() ? NULL : saved.data.data(),
                          (DWORD)saved.data.size());
}

LONG SetString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
}

bool HasStringValue(HKEY key, const char* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return RegQueryValueExA(key, name, NULL, &type, NULL, &size) == ERROR_SUCCESS && type == REG_SZ;
}

// "(Win32 error 5, ERROR_ACCESS_DENIED: access denied)"
std::string ErrorInWords(LONG result) {
    std::string text = "(" + Win32ErrorText((DWORD)result);
    const char* meaning = Win32ErrorMeaning((DWORD)result);
    return text + (meaning[0] != 0 ? std::string(": ") + meaning : std::string()) + ")";
}

std::string KeyFailure(const char* what, const std::string& path, LONG result) {
    std::string text =
        std::string("cannot ") + what + " registry key HKLM\\" + path + " " + ErrorInWords(result);
    if (result == ERROR_ACCESS_DENIED) {
        text += "; setting up a port needs administrator rights";
    } else if (result == ERROR_MORE_DATA) {
        // Wine's 8-bit registry calls take paths of at most 260 characters.
        text += ": the key's path of " + std::to_string(path.size()) +
                " characters is longer than this system's registry calls take; use a shorter "
                "port name";
    }
    return text;
}

std::string ValueFailure(const char* what, const char* name, const std::string& path, LONG result) {
    return std::string("cannot ") + what + " value " + name + " of HKLM\\" + path + " " +
           ErrorInWords(result);
}

// The monitor's key with its Driver value: what the module checks for before it hands out its
// functions.
BOOL SetUpMonitorKey(const PortKeySettings& settings, RegistrySetup* setup, std::string* failure) {
    HKEY key = NULL;
    LONG result = CreateKey(KVPRINT_MONITOR_KEY_PATH, &key, &setup->monitorKeyCreated);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("create", KVPRINT_MONITOR_KEY_PATH, result);
        return FALSE;
    }
    // An installed monitor keeps its own Driver value.
    if (!HasStringValue(key, "Driver")) {
        result = SetString(key, "Driver", settings.driver);
        if (result != ERROR_SUCCESS) {
            RegCloseKey(key);
            *failure = ValueFailure("set", "Driver", KVPRINT_MONITOR_KEY_PATH, result);
            return FALSE;
        }
        setup->driverValueSet = true;
    }
    RegCloseKey(key);
    return TRUE;
}

BOOL SetUpPortValues(HKEY key, const PortKeySettings& settings, RegistrySetup* setup,
                     const std::string& path, std::string* failure) {
    LONG result = ERROR_SUCCESS;
    if (!setup->portKeyCreated) {
        result = SaveValue(key, "HostName", &setup->oldHostName);
        if (result == ERROR_SUCCESS && settings.setTimeout) {
            result = SaveValue(key, "Timeout", &setup->oldTimeout);
        }
        if (result != ERROR_SUCCESS) {
            *failure = ValueFailure("read", "HostName or Timeout", path, result);
            return FALSE;
        }
    }
    result = SetString(key, "HostName", settings.hostName);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("set", "HostName", path, result);
        return FALSE;
    }
    setup->hostNameWritten = true;
    if (settings.setTimeout) {
        DWORD timeout = settings.timeoutMs;
        result =
            RegSetValueExA(key, "Timeout", 0, REG_DWORD, (const BYTE*)&timeout, sizeof(timeout));
        if (result != ERROR_SUCCESS) {
            *failure = ValueFailure("set", "Timeout", path, result);
            return FALSE;
        }
        setup->timeoutWritten = true;
    }
    return TRUE;
}

BOOL SetUpPortKey(const PortKeySettings& settings, RegistrySetup* setup, std::string* failure) {
    HKEY ports = NULL;
    LONG result = CreateKey(KV_PORTS_KEY_PATH, &ports, &setup->portsKeyCreated);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("create", KV_PORTS_KEY_PATH, result);
        return FALSE;
    }
    RegCloseKey(ports);

    std::string path = PortKeyPath(settings.portName);
    HKEY key = NULL;
    // On a live server an existing port belongs to a print queue, which would print to the
    // new HostName for as long as kvprint runs.
    if (!settings.reuseExisting &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        *failure = "port " + settings.portName + " exists already (HKLM\\" + path +
                   "); kvprint does not point an existing port elsewhere unless asked: give "
                   "--reuse-port to use it with " +
                   settings.hostName +
                   " for this run, another --port-name, or no --host to "
                   "print through it as it stands";
        return FALSE;
    }
    result = CreateKey(path, &key, &setup->portKeyCreated);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("create", path, result);
        return FALSE;
    }
    BOOL ok = SetUpPortValues(key, settings, setup, path, failure);
    RegCloseKey(key);
    return ok;
}

LONG DeleteKey(const std::string& path) {
    LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Puts back the port's values, or deletes its key when kvprint made it.
LONG UndoPortKey(RegistrySetup* setup, std::string* failure) {
    std::string path = PortKeyPath(setup->portName);
    if (setup->portKeyCreated) {
        LONG result = DeleteKey(path);
        if (result != ERROR_SUCCESS) {
            *failure = KeyFailure("delete", path, result);
        }
        return result;
    }
    if (!setup->hostNameWritten && !setup->timeoutWritten) {
        return ERROR_SUCCESS;
    }
    HKEY key = NULL;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key);
    if (result != ERROR_SUCCESS) {
        *failure = KeyFailure("open", path, result);
        return result;
    }
    if (setup->hostNameWritten) {
        result = RestoreValue(key, "HostName", setup->oldHostName);
    }
    if (result == ERROR_SUCCESS && setup->timeoutWritten) {
        result = RestoreValue(key, "Timeout", setup->oldTimeout);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *failure = ValueFailure("restore", "HostName or Timeout", path, result);
    }
    return result;
}

LONG UndoMonitorKey(RegistrySetup* setup, std::string* failure) {
    LONG result = ERROR_SUCCESS;
    if (setup->monitorKeyCreated) {
        // Fails, and so keeps the key, when someone else has put ports or values below it.
        result = DeleteKey(KVPRINT_MONITOR_KEY_PATH);
        if (result != ERROR_SUCCESS) {
            *failure = KeyFailure("delete", KVPRINT_MONITOR_KEY_PATH, result);
        }
        return result;
    }
    if (setup->driverValueSet) {
        HKEY key = NULL;
        result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KVPRINT_MONITOR_KEY_PATH, 0, KEY_WRITE, &key);
        if (result == ERROR_SUCCESS) {
            result = RegDeleteValueA(key, "Driver");
            RegCloseKey(key);
        }
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            *failure = ValueFailure("delete", "Driver", KVPRINT_MONITOR_KEY_PATH, result);
            return result;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

BOOL SetUpPortKeys(const PortKeySettings& settings, RegistrySetup* setup, std::string* failure) {
    setup->portName = settings.portName;
    if (SetUpMonitorKey(settings, setup, failure) && SetUpPortKey(settings, setup, failure)) {
        return TRUE;
    }
    std::string ignored;
    UndoPortKeys(setup, &ignored);
    return FALSE;
}

BOOL UndoPortKeys(RegistrySetup* setup, std::string* failure) {
    // Innermost first: a key with subkeys cannot be deleted.
    LONG result = UndoPortKey(setup, failure);
    if (setup->portsKeyCreated && result == ERROR_SUCCESS) {
        result = DeleteKey(KV_PORTS_KEY_PATH);
        if (result != ERROR_SUCCESS) {
            *failure = KeyFailure("delete", KV_PORTS_KEY_PATH, result);
        }
    }
    if (result == ERROR_SUCCESS) {
        result = UndoMonitorKey(setup, failure);
    }
    *setup = RegistrySetup();
    return result == ERROR_SUCCESS;
}

PortKeyState ReadPortHostName(const std::string& portName, PortHostName* hostName, DWORD* error) {
    HKEY key = NULL;
    LONG result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKeyPath(portName).c_str(), 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
        *error = (DWORD)result;
        return result == ERROR_FILE_NOT_FOUND ? PORT_KEY_MISSING : PORT_KEY_UNREADABLE;
    }
    SavedValue value;
    result = SaveValue(key, "HostName", &value);
    RegCloseKey(key);
    *hostName = PortHostName();
    if (result != ERROR_SUCCESS || !value.existed) {
        return PORT_KEY_FOUND;
    }
    hostName->type = value.type;
    // The module takes the value's bytes as a name whatever the type, so keep them for the
    // messages; only the string types are right.
    bool isString =
        value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
    hostName->state = isString ? HOST_NAME_STRING : HOST_NAME_WRONG_TYPE;
    for (BYTE c : value.data) {
        if (c == 0) {
            break;
        }
        hostName->text.push_back((char)c);
    }
    return PORT_KEY_FOUND;
}

std::string RegistryTypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    }
    return "type " + std::to_string(type);
}

std::string PortKeyDisplayName(const std::string& portName) {
    return "HKLM\\" + PortKeyPath(portName);
}

std::string MonitorKeyDisplayName() {
    return "HKLM\\" KVPRINT_MONITOR_KEY_PATH;
}
