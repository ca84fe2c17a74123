// Reading the document ahead and saving the back channel. Under Wine every wait on or signal of
// a kernel object is a round trip to the wineserver, the same server that carries each of the
// module's socket calls; so the reader and the writer pass blocks through counters, and touch an
// event only when one of them has to wait: the writer when the ring is empty, the reader when it
// is full, and then the reader is woken only once half of the ring is free again.
#include "tools/kvprint/streams.h"

#include <cstdlib>

#include "tools/kvprint/interrupt.h"

BOOL OpenStream(const std::string& path, bool forWriting, Stream* stream, DWORD* error) {
    if (path == "-") {
        stream->handle = GetStdHandle(forWriting ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE);
        stream->isStandard = true;
        stream->name = forWriting ? "standard output" : "standard input";
        if (stream->handle == NULL || stream->handle == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return FALSE;
        }
        return TRUE;
    }
    stream->name = path;
    stream->handle =
        forWriting ? CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL)
                   : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (stream->handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return FALSE;
    }
    // A size is only meaningful for a regular file; a pipe or device just ends.
    LARGE_INTEGER size;
    if (!forWriting && GetFileType(stream->handle) == FILE_TYPE_DISK &&
        GetFileSizeEx(stream->handle, &size)) {
        stream->sizeKnown = true;
        stream->size = (unsigned long long)size.QuadPart;
    }
    return TRUE;
}

BOOL WriteStream(Stream* channel, const BYTE* data, DWORD count, DWORD* error) {
    DWORD done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(channel->handle, data + done, count - done, &n, NULL)) {
            *error = GetLastError();
            return FALSE;
        }
        if (n == 0) {
            *error = ERROR_WRITE_FAULT;
            return FALSE;
        }
        done += n;
    }
    return TRUE;
}

void CloseStream(Stream* stream) {
    if (!stream->isStandard && stream->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(stream->handle);
    }
    stream->handle = INVALID_HANDLE_VALUE;
}

namespace {

// Fills buffer as far as the input goes; *got < size only at the end of the input.
BOOL ReadInputBlock(Stream* input, BYTE* buffer, DWORD size, DWORD* got, DWORD* error) {
    DWORD total = 0;
    // Pipes hand over what they have; keep reading so every write but the last is a full block.
    while (total < size) {
        DWORD n = 0;
        if (!ReadFile(input->handle, buffer + total, size - total, &n, NULL)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
                break; // the writing end has closed: the end of the input
            }
            *error = code;
            *got = total;
            return FALSE;
        }
        if (n == 0) {
            break;
        }
        total += n;
    }
    *got = total;
    return TRUE;
}

const unsigned MAX_SLOTS = 64;
// The ring holds about this much, so that the reader, woken once half of it is free, waits about
// once per 2 MiB; larger blocks get two buffers, which is enough to overlap.
const DWORD RING_BYTES = 4 * 1024 * 1024;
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
    Stream* input = nullptr;
    DWORD blockSize = 0;
    Slot slots[MAX_SLOTS];
    unsigned count = 0;
    unsigned next = 0;        // the slot NextInputBlock hands out
    volatile LONG filled = 0; // slots read and not yet released
    volatile LONG writerWaits = 0;
    volatile LONG readerWaits = 0;
    HANDLE blockReady = NULL; // auto reset: wakes the writer
    HANDLE slotsFree = NULL;  // auto reset: wakes the reader
    HANDLE thread = NULL;
    volatile LONG stop = 0;
};

namespace {

LONG Filled(InputReader* reader) {
    return InterlockedCompareExchange(&reader->filled, 0, 0);
}

// Waits until the ring has a free slot; FALSE when told to stop.
bool WaitForFreeSlot(InputReader* reader) {
    for (;;) {
        if (reader->stop) {
            return false;
        }
        if (Filled(reader) < (LONG)reader->count) {
            return true;
        }
        InterlockedExchange(&reader->readerWaits, 1);
        if (Filled(reader) == (LONG)reader->count && !reader->stop) {
            WaitForSingleObject(reader->slotsFree, INFINITE);
        }
        InterlockedExchange(&reader->readerWaits, 0);
    }
}

DWORD WINAPI ReadAhead(LPVOID parameter) {
    InputReader* reader = (InputReader*)parameter;
    unsigned index = 0;
    for (;;) {
        if (!WaitForFreeSlot(reader)) {
            return 0;
        }
        Slot& slot = reader->slots[index];
        slot.error = 0;
        slot.ok =
            ReadInputBlock(reader->input, slot.data, reader->blockSize, &slot.got, &slot.error);
        bool last = !slot.ok || slot.got < reader->blockSize;
        InterlockedIncrement(&reader->filled);
        if (InterlockedCompareExchange(&reader->writerWaits, 0, 0)) {
            SetEvent(reader->blockReady);
        }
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
    if (reader->blockReady != NULL) {
        CloseHandle(reader->blockReady);
    }
    if (reader->slotsFree != NULL) {
        CloseHandle(reader->slotsFree);
    }
    delete reader;
}

} // namespace

bool StartInputReader(Stream* input, DWORD blockSize, InputReader** result) {
    InputReader* reader = new InputReader;
    reader->input = input;
    reader->blockSize = blockSize;
    DWORD fit = RING_BYTES / blockSize;
    reader->count = fit < 2 ? 2 : fit > MAX_SLOTS ? MAX_SLOTS : (unsigned)fit;
    bool ok = true;
    for (unsigned i = 0; i < reader->count; i++) {
        reader->slots[i].data = (BYTE*)malloc(blockSize);
        ok = ok && reader->slots[i].data != nullptr;
    }
    reader->blockReady = CreateEventA(NULL, FALSE, FALSE, NULL);
    reader->slotsFree = CreateEventA(NULL, FALSE, FALSE, NULL);
    ok = ok && reader->blockReady != NULL && reader->slotsFree != NULL;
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
    HANDLE waits[2] = {reader->blockReady, InterruptEvent()};
    while (Filled(reader) == 0) {
        InterlockedExchange(&reader->writerWaits, 1);
        DWORD woke = WAIT_OBJECT_0;
        if (Filled(reader) == 0) {
            woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        InterlockedExchange(&reader->writerWaits, 0);
        if (woke != WAIT_OBJECT_0) {
            return false;
        }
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
    LONG filled = InterlockedDecrement(&reader->filled);
    if (filled <= (LONG)reader->count / 2 &&
        InterlockedCompareExchange(&reader->readerWaits, 0, 0)) {
        SetEvent(reader->slotsFree);
    }
}

void StopInputReader(InputReader* reader) {
    InterlockedExchange(&reader->stop, 1);
    SetEvent(reader->slotsFree);
    DWORD wait = reader->input->isStandard ? 0 : FILE_READ_WAIT_MS;
    bool ended = WaitForSingleObject(reader->thread, wait) == WAIT_OBJECT_0;
    CloseHandle(reader->thread);
    if (ended) {
        FreeReader(reader);
    }
    // Otherwise the thread may still read into the buffers: they stay until the process ends.
}
