// One document through the module's port functions.
#include "tools/kvprint/print_run.h"

#include <cstdlib>

#include "tools/kvprint/input_reader.h"
#include "tools/kvprint/interrupt.h"
#include "tools/kvprint/job_state.h"

namespace {

// Every document starts with this timeout in the module, whatever the registry holds.
const DWORD MODULE_DEFAULT_TIMEOUT_MS = 60000;
const DWORD INFINITE_TIMEOUT_MS = 0xFFFFFFFF;
const DWORD REPLY_BUFFER_SIZE = 65536;

struct Document {
    const PortFunctions* port;
    HANDLE handle;
    const RunSettings* settings;
    RunResult* result;
    BYTE* reply;
};

// One read of the back channel; TRUE when the printer had something to say.
bool CollectReply(Document* doc) {
    DWORD got = 0;
    BeginModuleCall(CALL_READ);
    doc->port->pfnReadPort(doc->handle, doc->reply, REPLY_BUFFER_SIZE, &got);
    EndModuleCall();
    if (got > REPLY_BUFFER_SIZE) {
        got = REPLY_BUFFER_SIZE;
    }
    if (got == 0) {
        return false;
    }
    doc->result->received += got;
    RunResult* result = doc->result;
    // A back channel that cannot be written ends the collecting, not the printing.
    if (!result->backChannelFailed &&
        !WriteBackChannel(doc->settings->backChannel, doc->reply, got, &result->backChannelError)) {
        result->backChannelFailed = true;
    }
    return true;
}

// After the last block: what the printer still sends, until it falls silent. Bounded by the
// document's timeout, for a printer that never stops talking.
void CollectLastReplies(Document* doc) {
    DWORD timeout = EffectiveTimeout(*doc->settings);
    DWORD start = GetTickCount();
    while (!Interrupted() && CollectReply(doc)) {
        if (timeout != INFINITE_TIMEOUT_MS && GetTickCount() - start >= timeout) {
            break;
        }
    }
}

bool Fail(Document* doc, RunOutcome outcome, DWORD error) {
    doc->result->outcome = outcome;
    doc->result->error = error;
    return false;
}

// Writes one block, repeating after ERROR_NOT_READY with the bytes not yet taken. The count of
// repeats starts anew whenever a write takes something: a slow printer is still a working one.
bool WriteBlock(Document* doc, const BYTE* data, DWORD count) {
    const RunSettings& settings = *doc->settings;
    RunResult* result = doc->result;
    DWORD offset = 0;
    unsigned inARow = 0;
    while (offset < count) {
        if (Interrupted()) {
            return Fail(doc, RUN_INTERRUPTED, 0);
        }
        DWORD remaining = count - offset;
        DWORD taken = 0;
        DWORD started = GetTickCount();
        BeginModuleCall(CALL_WRITE);
        SetLastError(0);
        BOOL ok = doc->port->pfnWritePort(doc->handle, (LPBYTE)(data + offset), remaining, &taken);
        DWORD error = ok ? 0 : GetLastError();
        EndModuleCall();
        result->lastWriteMs = GetTickCount() - started;
        if (taken > remaining) {
            taken = remaining;
        }
        offset += taken;
        result->sent += taken;
        NoteBytesTaken(result->sent);
        if (ok && taken > 0) {
            inARow = 0;
            continue;
        }
        // A success that took nothing would otherwise repeat without end.
        if (ok) {
            error = ERROR_NOT_READY;
        }
        if (error != ERROR_NOT_READY) {
            // The module has reset the connection; the printer holds part of the document and
            // a repeat could only send the rest as a job of its own.
            return Fail(doc, RUN_BROKEN, error);
        }
        if (taken > 0) {
            inARow = 0;
        }
        if (inARow >= settings.retries) {
            return Fail(doc, RUN_NOT_READY, error);
        }
        inARow++;
        result->retries++;
        WaitUnlessInterrupted(settings.retryWaitMs);
    }
    return true;
}

// The blocks of the input, each followed by a look at the back channel. The reader thread reads
// the next block while this one is written.
bool SendBlocks(Document* doc, InputReader* reader) {
    const RunSettings& settings = *doc->settings;
    for (;;) {
        InputBlock block;
        if (!NextInputBlock(reader, &block)) {
            return Fail(doc, RUN_INTERRUPTED, 0);
        }
        if (block.failed) {
            return Fail(doc, RUN_INPUT_FAILED, block.error);
        }
        DWORD got = block.size;
        if (got == 0) {
            return true;
        }
        if (!WriteBlock(doc, block.data, got)) {
            return false;
        }
        ReleaseInputBlock(reader);
        if (settings.backChannel != nullptr) {
            CollectReply(doc);
        }
        if (got < settings.blockSize) {
            return true; // a short block is the end of the input
        }
    }
}

bool SendInput(Document* doc, InputSource* input) {
    InputReader* reader = nullptr;
    if (!StartInputReader(input, doc->settings->blockSize, &reader)) {
        return Fail(doc, RUN_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY);
    }
    bool sent = SendBlocks(doc, reader);
    StopInputReader(reader);
    return sent;
}

bool StartDocument(Document* doc) {
    const RunSettings& settings = *doc->settings;
    BeginModuleCall(CALL_START);
    BOOL started = doc->port->pfnStartDocPort(doc->handle);
    DWORD error = GetLastError();
    EndModuleCall();
    if (!started) {
        return Fail(doc, RUN_START_FAILED, error);
    }
    doc->result->documentStarted = true;
    if (settings.setTimeout) {
        COMMTIMEOUTS timeouts = {};
        timeouts.WriteTotalTimeoutConstant = settings.timeoutMs;
        BeginModuleCall(CALL_TIMEOUTS);
        BOOL set = doc->port->pfnSetPortTimeOuts(doc->handle, &timeouts, 0);
        error = GetLastError();
        EndModuleCall();
        if (!set) {
            return Fail(doc, RUN_TIMEOUT_FAILED, error);
        }
    }
    return true;
}

} // namespace

