/*
 * Turns a Windows Sockets code into text, with the name FindErrorName gives or as a plain number.
 */
#include "tools/host/socket_errors.h"

#include "tools/host/error_names.h"

std::string SocketErrorText(int code) {
    const ErrorName* known = FindErrorName((unsigned long)code);
    return known != nullptr ? std::string(known->Name) + " " + std::to_string(code)
                            : "Windows Sockets code " + std::to_string(code);
}
