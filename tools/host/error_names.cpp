#include "tools/host/error_names.h"

namespace {

const ErrorName ERROR_NAMES[] = {
    {2, "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {3, "ERROR_PATH_NOT_FOUND", "the folder does not exist"},
    {5, "ERROR_ACCESS_DENIED", "access denied"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {14, "ERROR_OUTOFMEMORY", "not enough memory"},
    {21, "ERROR_NOT_READY", "the device is not ready"},
    {23, "ERROR_CRC", "data error"},
    {29, "ERROR_WRITE_FAULT", "the device cannot be written"},
    {30, "ERROR_READ_FAULT", "the device cannot be read"},
    {32, "ERROR_SHARING_VIOLATION", "the file is in use by another process"},
    {87, "ERROR_INVALID_PARAMETER", "invalid parameter"},
    {109, "ERROR_BROKEN_PIPE", "the pipe has been ended"},
    {112, "ERROR_DISK_FULL", "the disk is full"},
    {123, "ERROR_INVALID_NAME", "the name is not valid"},
    {126, "ERROR_MOD_NOT_FOUND", "the module or a DLL it needs was not found"},
    {127, "ERROR_PROC_NOT_FOUND", "the module lacks the export"},
    {170, "ERROR_BUSY", "the resource is in use"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a DLL for this system"},
    {232, "ERROR_NO_DATA", "the pipe is being closed"},
    {233, "ERROR_PIPE_NOT_CONNECTED", "no process is on the other end of the pipe"},
    {234, "ERROR_MORE_DATA", "more data than the buffer holds"},
    {1011, "ERROR_CANTOPEN", "the registry key cannot be opened"},
    {1018, "ERROR_KEY_DELETED", "the registry key was deleted"},
};

} // namespace

// The Win32 codes first; the Windows Sockets codes (10000 and above) are the module's own list.
const ErrorName* FindErrorName(unsigned long code) {
    for (const ErrorName& entry : ERROR_NAMES) {
        if ((unsigned long)entry.Code == code) {
            return &entry;
        }
    }
    for (const ErrorName& entry : SOCKET_CODES) {
        if ((unsigned long)entry.Code == code) {
            return &entry;
        }
    }
    return nullptr;
}

std::string ErrorCodeLabel(unsigned long code) {
    if (code == 0) {
        return "0 (none)";
    }
    const ErrorName* entry = FindErrorName(code);
    return std::to_string(code) + (entry != nullptr ? std::string(" ") + entry->Name : "");
}

std::string SocketErrorText(int code) {
    const ErrorName* known = FindErrorName((unsigned long)code);
    return known != nullptr ? std::string(known->Name) + " " + std::to_string(code)
                            : "Windows Sockets code " + std::to_string(code);
}
