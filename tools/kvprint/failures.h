// Failures described in a person's words, with the exit status each one ends kvprint with.
#pragma once

#include <string>

#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/module_loader.h"
#include "tools/kvprint/print_run.h"
#include "tools/kvprint/registry_setup.h"

struct FailureContext {
    std::string modulePath;
    std::string portName;
    bool portKeyFound = false;
    PortHostName host; // as the port's key holds it
    bool hostFromCommandLine = false;
    DWORD timeoutMs = 0; // the document's timeout
    std::string inputName;
};

std::string DescribeModuleFailure(ModuleStatus status, DWORD error, const FailureContext& context);

// The message for a run that did not print; *code is set to its exit status.
std::string DescribeRunFailure(const RunResult& result, const FailureContext& context,
                               ExitCode* code);

// "HOST:9100", or a note that the port names no printer.
std::string PrinterLabel(const FailureContext& context);

// Files that cannot be opened: the input (exit 6) and the back channel (exit 7).
std::string DescribeInputOpenFailure(const std::string& path, DWORD error);
std::string DescribeBackChannelOpenFailure(const std::string& path, DWORD error);
std::string DescribeBackChannelWriteFailure(const std::string& name, DWORD error);

// A warning when the end of a printed document took the whole timeout, or "".
std::string EndOfDocumentNote(const RunResult& result, const FailureContext& context);

// The summary of a document that had no bytes at all: no printer was contacted.
std::string EmptyInputSummary(const FailureContext& context);