DWORD EffectiveTimeout(const RunSettings& settings) {
    return settings.setTimeout ? settings.timeoutMs : MODULE_DEFAULT_TIMEOUT_MS;
}

void RunDocument(const PortFunctions* port, InputSource* input, const RunSettings& settings,
                 RunResult* result) {
    *result = RunResult();
    BYTE* reply = (BYTE*)malloc(REPLY_BUFFER_SIZE);
    if (reply == NULL) {
        result->outcome = RUN_NO_MEMORY;
        result->error = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    Document doc = {port, NULL, &settings, result, reply};
    std::string name = settings.portName;
    SetJobTimeout(EffectiveTimeout(settings));
    BeginModuleCall(CALL_OPEN);
    BOOL opened = port->pfnOpenPort(&name[0], &doc.handle);
    DWORD error = GetLastError();
    if (opened) {
        NotePortOpened(port, doc.handle);
    }
    EndModuleCall();
    if (!opened) {
        Fail(&doc, RUN_OPEN_FAILED, error);
    } else {
        StartProgress(settings.progress, settings.progress->enabled, input->sizeKnown, input->size);
        bool done = StartDocument(&doc) && SendInput(&doc, input);
        if (done) {
            if (settings.backChannel != nullptr && result->sent > 0) {
                CollectLastReplies(&doc);
            }
            BeginModuleCall(CALL_END);
            NoteDocumentEnded();
            DWORD ending = GetTickCount();
            port->pfnEndDocPort(doc.handle);
            result->documentEnded = true;
            result->endDocMs = GetTickCount() - ending;
            EndModuleCall();
        }
        // Without EndDocPort the module resets the connection, so a document cut off by a
        // failure or Ctrl+C is not taken by the printer for a whole one.
        BeginModuleCall(CALL_CLOSE);
        port->pfnClosePort(doc.handle);
        NotePortClosed();
        EndModuleCall();
        result->seconds = SecondsSinceStart(settings.progress);
        ClearProgress(settings.progress);
    }
    free(reply);
}
