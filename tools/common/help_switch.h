// "/?", the Windows way of asking a console program for its help, beside "-h" and "--help".
// Header only: each tool compiles it in.
#pragma once

#include <string>

inline bool IsWindowsHelpSwitch(const std::string& argument) {
    return argument == "/?";
}
