// One document through the module's port functions.
#include "tools/kvprint/host_run.h"

#include <cstdio>
#include <vector>

#include "tools/kvprint/console.h"
#include "tools/kvprint/interrupt.h"

namespace {

const DWORD REPLY_BUFFER_SIZE = 65536;

struct Document {
    const PortFunctions* port;
    const Options* options;
    Stream* backChannel; // null: replies are not read
    RunResult* result;
    BYTE* reply;
};

bool Fail(Document* doc, RunOutcome outcome, DWORD error) {
    doc->result->outcome = outcome;
    doc->result->error = error;
    return false;
}

// One read of the back channel; true when the printer had something to say.
bool CollectReply(Document* doc) {
    DWORD got = 0;
    HANDLE handle = BeginCall(CALL_READ);
    doc->port->pfnReadPort(handle, doc->reply, REPLY_BUFFER_SIZE, &got);
    EndCall(handle);
    if (got == 0) {
        return false;
    }
    RunResult* result = doc->result;
    result->received += got;
    // A back channel that cannot be written ends the collecting, not the printing.
    if (!result->backChannelFailed &&
        !WriteStream(doc->backChannel, doc->reply, got, &result->backChannelError)) {
        result->backChannelFailed = true;
    }
    return true;
}

// After the last block: what the printer still sends, until it falls silent. Bounded by the
// document's timeout, for a printer that never stops talking.
void CollectLastReplies(Document* doc) {
    DWORD timeout = g_job.timeoutMs;
    DWORD start = GetTickCount();
    while (!Interrupted() && CollectReply(doc)) {
        if (timeout != INFINITE_TIMEOUT && GetTickCount() - start >= timeout) {
            break;
        }
    }
}

// Writes one block, repeating after ERROR_NOT_READY with the bytes not yet taken. The count of
// repeats in a row starts anew whenever a write takes something: a slow printer still works.
bool WriteBlock(Document* doc, const BYTE* data, DWORD count) {
    RunResult* result = doc->result;
    DWORD offset = 0;
    for (DWORD inARow = 0;; inARow++) {
        if (Interrupted()) {
            return Fail(doc, RUN_INTERRUPTED, 0);
        }
        if (inARow > 0) {
            result->retries++; // counted once the repeat is really made
        }
        DWORD taken = 0;
        HANDLE handle = BeginCall(CALL_WRITE);
        BOOL ok = doc->port->pfnWritePort(handle, (LPBYTE)(data + offset), count - offset, &taken);
        DWORD error = ok ? 0 : GetLastError();
        EndCall(handle);
        DWORD now = GetTickCount();
        result->lastWriteMs = now - g_job.callStarted;
        offset += taken;
        g_job.sent += taken;
        bool timedOut =
            error == ERROR_NOT_READY && WriteTimedOut(result->lastWriteMs, g_job.timeoutMs);
        if (ok || taken > 0 || timedOut || error == ERROR_WRITE_FAULT) {
            g_job.connected = true;
        }
        if (ok) { // the module's write takes the whole block or fails
            g_job.lastTaken = now;
            g_job.repeat = 0;
            return true;
        }
        if (error != ERROR_NOT_READY) {
            // The module has reset the connection; the printer holds part of the document and
            // a repeat could only send the rest as a job of its own.
            return Fail(doc, RUN_BROKEN, error);
        }
        g_job.refused = g_job.sent == 0 && !timedOut;
        if (taken > 0) {
            // The module gave up after at least the timeout without progress, and after a last
            // wait for the socket of a whole SEND_WAIT_MS in which it could send nothing.
            DWORD idle = result->lastWriteMs < SEND_WAIT_MS ? result->lastWriteMs : SEND_WAIT_MS;
            idle = g_job.timeoutMs > idle && g_job.timeoutMs <= result->lastWriteMs
                       ? g_job.timeoutMs
                       : idle;
            g_job.lastTaken = now - idle;
            inARow = 0; // a slow printer still works
        }
        if (inARow >= doc->options->retries) {
            g_job.repeat = 0;
            return Fail(doc, RUN_NOT_READY, error);
        }
        g_job.repeat = inARow + 1;
        WaitUnlessInterrupted(doc->options->retryWaitMs);
    }
}

// The blocks of the input, each followed by a look at the back channel. The reader thread reads
// the next block while this one is written.
bool SendBlocks(Document* doc, InputReader* reader) {
    for (;;) {
        const InputBlock* block = NextInputBlock(reader);
        if (block == nullptr) {
            return Fail(doc, RUN_INTERRUPTED, 0);
        }
        if (block->failed) {
            return Fail(doc, RUN_INPUT_FAILED, block->error);
        }
        if (block->size == 0) {
            return true;
        }
        DWORD size = block->size;
        if (!WriteBlock(doc, block->data, size)) {
            return false;
        }
        ReleaseInputBlock(reader);
        if (doc->backChannel != nullptr) {
            CollectReply(doc);
        }
        if (size < doc->options->blockSize) {
            return true; // a short block is the end of the input
        }
    }
}

bool SendInput(Document* doc, Stream* input) {
    InputReader* reader = nullptr;
    if (!StartInputReader(input, doc->options->blockSize, &reader)) {
        return Fail(doc, RUN_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY);
    }
    bool sent = SendBlocks(doc, reader);
    StopInputReader(reader);
    return sent;
}

bool StartDocument(Document* doc) {
    HANDLE handle = BeginCall(CALL_PORT);
    BOOL started = doc->port->pfnStartDocPort(handle);
    DWORD error = GetLastError();
    BOOL timeoutSet = TRUE;
    if (started && doc->options->timeoutMs != 0) {
        COMMTIMEOUTS timeouts = {};
        timeouts.WriteTotalTimeoutConstant = doc->options->timeoutMs;
        timeoutSet = doc->port->pfnSetPortTimeOuts(handle, &timeouts, 0);
        error = GetLastError();
    }
    EndCall(handle);
    if (!started) {
        return Fail(doc, RUN_START_FAILED, error);
    }
    return timeoutSet || Fail(doc, RUN_TIMEOUT_FAILED, error);
}

void EndDocument(Document* doc) {
    if (doc->backChannel != nullptr && g_job.sent > 0) {
        CollectLastReplies(doc);
    }
    HANDLE handle = BeginCall(CALL_END);
    g_job.ended = true;
    DWORD ending = GetTickCount();
    doc->port->pfnEndDocPort(handle);
    doc->result->endDocMs = GetTickCount() - ending;
    EndCall(handle);
}

} // namespace

