// One document through the module's port functions.
#include "tools/kvprint/host_run.h"

#include <cstdio>
#include <vector>

#include "include/kvport_events.h"
#include "tools/kvprint/console.h"
#include "tools/kvprint/interrupt.h"
#include "tools/kvprint/module_trace.h"

namespace {

const DWORD REPLY_BUFFER_SIZE = 65536;

struct Document {
    const PortFunctions* port;
    HANDLE handle;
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

void SetTimeout(Document* doc, DWORD timeoutMs) {
    COMMTIMEOUTS timeouts = {};
    timeouts.WriteTotalTimeoutConstant = timeoutMs;
    doc->port->pfnSetPortTimeOuts(doc->handle, &timeouts, 0);
}

// One read of the back channel; true when the printer had something to say. Under an infinite
// timeout a read has no deadline and would wait until the printer speaks, so for the read the
// port is given a finite one, with which a read waits at most 100 ms; the writes and the end of
// the document keep the infinite one.
bool CollectReply(Document* doc) {
    DWORD got = 0;
    bool infinite = g_job.timeoutMs == INFINITE_TIMEOUT;
    BeginCall(CALL_READ);
    if (infinite) {
        SetTimeout(doc, DEFAULT_JOB_TIMEOUT_MS);
    }
    doc->port->pfnReadPort(doc->handle, doc->reply, REPLY_BUFFER_SIZE, &got);
    if (infinite) {
        SetTimeout(doc, INFINITE_TIMEOUT);
    }
    EndCall();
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
        BeginWriteTrace();
        BeginCall(CALL_WRITE);
        BOOL ok =
            doc->port->pfnWritePort(doc->handle, (LPBYTE)(data + offset), count - offset, &taken);
        DWORD error = ok ? 0 : GetLastError();
        EndCall();
        offset += taken;
        g_job.sent += taken;
        if (ok || taken > 0 || error == ERROR_WRITE_FAULT) {
            g_job.connected = true;
        }
        if (ok) { // the module's write takes the whole block or fails
            g_job.stalledSince = 0;
            g_job.repeat = 0;
            return true;
        }
        result->moduleSaid = ModuleReason();
        result->moduleSaidKind = g_trace.writeKind;
        result->moduleSaidStall = g_trace.writeStalled;
        if (error != ERROR_NOT_READY) {
            // The module has reset the connection; the printer holds part of the document and
            // a repeat could only send the rest as a job of its own.
            return Fail(doc, RUN_BROKEN, error);
        }
        if (taken > 0) {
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
    BeginCall(CALL_PORT);
    BOOL started = doc->port->pfnStartDocPort(doc->handle);
    DWORD error = GetLastError();
    BOOL timeoutSet = TRUE;
    if (started && doc->options->timeoutMs != 0) {
        COMMTIMEOUTS timeouts = {};
        timeouts.WriteTotalTimeoutConstant = doc->options->timeoutMs;
        timeoutSet = doc->port->pfnSetPortTimeOuts(doc->handle, &timeouts, 0);
        error = GetLastError();
    }
    EndCall();
    if (!started) {
        return Fail(doc, RUN_START_FAILED, error);
    }
    return timeoutSet || Fail(doc, RUN_TIMEOUT_FAILED, error);
}

// The module has taken every byte: a press from here on only stops the reading of the printer's
// replies, and the document is ended, as whole as it is.
void EndDocument(Document* doc) {
    g_job.sentAll = true;
    if (doc->backChannel != nullptr && g_job.sent > 0) {
        CollectLastReplies(doc);
    }
    BeginWriteTrace();
    g_job.ended = true;
    BeginCall(CALL_END);
    DWORD ending = GetTickCount();
    doc->port->pfnEndDocPort(doc->handle);
    doc->result->endDocMs = GetTickCount() - ending;
    EndCall();
    // EndDocPort always succeeds; the trace says when the printer broke the connection before it
    // had read the data, and such a job was not printed.
    if (g_trace.writeFault) {
        doc->result->moduleSaid = g_trace.writeSaid;
        doc->result->moduleSaidKind = g_trace.writeKind;
        Fail(doc, RUN_BROKEN, ERROR_WRITE_FAULT);
    } else if (g_trace.endKind == KV_EVENT_CLOSED_EARLY_UNTOLD ||
               g_trace.endKind == KV_EVENT_RESET_AFTER_END) {
        // Every byte was taken, and the printer's end leaves it unknown whether it read them.
        Fail(doc, RUN_UNTOLD, 0);
    }
}

} // namespace

DWORD DocumentTimeout(const Options& options) {
    return options.timeoutMs != 0 ? options.timeoutMs : DEFAULT_JOB_TIMEOUT_MS;
}

void RunDocument(const PortFunctions* port, Stream* input, Stream* backChannel,
                 const Options& options, bool showProgress, RunResult* result) {
    *result = RunResult();
    std::vector<BYTE> reply(REPLY_BUFFER_SIZE);
    g_job.timeoutMs = DocumentTimeout(options);
    g_job.retries = options.retries;
    std::string name = options.portName;
    HANDLE handle = NULL;
    BeginCall(CALL_PORT);
    BOOL opened = port->pfnOpenPort(&name[0], &handle);
    DWORD error = GetLastError();
    EndCall();
    if (!opened) {
        result->outcome = RUN_OPEN_FAILED;
        result->error = error;
        return;
    }
    Document doc = {port, handle, &options, backChannel, result, reply.data()};
    g_job.started = true;
    StartProgress(showProgress, input->sizeKnown, input->size);
    if (StartDocument(&doc) && SendInput(&doc, input)) {
        EndDocument(&doc);
    }
    // Without EndDocPort the module resets the connection, so a document cut off by a failure or
    // Ctrl+C is not taken by the printer for a whole one.
    BeginCall(CALL_PORT);
    port->pfnClosePort(handle);
    EndCall();
    result->seconds = SecondsSinceStart();
    result->sent = g_job.sent;
    result->connected = g_job.connected;
    result->documentEnded = g_job.ended;
    result->traceOn = g_trace.on;
    result->moduleEnded = g_trace.documentEnded;
    result->moduleEndedKind = g_trace.endKind;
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
