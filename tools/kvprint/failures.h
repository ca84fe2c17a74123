// Failures described in a person's words, with the exit status each one ends kvprint with.
#pragma once

#include <string>

#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/module_loader.h"
#include "tools/kvprint/print_run.h"

struct FailureContext {
    std::string modulePath;
    std::string portName;
    bool portKeyFound = false;
    std::string hostName; // as the port's key holds it
    bool hostFromCommandLine = false;
    DWORD timeoutMs = 0; // the document's timeout
    std::string inputName;
};

std::string DescribeModuleFailure(ModuleStatus status, DWORD error, const FailureContext& context);

// The message for a run that did not print; *code is set to its exit status.
std::string DescribeRunFailure(const RunResult& result, const FailureContext& context,
                               ExitCode* code);

// "HOST:9100", or a note that the port names no printer.
std::string PrinterLabel(const std::string& hostName);
