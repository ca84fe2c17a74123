// What the module's trace says about the job. kvprint switches the trace on for the ports it sets
// up (and for any port with --trace) and takes the lines of its own module (trace_capture.h); its
// reasons for a failed write are the module's own, read from these lines, never guessed from how
// long a call took. A line kvprint does not know is shown as the module wrote it and kept as the
// reason when it is the last one a failed write gave.
#pragma once

#include <string>

struct ModuleTrace {
    std::string prefix;        // the port's name as the module's lines show it, escaped
    bool show = false;         // --trace: every line on standard error as it comes
    bool on = false;           // the module said the trace is on for the port
    std::string unavailable;   // why kvprint cannot take the lines, or ""
    std::string writeSaid;     // the last write's last word: a not-ready or fault line, trimmed
    std::string writeOther;    // the last write's last line kvprint does not know
    bool writeStalled = false; // the write's reason is a printer that took nothing
    bool writeFault = false;   // the module's last word since BeginWriteTrace was a write fault
    std::string documentEnded; // the module's "document ended: " line, without those words
    bool endUntold = false; // that line says whether the printer read the whole job cannot be told
};

extern ModuleTrace g_trace;

// The port the lines are about, whose name they start with (escaped, and cut when long).
void SetTracePort(const std::string& portName);
// The callback for CaptureModuleTrace: shows the line with --trace and takes what it says.
void TakeTraceLine(const std::string& line, void* context);
// Before each write: what the module says next is about this one.
void BeginWriteTrace();
// The module's reason for the failed write, or "" when its trace said none.
std::string ModuleReason();