DWORD DocumentTimeout(const Options& options) {
    return options.timeoutMs != 0 ? options.timeoutMs : DEFAULT_JOB_TIMEOUT_MS;
}

bool WriteTimedOut(DWORD tookMs, DWORD timeoutMs) {
    return timeoutMs != INFINITE_TIMEOUT && tookMs >= timeoutMs - timeoutMs / 10;
}

void RunDocument(const PortFunctions* port, Stream* input, Stream* backChannel,
                 const Options& options, bool showProgress, RunResult* result) {
    *result = RunResult();
    std::vector<BYTE> reply(REPLY_BUFFER_SIZE);
    Document doc = {port, &options, backChannel, result, reply.data()};
    g_job.functions = port;
    g_job.timeoutMs = DocumentTimeout(options);
    g_job.retries = options.retries;
    std::string name = options.portName;
    HANDLE handle = NULL;
    if (!port->pfnOpenPort(&name[0], &handle)) {
        Fail(&doc, RUN_OPEN_FAILED, GetLastError());
        return;
    }
    g_job.port = handle;
    StartProgress(showProgress, input->sizeKnown, input->size);
    g_job.lastTaken = GetTickCount();
    if (StartDocument(&doc) && SendInput(&doc, input)) {
        EndDocument(&doc);
    }
    // Without EndDocPort the module resets the connection, so a document cut off by a failure or
    // Ctrl+C is not taken by the printer for a whole one. The handler may have closed it first.
    handle = g_job.port.exchange(NULL);
    if (handle != NULL) {
        port->pfnClosePort(handle);
    }
    result->seconds = SecondsSinceStart();
    result->sent = g_job.sent;
    result->refused = g_job.refused;
    result->connected = g_job.connected;
    result->documentEnded = g_job.ended;
    ClearProgress();
}

std::string ModuleVersionLabel(HMODULE module) {
    std::string path = LoadedModulePath(module);
    std::string version = ReadFileVersion(path).text;
    return ModuleFileName(path) + (version.empty() ? " without a file version" : " " + version);
}

bool PrintModuleVersion(const std::string& path) {
    PortModule module;
    ModuleStatus status = LoadModuleFile(path, &module);
    if (status != MODULE_OK) {
        printf("kvport.dll: %s\n", ModuleFailureText(status, module).c_str());
        return false;
    }
    printf("%s (%s)\n", ModuleVersionLabel(module.library).c_str(),
           LoadedModulePath(module.library).c_str());
    UnloadPortModule(&module);
    return true;
}
