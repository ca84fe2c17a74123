// Bytes from outside (a registry value, a key's or a file's name) for a line, as the module's
// trace shows them: printable ASCII as it stands and anything else as \xHH, so that no byte can
// end or forge a line or drive a terminal.
#pragma once

#include <string>

// With quoted, also a backslash before a backslash or a quote, as the trace shows a name or a
// value between quotes.
std::string Escaped(const std::string& bytes, bool quoted = false);
