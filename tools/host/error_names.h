// The names and meanings of the Win32 and Windows Sockets error codes that hosts meet in practice:
// from the module, the loader, the registry, files, pipes and sockets. One table for every host,
// whose Windows Sockets part is the module's own list, so that hosts word a code as the trace does.
#pragma once

#include "include/socket_codes.h"

#include <string>

// The entry for code, or null for a code the table does not name.
const ErrorName* FindErrorName(unsigned long code);

// "21 ERROR_NOT_READY", "0 (none)", "12345" for a code without a name: a Win32 code.
std::string ErrorCodeLabel(unsigned long code);

// A Windows Sockets code, as every host words one: "WSAECONNREFUSED 10061", or "Windows Sockets
// code N" for a code not named here.
std::string SocketErrorText(int code);
