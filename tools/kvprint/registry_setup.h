// The monitor's and the port's registry keys: set up for a run with --host and put back as they
// were afterwards, and read when the port's existing key is used.
#pragma once

#include <string>
#include <vector>

#include "module/kvport.h"

#define KVPRINT_MONITOR_KEY_PATH                                                                   \
    "System\\CurrentControlSet\\Control\\Print\\Monitors\\" KV_MONITOR_NAME

// A value as it was before kvprint wrote over it.
struct SavedValue {
    bool existed = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// What kvprint changed, so that exactly that is undone.
struct RegistrySetup {
    std::string portName;
    bool monitorKeyCreated = false;
    bool driverValueSet = false;
    bool portsKeyCreated = false;
    bool portKeyCreated = false;
    bool hostNameWritten = false;
    bool timeoutWritten = false;
    SavedValue oldHostName; // only when the port's key already existed
    SavedValue oldTimeout;
};

struct PortKeySettings {
    std::string portName;
    std::string hostName;
    bool setTimeout = false;
    DWORD timeoutMs = 0;
    std::string driver;         // the module's file name, for the monitor's Driver value
    bool reuseExisting = false; // FALSE: a port whose key exists already is refused
};

// On failure *failure says what could not be done, and whatever was already changed is undone.
BOOL SetUpPortKeys(const PortKeySettings& settings, RegistrySetup* setup, std::string* failure);

// Deletes the keys kvprint created and restores the values it overwrote.
BOOL UndoPortKeys(RegistrySetup* setup, std::string* failure);

enum PortKeyState { PORT_KEY_FOUND, PORT_KEY_MISSING, PORT_KEY_UNREADABLE };

// How the port's HostName value is stored: only a string names a printer.
enum HostNameState { HOST_NAME_MISSING, HOST_NAME_STRING, HOST_NAME_WRONG_TYPE };

struct PortHostName {
    HostNameState state = HOST_NAME_MISSING;
    DWORD type = REG_NONE;
    std::string text; // the bytes up to the first zero, whatever the length and type
};

PortKeyState ReadPortHostName(const std::string& portName, PortHostName* hostName, DWORD* error);

// "REG_DWORD" and the like.
std::string RegistryTypeName(DWORD type);

// Full key names as a person would type them into a registry editor.
std::string PortKeyDisplayName(const std::string& portName);
std::string MonitorKeyDisplayName();
