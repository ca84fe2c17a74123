// kvprint: plays the print host for one document, through the module's port functions.
#include <cstdio>

#include "tools/host/trace_capture.h"
#include "tools/kvprint/console.h"
#include "tools/kvprint/diagnosis.h"
#include "tools/kvprint/interrupt.h"
#include "tools/kvprint/module_trace.h"
#include "tools/kvprint/options.h"

namespace {

// The registry put back before kvprint ends (its handles close with the process), unless the
// Ctrl+C handling ends the process already, and puts it back itself.
int Finish(int code) {
    if (!ClaimEnding()) {
        return KVP_EXIT_INTERRUPTED;
    }
    PutRegistryBack();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, &options, &error)) {
    case PARSE_SHOWN:
        return KVP_EXIT_PRINTED;
    case PARSE_SHOWN_NO_MODULE:
        return KVP_EXIT_MODULE;
    case PARSE_ERROR:
        Say(error);
        fputs("Try 'kvprint --help' for more information.\n", stderr);
        return KVP_EXIT_USAGE;
    case PARSE_RUN:
        break;
    }
    Diagnosis d = {&options, PortReading(), "", ""};

    Stream input;
    Stream backChannel;
    DWORD failure = 0;
    if (!OpenStream(options.file, false, &input, &failure)) {
        Say(DescribeInputOpenFailure(options.file, failure));
        return Finish(KVP_EXIT_INPUT);
    }
    d.inputName = input.name;
    if (!options.backChannel.empty() &&
        !OpenStream(options.backChannel, true, &backChannel, &failure)) {
        Say(DescribeBackChannelOpenFailure(options.backChannel, failure));
        return Finish(KVP_EXIT_BACK_CHANNEL);
    }
    if (!options.host.empty() && !SetUpPort(options, ModuleFileName(options.modulePath), &error)) {
        Say(error);
        return Finish(KVP_EXIT_PORT);
    }
    d.port = ReadPortKey(options.portName);
    SetInterruptPrinter(PrinterLabel(d));

    // The module reads Trace when it opens the port, so it is set before and undone after. The
    // port kvprint prints through is always traced, since kvprint's messages come from the
    // module's records; the lines are shown only with --trace.
    g_trace.show = options.trace;
    SetTracePort(options.portName);
    if (d.port.opened && !SetTraceOn(options.portName, &error) && options.trace) {
        Warn(error + "; the trace shows only if the port's own Trace value is on");
    }

    PortModule module;
    ModuleStatus status = LoadPortModule(options.modulePath, &module);
    if (status != MODULE_OK) {
        Say(DescribeModuleFailure(status, module, d));
        return Finish(KVP_EXIT_MODULE);
    }
    if (!CaptureModuleTrace(module.library, TakeTraceLine, nullptr, &g_trace.unavailable) &&
        options.trace) {
        Warn("no trace: " + g_trace.unavailable);
    }
    d.moduleVersion = ModuleVersionLabel(module.library);
    bool showProgress =
        !options.quiet && !options.noProgress && (options.progress || StandardErrorIsConsole());
    RunResult result;
    RunDocument(module.functions, &input,
                backChannel.handle != INVALID_HANDLE_VALUE ? &backChannel : nullptr, options,
                showProgress, &result);
    if (!ClaimEnding()) {
        return KVP_EXIT_INTERRUPTED; // the Ctrl+C handling did not end the process in time
    }
    UnloadPortModule(&module);

    ExitCode code = KVP_EXIT_PRINTED;
    std::string text = DescribeRunFailure(result, d, &code);
    if (!text.empty()) {
        Say(text);
    }
    if (result.backChannelFailed) {
        Say(DescribeBackChannelWriteFailure(backChannel.name, result.backChannelError));
        code = code == KVP_EXIT_PRINTED ? KVP_EXIT_BACK_CHANNEL : code;
    }
    if (!options.quiet && result.outcome != RUN_OPEN_FAILED) {
        Say(Summary(result, input, d));
    }
    // Shown even with --quiet: the job may not have reached the printer whole.
    std::string note = EndOfDocumentNote(result, d);
    if (!note.empty()) {
        Warn(note);
    }
    return Finish(code);
}
