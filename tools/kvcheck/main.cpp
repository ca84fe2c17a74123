// kvcheck: the module's behaviour checked on this machine's own Windows, against printers that
// kvcheck serves itself on loopback.
#include "tools/host/error_names.h"
#include "tools/host/interrupt_flag.h"
#include "tools/host/port_module.h"
#include "tools/host/scratch_keys.h"
#include "tools/kvcheck/cases.h"
#include "tools/kvcheck/exit_codes.h"
#include "tools/kvcheck/host_helper.h"
#include "tools/kvcheck/lines.h"
#include "tools/kvcheck/options.h"
#include "tools/kvcheck/port_survey.h"
#include "tools/kvcheck/report.h"
#include "tools/kvcheck/windows_version.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The whole run ends by then, whatever a case waits for.
const DWORD QUICK_BOUND_MS = 120000;
const DWORD FULL_BOUND_MS = 900000;
// After Ctrl+C the main thread ends at once, unless it is stuck in the module's loading.
const DWORD STOP_WITHIN_MS = 5000;

// Ctrl+C, Ctrl+Break (seen by the main thread through the flag), a second press, the bound
// passed, the console closing (on the host layer's threads): the keys go, then kvcheck ends. A case
// may be inside a module call on another thread, so the module's own detach code must not run.
void LastWords(InterruptEnd) {
    RemoveScratchKeys();
    Refuse("interrupted; the temporary port keys were removed");
    TerminateProcess(GetCurrentProcess(), KVC_EXIT_INTERRUPTED);
}

// A crash, in kvcheck or in the module: the keys go before the process does.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
    RemoveScratchKeys();
    char text[128];
    std::snprintf(text, sizeof(text),
                  "crashed (exception 0x%08lx at %p); the temporary port keys were removed",
                  (unsigned long)exception->ExceptionRecord->ExceptionCode,
                  exception->ExceptionRecord->ExceptionAddress);
    Refuse(text);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct CaseRun {
    const CaseDefinition* definition;
    const CaseContext* context;
    CaseResult result;
    HANDLE thread = NULL;
    bool finished = false;
};

DWORD WINAPI CaseThread(LPVOID parameter) {
    CaseRun* run = (CaseRun*)parameter;
    DWORD start = GetTickCount();
    run->definition->run(*run->context, run->definition->host, &run->result);
    run->result.ms = GetTickCount() - start;
    return 0;
}

const char* ResultWord(const CaseResult& result) {
    return result.passed ? "PASS" : result.skipped ? "SKIP" : "FAIL";
}

void StartCase(CaseRun* run) {
    run->thread = CreateThread(NULL, 0, CaseThread, run, 0, NULL);
    run->finished =
        !Check(&run->result, run->thread != NULL, "no thread for the case", "a thread of its own");
}

// Waits for the case until the deadline; a case still running then has failed.
void FinishCase(CaseRun* run, DWORD started, DWORD boundMs) {
    if (run->thread != NULL) {
        DWORD spent = GetTickCount() - started;
        DWORD left = spent < boundMs ? boundMs - spent : 0;
        DWORD waited = WaitForHandleOrInterrupt(run->thread, left);
        if (waited == WAIT_OBJECT_0 + 1) {
            EndInterrupted(END_STOPPED);
        }
        run->finished = waited == WAIT_OBJECT_0;
        if (!run->finished) {
            run->result = {false, false,
                           "still running after " + std::to_string(boundMs / 1000) + " s",
                           "every case to end well within that", GetTickCount() - started};
        }
    }
    Say(std::string(ResultWord(run->result)) + " " + run->definition->name + ": " +
        run->result.measured + " (expected: " + run->result.expected + ")");
}

// The report, where one was asked for; a report that cannot be written is said on standard error
// and changes nothing else.
void Report(const Options& options, ReportRun* report) {
    if (options.report.empty()) {
        return;
    }
    if (options.reportPorts && report->refusal.empty()) {
        KeepLines();
        report->portsAsked = true;
        report->portsStatus = RunPortSurvey(options.modulePath);
        report->portLines = KeptLines();
    }
    std::string failure;
    if (WriteReport(options.report, *report, options.hideAddresses, &failure)) {
        Say("report:       " + FullPath(options.report));
    } else {
        Refuse(failure);
    }
}

std::string LoadFailure(ModuleStatus status, const PortModule& module) {
    std::string text = ModuleFailureText(status, module);
    if (status == MODULE_NO_MONITOR) {
        text += ", so no port could print through it. Install the host port monitor first (see "
                "the deployment guide); kvcheck installs nothing.";
    }
    return text;
}

