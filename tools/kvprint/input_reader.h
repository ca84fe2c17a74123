// Reads the document ahead of the writes, on a thread of its own, so that the next block is read
// while the module sends the one before. The blocks are exactly those ReadInputBlock gives, in
// order: full ones, then a short or empty one at the end of the input.
#pragma once

#include "tools/kvprint/streams.h"

struct InputReader;

struct InputBlock {
    const BYTE* data = nullptr;
    DWORD size = 0;
    bool failed = false; // the read failed, with error; size holds what came before
    DWORD error = 0;
};

// FALSE when there is no memory for the buffers or no thread.
bool StartInputReader(InputSource* input, DWORD blockSize, InputReader** reader);

// Waits for the next block; FALSE when Ctrl+C came first.
bool NextInputBlock(InputReader* reader, InputBlock* block);
// The block from NextInputBlock has been written; its buffer may be filled again.
void ReleaseInputBlock(InputReader* reader);

// Ends the reading. A reader blocked on a pipe that never delivers is left to the process's end.
void StopInputReader(InputReader* reader);
