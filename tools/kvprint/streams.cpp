// Reading the document ahead and saving the back channel. Under Wine every wait on or signal of
// a kernel object is a round trip to the wineserver, the same server that carries each of the
// module's socket calls; so the reader and the writer pass blocks through counters, and touch an
// event only when one of them has to wait: the writer when the ring is empty, the reader when it
// is full, and then the reader is woken only once half of the ring is free again.
#include "tools/kvprint/streams.h"

#include <atomic>
#include <cstdlib>

#include "include/kvport.h"
#include "tools/host/escaped.h"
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
        DWORD mode = 0;
        stream->console = forWriting && GetConsoleMode(stream->handle, &mode) != 0;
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

namespace {

BOOL WriteAll(Stream* channel, const BYTE* data, DWORD count, DWORD* error) {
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

} // namespace

BOOL WriteStream(Stream* channel, const BYTE* data, DWORD count, DWORD* error) {
    if (!channel->console) {
        return WriteAll(channel, data, count, error);
    }
    std::string shown = ShownOnConsole(data, count);
    return WriteAll(channel, (const BYTE*)shown.data(), (DWORD)shown.size(), error);
}

namespace {

// Fills buffer as far as the input goes; *got < size only at the end of the input.
BOOL ReadInputBlock(Stream* input, BYTE* buffer, DWORD size, DWORD* got, DWORD* error) {
    *got = 0;
    // Pipes hand over what they have; keep reading so every write but the last is a full block.
    while (*got < size) {
        DWORD n = 0;
        if (!ReadFile(input->handle, buffer + *got, size - *got, &n, NULL)) {
            *error = GetLastError();
            // The writing end has closed: the end of the input.
            return *error == ERROR_BROKEN_PIPE || *error == ERROR_HANDLE_EOF;
        }
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return TRUE;
}

const unsigned MAX_SLOTS = 64;
// The ring holds about this much, so that the reader, woken once half of it is free, waits about
// once per 2 MiB; larger blocks get two buffers, which is enough to overlap.
const DWORD RING_BYTES = 4 * 1024 * 1024;
// A file's read ends soon; a pipe's may never.
const DWORD FILE_READ_WAIT_MS = 10000;

} // namespace

struct InputReader {
    Stream* input = nullptr;
    DWORD blockSize = 0;
    InputBlock slots[MAX_SLOTS];
    unsigned count = 0;
    unsigned next = 0;               // the slot NextInputBlock hands out
    std::atomic<unsigned> filled{0}; // slots read and not yet released
    std::atomic<bool> writerWaits{false};
    std::atomic<bool> readerWaits{false};
    HANDLE blockReady = NULL; // auto reset: wakes the writer
    HANDLE slotsFree = NULL;  // auto reset: wakes the reader
    HANDLE thread = NULL;
    std::atomic<bool> stop{false};
};

namespace {

// Waits until the ring has a free slot; false when told to stop.
bool WaitForFreeSlot(InputReader* reader) {
    while (!reader->stop && reader->filled == reader->count) {
        reader->readerWaits = true;
        if (reader->filled == reader->count && !reader->stop) {
            WaitForSingleObject(reader->slotsFree, INFINITE);
        }
        reader->readerWaits = false;
    }
    return !reader->stop;
}

DWORD WINAPI ReadAhead(LPVOID parameter) {
    InputReader* reader = (InputReader*)parameter;
    for (unsigned index = 0; WaitForFreeSlot(reader); index = (index + 1) % reader->count) {
        InputBlock& slot = reader->slots[index];
        slot.failed =
            !ReadInputBlock(reader->input, slot.data, reader->blockSize, &slot.size, &slot.error);
        reader->filled++;
        if (reader->writerWaits) {
            SetEvent(reader->blockReady);
        }
        if (slot.failed || slot.size < reader->blockSize) {
            break;
        }
    }
    return 0;
}

void FreeReader(InputReader* reader) {
    for (InputBlock& slot : reader->slots) {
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

const InputBlock* NextInputBlock(InputReader* reader) {
    HANDLE waits[2] = {reader->blockReady, InterruptEvent()};
    while (reader->filled == 0) {
        reader->writerWaits = true;
        DWORD woke = WAIT_OBJECT_0;
        if (reader->filled == 0) {
            woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        reader->writerWaits = false;
        if (woke != WAIT_OBJECT_0) {
            return nullptr;
        }
    }
    return &reader->slots[reader->next];
}

void ReleaseInputBlock(InputReader* reader) {
    reader->next = (reader->next + 1) % reader->count;
    if (--reader->filled <= reader->count / 2 && reader->readerWaits) {
        SetEvent(reader->slotsFree);
    }
}

void StopInputReader(InputReader* reader) {
    reader->stop = true;
    SetEvent(reader->slotsFree);
    DWORD wait = reader->input->isStandard ? 0 : FILE_READ_WAIT_MS;
    bool ended = WaitForSingleObject(reader->thread, wait) == WAIT_OBJECT_0;
    CloseHandle(reader->thread);
    if (ended) {
        FreeReader(reader);
    }
    // Otherwise the thread may still read into the buffers: they stay until the process ends.
}