void ListCases() {
    for (const CaseDefinition& c : Cases()) {
        std::printf("%-20s %s\n", c.name, c.what);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int status = ParseOptions(argc, argv, &options);
    if (status >= 0) {
        return status;
    }
    if (options.list) {
        ListCases();
        return KVC_EXIT_PASSED;
    }
    WSADATA sockets;
    if (WSAStartup(MAKEWORD(1, 1), &sockets) != 0) {
        Refuse("Windows Sockets did not start");
        return KVC_EXIT_CANNOT_RUN;
    }
    if (options.hostHelper) {
        return RunHostHelper(FullPath(options.modulePath), options.helperPort, options.helperEvent);
    }
    if (options.ports) {
        return RunPortSurvey(options.modulePath);
    }
    InstallInterruptHandling({STOP_WITHIN_MS, nullptr, LastWords});
    SetUnhandledExceptionFilter(OnCrash);
    DWORD started = GetTickCount();

    std::string path =
        FullPath(options.modulePath.empty() ? DefaultModulePath() : options.modulePath);
    std::string architecture = ImageArchitecture(path);
    Say("kvcheck: the kvport module checked on this Windows");
    Say("DLL:          " + path);
    // The version as the release names it ("1.0.0"), as kvprint and Explorer show it.
    std::string version = ReadFileVersion(path).text;
    Say("version:      " + (version.empty() ? std::string("no version resource") : version));
    Say("architecture: " +
        (architecture.empty() ? std::string("unknown (the file cannot be read)") : architecture) +
        "; kvcheck " + OwnArchitecture());
    Say("Windows:      " + WindowsVersion());

    ReportRun report;
    report.dllPath = path;
    report.kind = options.quick ? "quick" : "full";
    report.network = options.network;
    PortModule module;
    ModuleStatus loaded = LoadPortModule(path, &module);
    if (loaded != MODULE_OK) {
        Refuse(LoadFailure(loaded, module));
        report.refusal = LoadFailure(loaded, module);
        report.exitStatus = KVC_EXIT_CANNOT_RUN;
        Report(options, &report);
        return KVC_EXIT_CANNOT_RUN;
    }
    int stale = 0;
    LONG opened = ERROR_SUCCESS;
    {
        // One wait for the hosts' registry lock, for the removal and the ports key alike.
        ScratchKeysHeld held;
        opened = held.error;
        bool made = false;
        if (held.held) {
            stale = ReapScratchKeys();
            opened = MakeScratchKey(KV_PORTS_KEY_PATH, &made);
        }
    }
    if (opened == ERROR_TIMEOUT) {
        Refuse("cannot make its temporary ports: " + KeysLockFailure(opened));
        return KVC_EXIT_CANNOT_RUN;
    }
    if (opened != ERROR_SUCCESS) {
        report.refusal =
            "cannot open " + KeyDisplayName(KV_PORTS_KEY_PATH) + " (error " +
            ErrorCodeLabel((DWORD)opened) +
            (opened == ERROR_ACCESS_DENIED ? ": run kvcheck as an administrator)" : ")");
        Refuse(report.refusal);
        report.exitStatus = KVC_EXIT_CANNOT_RUN;
        Report(options, &report);
        return KVC_EXIT_CANNOT_RUN;
    }
    Say("monitor:      \"" KV_MONITOR_NAME "\" installed; temporary ports kvcheck-" +
        std::to_string(GetCurrentProcessId()) + "-N under " + KeyDisplayName(KV_PORTS_KEY_PATH) +
        (stale > 0 ? " (removed " + std::to_string(stale) + " left by an earlier run)" : ""));

    CaseContext context;
    context.table = module.functions;
    context.network = options.network;
    context.quick = options.quick;
    context.module = module.library;
    context.modulePath = path;
    std::vector<std::unique_ptr<CaseRun>> runs;
    for (const CaseDefinition& c : Cases()) {
        if (options.cases.empty() ||
            std::find(options.cases.begin(), options.cases.end(), c.name) != options.cases.end()) {
            auto run = std::make_unique<CaseRun>();
            run->definition = &c;
            run->context = &context;
            runs.push_back(std::move(run));
        }
    }
    Say(std::string("run:          ") + (options.quick ? "quick" : "full") + ", " +
        std::to_string(runs.size()) + " cases, printers at " + options.network +
        ".N:9100; each case on its own thread, the counting one alone at the end");

    if (Interrupted()) {
        EndInterrupted(END_STOPPED);
    }
    DWORD bound = options.quick ? QUICK_BOUND_MS : FULL_BOUND_MS;
    for (auto& run : runs) {
        if (!run->definition->alone) {
            StartCase(run.get());
        }
    }
    bool allFinished = true;
    for (auto& run : runs) {
        if (!run->definition->alone) {
            FinishCase(run.get(), started, bound);
            allFinished = allFinished && run->finished;
        }
    }
    for (auto& run : runs) {
        if (run->definition->alone) {
            // Alone means alone: not beside a case that is still stuck.
            if (Check(&run->result, allFinished, "not run: another case did not end",
                      "a process with nothing else running")) {
                StartCase(run.get());
            }
            FinishCase(run.get(), started, bound);
            allFinished = allFinished && run->finished;
        }
    }

    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (auto& run : runs) {
        (run->result.passed ? passed : run->result.skipped ? skipped : failed)++;
        report.cases.push_back({run->definition->name, run->definition->what,
                                ResultWord(run->result), run->result.measured, run->result.expected,
                                run->result.ms});
    }
    if (!ClaimEnding()) {
        return KVC_EXIT_INTERRUPTED;
    }
    RemoveScratchKeys();
    DWORD took = GetTickCount() - started;
    char closing[128];
    std::snprintf(closing, sizeof(closing), "%d passed, %d failed, %d skipped (%.1f s)", passed,
                  failed, skipped, (double)took / 1000.0);
    Say(closing);
    status = failed > 0 ? KVC_EXIT_FAILED : skipped > 0 ? KVC_EXIT_SKIPPED : KVC_EXIT_PASSED;
    report.passed = passed;
    report.failed = failed;
    report.skipped = skipped;
    report.ms = took;
    report.exitStatus = status;
    Report(options, &report);
    if (!allFinished) {
        // A case is still inside the module: leave without running its detach code.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), (UINT)status);
    }
    for (auto& run : runs) {
        if (run->thread != NULL) {
            CloseHandle(run->thread);
        }
    }
    UnloadPortModule(&module);
    WSACleanup();
    return status;
}
