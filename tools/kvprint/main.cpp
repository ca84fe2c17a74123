// kvprint: plays the print host for one document, through the module's port functions.
#include <cstdio>

#include "tools/kvprint/dll_version.h"
#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/failures.h"
#include "tools/kvprint/interrupt.h"
#include "tools/kvprint/messages.h"
#include "tools/kvprint/module_loader.h"
#include "tools/kvprint/options.h"
#include "tools/kvprint/print_run.h"
#include "tools/kvprint/progress.h"
#include "tools/kvprint/registry_setup.h"
#include "tools/kvprint/streams.h"

namespace {

struct Session {
    Options options;
    std::string modulePath;
    InputSource input;
    BackChannel backChannel;
    bool backChannelOpen = false;
    RegistrySetup registry;
    bool registrySetUp = false;
    FailureContext context;
    std::string moduleVersion; // "kvport.dll 1.0.0", for the summary
};

int OpenFiles(Session* s) {
    DWORD error = 0;
    if (!OpenInput(s->options.file, &s->input, &error)) {
        Fail(DescribeInputOpenFailure(s->options.file, error));
        return KVP_EXIT_INPUT;
    }
    if (!s->options.backChannel.empty()) {
        if (!OpenBackChannel(s->options.backChannel, &s->backChannel, &error)) {
            Fail(DescribeBackChannelOpenFailure(s->options.backChannel, error));
            return KVP_EXIT_BACK_CHANNEL;
        }
        s->backChannelOpen = true;
    }
    return KVP_EXIT_PRINTED;
}

int SetUpRegistry(Session* s) {
    if (s->options.host.empty()) {
        return KVP_EXIT_PRINTED;
    }
    PortKeySettings settings;
    settings.portName = s->options.portName;
    settings.hostName = s->options.host;
    settings.setTimeout = s->options.registryTimeoutGiven;
    settings.timeoutMs = s->options.registryTimeoutMs;
    settings.driver = ModuleFileName(s->modulePath);
    settings.reuseExisting = s->options.reusePort;
    std::string failure;
    if (!SetUpPortKeys(settings, &s->registry, &failure)) {
        Fail(failure);
        return KVP_EXIT_PORT;
    }
    s->registrySetUp = true;
    return KVP_EXIT_PRINTED;
}

void FillContext(Session* s) {
    FailureContext* c = &s->context;
    c->modulePath = s->modulePath;
    c->portName = s->options.portName;
    c->hostFromCommandLine = !s->options.host.empty();
    DWORD error = 0;
    c->portKeyFound = ReadPortHostName(s->options.portName, &c->host, &error) == PORT_KEY_FOUND;
    c->inputName = s->input.name;
}

void Summarise(const Session& s, const RunResult& result) {
    SummaryFigures figures;
    figures.printed = result.outcome == RUN_PRINTED;
    figures.sent = result.sent;
    figures.totalKnown = s.input.sizeKnown;
    figures.total = s.input.size;
    figures.seconds = result.seconds;
    figures.received = result.received;
    figures.retries = result.retries;
    figures.printer = PrinterLabel(s.context);
    figures.portName = s.options.portName;
    figures.moduleVersion = s.moduleVersion;
    PrintSummary(figures);
}

int Print(Session* s) {
    LoadedModule module;
    DWORD error = 0;
    ModuleStatus status = LoadPortModule(s->modulePath, &module, &error);
    if (status != MODULE_OK) {
        Fail(DescribeModuleFailure(status, error, s->context));
        return KVP_EXIT_MODULE;
    }
    s->moduleVersion = ModuleVersionLabel(module.library);
    Progress progress;
    RunSettings settings;
    settings.portName = s->options.portName;
    settings.setTimeout = s->options.timeoutGiven;
    settings.timeoutMs = s->options.timeoutMs;
    settings.blockSize = s->options.blockSize;
    settings.retries = s->options.retries;
    settings.retryWaitMs = s->options.retryWaitMs;
    settings.backChannel = s->backChannelOpen ? &s->backChannel : nullptr;
    settings.progress = &progress;
    progress.enabled =
        !s->options.quiet && (s->options.progress == PROGRESS_ALWAYS ||
                              (s->options.progress == PROGRESS_AUTO && StandardErrorIsConsole()));
    s->context.timeoutMs = EffectiveTimeout(settings);

    RunResult result;
    RunDocument(module.functions, &s->input, settings, &result);
    UnloadPortModule(&module);

    ExitCode code = KVP_EXIT_PRINTED;
    std::string failure = DescribeRunFailure(result, s->context, &code);
    if (!failure.empty()) {
        Fail(failure);
    }
    if (result.backChannelFailed) {
        Fail(DescribeBackChannelWriteFailure(s->backChannel.name, result.backChannelError));
        if (code == KVP_EXIT_PRINTED) {
            code = KVP_EXIT_BACK_CHANNEL;
        }
    }
    bool empty = result.outcome == RUN_PRINTED && result.sent == 0;
    if (!s->options.quiet && result.outcome != RUN_OPEN_FAILED) {
        if (empty) {
            Note(EmptyInputSummary(s->context)); // not "printed 0 bytes to" a printer never met
        } else {
            Summarise(*s, result);
        }
    }
    // Shown even with --quiet: the job may not have reached the printer whole.
    std::string note = EndOfDocumentNote(result, s->context);
    if (!note.empty()) {
        Warn(note);
    }
    return code;
}

// Also run by a second Ctrl+C, which ends kvprint from the handler's thread.
void UndoKeys(void* session) {
    Session* s = (Session*)session;
    if (s->registrySetUp && !s->options.keepKeys) {
        std::string failure;
        if (!UndoPortKeys(&s->registry, &failure)) {
            Warn(failure);
        }
    }
}

void Finish(Session* s) {
    RunCleanupOnce();
    if (s->backChannelOpen) {
        CloseBackChannel(&s->backChannel);
    }
    CloseInput(&s->input);
}

} // namespace

int main(int argc, char** argv) {
    Session s;
    std::string error;
    switch (ParseOptions(argc, argv, &s.options, &error)) {
    case PARSE_HELP:
        PrintUsage();
        return KVP_EXIT_PRINTED;
    case PARSE_VERSION:
        PrintVersion();
        PrintModuleVersion(s.options.modulePath.empty() ? DefaultModulePath()
                                                        : s.options.modulePath);
        return KVP_EXIT_PRINTED;
    case PARSE_ERROR:
        Fail(error);
        fputs("Try 'kvprint --help' for more information.\n", stderr);
        return KVP_EXIT_USAGE;
    case PARSE_RUN:
        break;
    }
    WatchForInterrupt();
    SetInterruptCleanup(UndoKeys, &s);
    s.modulePath = s.options.modulePath.empty() ? DefaultModulePath() : s.options.modulePath;

    int code = OpenFiles(&s);
    if (code == KVP_EXIT_PRINTED) {
        code = SetUpRegistry(&s);
    }
    if (code == KVP_EXIT_PRINTED) {
        FillContext(&s);
        SetInterruptPrinter(PrinterLabel(s.context));
        code = Print(&s);
    }
    Finish(&s);
    return code;
}
