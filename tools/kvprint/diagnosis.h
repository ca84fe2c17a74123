// Failures in a person's words, with the exit status each one ends kvprint with: what the port's
// key holds as the module reads it, and what kvprint can tell from outside the module.
#pragma once

#include <string>

#include "tools/host/port_reading.h"
#include "tools/kvprint/exit_codes.h"
#include "tools/kvprint/host_run.h"
#include "tools/kvprint/registry.h"

struct Diagnosis {
    const Options* options;
    PortReading port; // the port's key as it stood when the document began
    std::string inputName;
    std::string moduleVersion; // "kvport.dll 1.0.0", for the summary; empty: not named
};

// "HOST:9100", "HOST (ADDRESS):9100" when the module's record of the connection names another
// address than HostName reads, or a note that the port names no printer.
std::string PrinterLabel(const Diagnosis& d);

std::string DescribeModuleFailure(ModuleStatus status, const PortModule& module,
                                  const Diagnosis& d);
// The message for a run that did not print, or ""; *code is set to its exit status.
std::string DescribeRunFailure(const RunResult& result, const Diagnosis& d, ExitCode* code);

std::string DescribeInputOpenFailure(const std::string& path, DWORD error);
std::string DescribeBackChannelOpenFailure(const std::string& path, DWORD error);
std::string DescribeBackChannelWriteFailure(const std::string& name, DWORD error);

// A warning when the end of a printed document took the whole timeout, or "".
std::string EndOfDocumentNote(const RunResult& result, const Diagnosis& d);
// The closing line: what the printer took, how fast, what came back, the retries; for an empty
// input, that no printer was contacted.
std::string Summary(const RunResult& result, const Stream& input, const Diagnosis& d);

// Why the text, by its characters, is no host name or address ("holds a port number; ..."), or "".
std::string HostNameCharacterProblem(const std::string& text);
