// What the module's records say about the job. kvprint switches the trace on for the port it
// prints through and takes the lines of its own module (tools/host/trace_capture.h); each line's
// record (tools/host/module_record.h) gives the decision's kind and fields, and the module's
// sentence, which kvprint shows as the module wrote it. No word of a sentence is read.
#pragma once

#include <string>

struct ModuleTrace {
    std::string portName;      // the port kvprint prints through
    bool show = false;         // --trace: every line on standard error as it comes
    bool on = false;           // the module's record of the port's opening came
    std::string unavailable;   // why kvprint cannot take the lines, or ""
    bool hostNameRead = false; // the opening's record gave the HostName the module read
    std::string hostName;      // that HostName, its bytes as they are
    std::string openedSaid;    // the module's sentence on the port's opening
    std::string address;       // where the module connected ("a.b.c.d"), or ""
    std::string noPrinter;     // the module's sentence on a HostName it refused, or ""
    std::string noAddress;     // the module's sentence on a HostName that gave no address, or ""
    std::string writeSaid;     // the module's sentence on the last write's failure
    int writeKind = 0;         // its kind
    std::string writeUnread;   // the last write's last line without a record (an older module)
    bool writeStalled = false; // the write's reason is a printer that took nothing
    bool writeFault = false;   // the module's last word since BeginWriteTrace was a write fault
    int endKind = 0;           // the record that ended the document, or 0
    std::string documentEnded; // its sentence
};

extern ModuleTrace g_trace;

// The port the records are about.
void SetTracePort(const std::string& portName);
// The callback for CaptureModuleTrace: shows the line with --trace and takes its record.
void TakeTraceLine(const std::string& line, void* context);
// Before each write: what the module says next is about this one.
void BeginWriteTrace();
// The module's sentence on the failed write, else the last line of the write that had no record,
// or "" when its trace said none.
std::string ModuleReason();
