// Messages to the person at the console: failures, warnings, and the names of Win32 errors.
#pragma once

#include <string>

#include "module/kvport.h"

// "Win32 error 21, ERROR_NOT_READY"; just the number for codes kvprint has no name for.
std::string Win32ErrorText(DWORD code);

// What the code means in a few words ("the file does not exist"), or "" when kvprint does not know.
const char* Win32ErrorMeaning(DWORD code);

// "kvprint: " and the text, on standard error.
void Fail(const std::string& text);
void Note(const std::string& text);
void Warn(const std::string& text);
