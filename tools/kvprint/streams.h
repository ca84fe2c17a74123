// The document's bytes in (a file or standard input) and the printer's replies out (a file or
// standard output), both through Win32 handles so that nothing is translated on the way.
#pragma once

#include <string>

#include "module/kvport.h"

struct InputSource {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isStandardInput = false;
    bool sizeKnown = false; // only for regular files
    unsigned long long size = 0;
    std::string name; // for messages
};

// FALSE with the Win32 error in *error when the input cannot be opened.
BOOL OpenInput(const std::string& path, InputSource* input, DWORD* error);

// Fills buffer as far as the input goes; *got < size only at the end of the input.
BOOL ReadInputBlock(InputSource* input, BYTE* buffer, DWORD size, DWORD* got, DWORD* error);

void CloseInput(InputSource* input);

struct BackChannel {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isStandardOutput = false;
    std::string name;
};

BOOL OpenBackChannel(const std::string& path, BackChannel* channel, DWORD* error);
BOOL WriteBackChannel(BackChannel* channel, const BYTE* data, DWORD count, DWORD* error);
void CloseBackChannel(BackChannel* channel);
