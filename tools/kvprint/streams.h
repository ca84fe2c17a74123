// The document's bytes in (a file or standard input) and the printer's replies out (a file or
// standard output), both through Win32 handles so that nothing is translated on the way. The
// document is read ahead on a thread of its own, so that the next block is read while the module
// sends the one before.
#pragma once

#include <string>

#include "include/kvport.h"

struct Stream {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isStandard = false;
    bool sizeKnown = false; // only for a regular file that is read
    // A console to write to: what the printer sends is no text for the terminal, so every byte
    // that is not printable ASCII goes out as the trace shows it (\xHH; a line break after \x0A),
    // and a backslash as \\, so that a printer's text cannot pass for an escaped byte.
    bool console = false;
    unsigned long long size = 0;
    std::string name; // for messages
};

// "-" is standard input, or standard output for writing; a file to write is created anew. A file
// or a pipe gets the bytes as they are.
// FALSE with the Win32 error in *error.
BOOL OpenStream(const std::string& path, bool forWriting, Stream* stream, DWORD* error);
BOOL WriteStream(Stream* stream, const BYTE* data, DWORD count, DWORD* error);

struct InputReader;

// The blocks are full ones, then a short or empty one at the end of the input.
struct InputBlock {
    BYTE* data = nullptr;
    DWORD size = 0;
    bool failed = false; // the read failed, with error; size holds what came before
    DWORD error = 0;
};

// False when there is no memory for the buffers or no thread.
bool StartInputReader(Stream* input, DWORD blockSize, InputReader** reader);
// Waits for the next block; null when Ctrl+C came first.
const InputBlock* NextInputBlock(InputReader* reader);
// The block from NextInputBlock has been written; its buffer may be filled again.
void ReleaseInputBlock(InputReader* reader);
// Ends the reading. A reader blocked on a pipe that never delivers is left to the process's end.
void StopInputReader(InputReader* reader);
