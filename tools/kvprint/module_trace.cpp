// Reading the module's lines: "kvport PORT: TEXT", TEXT as port/trace.cpp writes it.
#include "tools/kvprint/module_trace.h"

#include <cstdlib>

#include "tools/host/escaped.h"
#include "tools/kvprint/console.h"
#include "tools/kvprint/interrupt.h"

ModuleTrace g_trace;

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The ms figure that follows prefix, as a tick in the past: when that span began.
DWORD TickBefore(const std::string& text, const char* prefix) {
    DWORD ms = (DWORD)std::strtoul(text.c_str() + std::char_traits<char>::length(prefix), NULL, 10);
    DWORD since = GetTickCount() - ms;
    return since == 0 ? 1 : since; // 0 is "not stalled"
}

// The module's hints to its host ("the next write tries again") say what kvprint does anyway;
// its own message says what comes next.
std::string Trimmed(std::string text) {
    const char* hints[] = {"; the next write tries again", "; the next write looks it up again",
                           "; the connection stays open for the host's repeat",
                           "; the connection is reset"};
    for (const char* hint : hints) {
        size_t at = text.rfind(hint);
        if (at != std::string::npos && at + std::char_traits<char>::length(hint) == text.size()) {
            text.erase(at);
        }
    }
    return StartsWith(text, "not ready: ") ? text.substr(11) : text;
}

void Take(const std::string& text) {
    if (StartsWith(text, "port opened with trace on")) {
        g_trace.on = true;
    } else if (StartsWith(text, "connected to ")) {
        g_job.connected = true;
        g_job.refused = false;
        g_job.stalledSince = 0;
    } else if (StartsWith(text, "printer stalled: it took nothing for ")) {
        g_job.stalledSince = TickBefore(text, "printer stalled: it took nothing for ");
    } else if (StartsWith(text, "printer takes data again")) {
        g_job.stalledSince = 0;
    } else if (StartsWith(text, "not ready: the printer took nothing for ")) {
        g_job.stalledSince = TickBefore(text, "not ready: the printer took nothing for ");
        g_trace.writeSaid = Trimmed(text);
        g_trace.writeStalled = true;
    } else if (StartsWith(text, "not ready: ")) {
        // No connection: refused, no answer, a name without an address, a HostName refused.
        g_job.refused = true;
        g_trace.writeSaid = Trimmed(text);
        g_trace.writeStalled = false;
    } else if (StartsWith(text, "write fault: ")) {
        g_trace.writeSaid = Trimmed(text.substr(13));
        g_trace.writeStalled = false;
        g_trace.writeFault = true;
    } else if (StartsWith(text, "document ended: ")) {
        g_trace.documentEnded = text.substr(16);
    } else if (!StartsWith(text, "document started") && !StartsWith(text, "port closed") &&
               !StartsWith(text, "busy")) {
        g_trace.writeOther = text;
    }
}

} // namespace

void SetTracePort(const std::string& portName) {
    // The module's lines show the name escaped, as between quotes, and may cut a long one: a line
    // is the port's when its name is the start of this.
    g_trace.prefix = Escaped(portName, true);
}

void TakeTraceLine(const std::string& whole, void*) {
    if (g_trace.show) {
        ShowTraceLine(whole);
    }
    // "kvport NAME: TEXT"; NAME may hold ": " itself, so each place is tried. The fields after
    // the sentence's tab (escaped as \x09 here) are not part of TEXT.
    std::string line = whole.substr(0, whole.find("\\x09event="));
    if (!StartsWith(line, "kvport ")) {
        return;
    }
    for (size_t colon = line.find(": ", 7); colon != std::string::npos;
         colon = line.find(": ", colon + 1)) {
        size_t length = colon - 7;
        if (length > 0 && length <= g_trace.prefix.size() &&
            g_trace.prefix.compare(0, length, line, 7, length) == 0) {
            Take(line.substr(colon + 2));
            return;
        }
    }
}

void BeginWriteTrace() {
    g_trace.writeSaid.clear();
    g_trace.writeOther.clear();
    g_trace.writeStalled = false;
    g_trace.writeFault = false;
}

std::string ModuleReason() {
    return !g_trace.writeSaid.empty() ? g_trace.writeSaid : g_trace.writeOther;
}
