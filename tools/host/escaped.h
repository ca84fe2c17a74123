// Bytes from outside (a registry value, a key's or a file's name) for a line, as the module's
// trace shows them: printable ASCII as it stands and anything else as \xHH, so that no byte can
// end or forge a line or drive a terminal.
#pragma once

#include <string>

#include "include/kvport.h"

// With quoted, also a backslash before a backslash or a quote, as the trace shows a name or a
// value between quotes.
std::string Escaped(const std::string& bytes, bool quoted = false);

// Bytes from a printer for a console, where a person reads them: as Escaped, and a backslash as
// \\, so that the text "\x1B" that a printer sends and the byte 0x1B look different; a line break
// after each \x0A. A file or a pipe gets the bytes as they are instead.
std::string ShownOnConsole(const BYTE* data, size_t count);
