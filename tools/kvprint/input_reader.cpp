// The read-ahead thread and its ring of buffers.
#include "tools/kvprint/input_reader.h"

#include <cstdlib>

#include "tools/kvprint/interrupt.h"

namespace {

const unsigned MAX_SLOTS = 3;
// Larger blocks get two buffers only, which is enough to overlap.
const DWORD LARGE_BLOCK = 1024 * 1024;
// A file's read ends soon; a pipe's may never.
const DWORD FILE_READ_WAIT_MS = 10000;

struct Slot {
    BYTE* data = nullptr;
    DWORD got = 0;
    BOOL ok = TRUE;
    DWORD error = 0;
};

} // namespace

struct InputReader {
    InputSource* input = nullptr;
    DWORD blockSize = 0;
    Slot slots[MAX_SLOTS];
    unsigned count = 0;
    unsigned next = 0;    // the slot NextInputBlock hands out
    HANDLE filled = NULL; // counts slots ready to be written
    HANDLE empty = NULL;  // counts slots ready to be read into
    HANDLE thread = NULL;
    volatile LONG stop = 0;
};

namespace {

DWORD WINAPI ReadAhead(LPVOID parameter) {
    InputReader* reader = (InputReader*)parameter;
    unsigned index = 0;
    for (;;) {
        WaitForSingleObject(reader->empty, INFINITE);
        if (reader->stop) {
            return 0;
        }
        Slot& slot = reader->slots[index];
        slot.error = 0;
        slot.ok =
            ReadInputBlock(reader->input, slot.data, reader->blockSize, &slot.got, &slot.error);
        bool last = !slot.ok || slot.got < reader->blockSize;
        ReleaseSemaphore(reader->filled, 1, NULL);
        if (last) {
            return 0;
        }
        index = (index + 1) % reader->count;
    }
}

void FreeReader(InputReader* reader) {
    for (Slot& slot : reader->slots) {
        free(slot.data);
    }
    if (reader->filled != NULL) {
        CloseHandle(reader->filled);
    }
    if (reader->empty != NULL) {
        CloseHandle(reader->empty);
    }
    delete reader;
}

} // namespace

bool StartInputReader(InputSource* input, DWORD blockSize, InputReader** result) {
    InputReader* reader = new InputReader;
    reader->input = input;
    reader->blockSize = blockSize;
    reader->count = blockSize > LARGE_BLOCK ? 2 : MAX_SLOTS;
    bool ok = true;
    for (unsigned i = 0; i < reader->count; i++) {
        reader->slots[i].data = (BYTE*)malloc(blockSize);
        ok = ok && reader->slots[i].data != nullptr;
    }
    reader->filled = CreateSemaphoreA(NULL, 0, (LONG)reader->count, NULL);
    reader->empty = CreateSemaphoreA(NULL, (LONG)reader->count, (LONG)reader->count, NULL);
    ok = ok && reader->filled != NULL && reader->empty != NULL;
    if (ok) {
        reader->thread = CreateThread(NULL, 0, ReadAhead, reader, 0, NULL);
        ok = reader->thread != NULL;
    }
    if (!ok) {
        FreeReader(reader);
        return false;
    }
    *result = reader;
    return true;
}

bool NextInputBlock(InputReader* reader, InputBlock* block) {
    HANDLE waits[2] = {reader->filled, InterruptEvent()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        return false;
    }
    const Slot& slot = reader->slots[reader->next];
    block->data = slot.data;
    block->size = slot.got;
    block->failed = !slot.ok;
    block->error = slot.error;
    return true;
}

void ReleaseInputBlock(InputReader* reader) {
    reader->next = (reader->next + 1) % reader->count;
    ReleaseSemaphore(reader->empty, 1, NULL);
}

void StopInputReader(InputReader* reader) {
    InterlockedExchange(&reader->stop, 1);
    ReleaseSemaphore(reader->empty, 1, NULL);
    DWORD wait = reader->input->isStandardInput ? 0 : FILE_READ_WAIT_MS;
    bool ended = WaitForSingleObject(reader->thread, wait) == WAIT_OBJECT_0;
    CloseHandle(reader->thread);
    if (ended) {
        FreeReader(reader);
    }
    // Otherwise the thread may still read into the buffers: they stay until the process ends.
}
