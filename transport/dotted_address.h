// Which dotted HostName the connection takes as an address.
#pragma once

#include "platform/platform.h"

// Whether a dotted HostName goes where it reads. inet_addr reads more than four decimal parts: a
// part with a leading zero is octal (127.0.0.040 is 127.0.0.32), a part may be hex (0x7f), and
// fewer than four parts fill the last one out (127.1 is 127.0.0.1). A printer's address written
// in any of those forms would send the job to another machine than the one the administrator
// wrote, so it names no printer.
// TRUE when text is exactly four parts separated by single dots, each one or more decimal digits
// ('0' to '9', nothing else: no sign, space, or trailing dot) of value 0 to 255, and those four
// values, in order, are the bytes of address (network byte order, as inet_addr gives it). Leading
// zeros are fine where inet_addr read the part to its decimal value: 10.1.2.003 is 10.1.2.3
// either way. For any other text, FALSE. The module applies it to every HostName that inet_addr
// takes for an address (not INADDR_NONE); a name that inet_addr does not take is looked up.
inline BOOL IsPlainDottedAddress(const char* text, DWORD address) {
    const BYTE* expected = (const BYTE*)&address;
    const char* c = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*c != '.') {
                return FALSE;
            }
            c++;
        }
        if (*c < '0' || *c > '9') {
            return FALSE;
        }
        unsigned value = 0;
        while (*c >= '0' && *c <= '9') {
            value = value * 10 + (unsigned)(*c - '0');
            if (value > 255) {
                return FALSE;
            }
            c++;
        }
        if (value != expected[part]) {
            return FALSE;
        }
    }
    return *c == 0;
}
