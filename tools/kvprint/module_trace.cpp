// The module's records of kvprint's own port, as the job's state.
#include "tools/kvprint/module_trace.h"

#include "include/kvport_events.h"
#include "tools/host/escaped.h"
#include "tools/host/module_record.h"
#include "tools/kvprint/console.h"
#include "tools/kvprint/interrupt.h"

ModuleTrace g_trace;

namespace {

// When a span of ms that ends now began; 0 is "not stalled".
DWORD TickBefore(const ModuleRecord& record) {
    unsigned long long ms = 0;
    RecordNumber(record, KV_FIELD_ELAPSED, &ms);
    DWORD since = GetTickCount() - (DWORD)ms;
    return since == 0 ? 1 : since;
}

void NotReady(const ModuleRecord& record, bool stalled) {
    g_trace.writeSaid = record.sentence;
    g_trace.writeKind = record.event;
    g_trace.writeStalled = stalled;
}

void Take(const ModuleRecord& record) {
    const std::string* address = RecordField(record, KV_FIELD_ADDRESS);
    switch (record.event) {
    case KV_EVENT_PORT_OPENED: {
        const std::string* hostName = RecordField(record, KV_FIELD_HOSTNAME);
        g_trace.on = true;
        g_trace.openedSaid = record.sentence;
        g_trace.hostNameRead = hostName != nullptr;
        g_trace.hostName = hostName != nullptr ? *hostName : "";
        break;
    }
    case KV_EVENT_CONNECTED:
        g_trace.address = address != nullptr ? *address : "";
        g_job.connected = true;
        g_job.refused = false;
        g_job.stalledSince = 0;
        break;
    case KV_EVENT_STALLED:
        g_job.stalledSince = TickBefore(record);
        break;
    case KV_EVENT_TAKING_AGAIN:
        g_job.stalledSince = 0;
        break;
    case KV_EVENT_WRITE_TIMEOUT:
        g_job.stalledSince = TickBefore(record);
        NotReady(record, true);
        break;
    case KV_EVENT_HOSTNAME_EMPTY:
    case KV_EVENT_HOSTNAME_NOT_PLAIN:
        g_trace.noPrinter = record.sentence;
        g_job.refused = true;
        NotReady(record, false);
        break;
    case KV_EVENT_NAME_UNRESOLVED:
        g_trace.noAddress = record.sentence;
        g_job.refused = true;
        NotReady(record, false);
        break;
    case KV_EVENT_NO_SOCKET:
    case KV_EVENT_CONNECT_FAILED:
        g_job.refused = true;
        NotReady(record, false);
        break;
    case KV_EVENT_WRITE_FAULT:
    case KV_EVENT_WRITE_AFTER_FAULT:
    case KV_EVENT_CLOSED_BEFORE_END:
    case KV_EVENT_FAILED_BEFORE_END:
        NotReady(record, false);
        g_trace.writeFault = true;
        break;
    case KV_EVENT_DOCUMENT_STARTED:
    case KV_EVENT_BUSY:
    case KV_EVENT_PORT_CLOSED:
    case KV_EVENT_CLOSED_MID_DOCUMENT:
        break;
    default:
        // Every other kind ends a document, also one this kvprint does not know yet.
        g_trace.endKind = record.event;
        g_trace.documentEnded = record.sentence;
        break;
    }
}

} // namespace

void SetTracePort(const std::string& portName) {
    g_trace.portName = portName;
}

void TakeTraceLine(const std::string& line, void*) {
    if (g_trace.show) {
        ShowTraceLine(Escaped(line));
    }
    // The lines show a long port name cut: a record is the port's when its name starts the
    // port's.
    ModuleRecord record;
    std::string sentence;
    if (ReadModuleRecord(line, &record)) {
        if (!record.port.empty() &&
            g_trace.portName.compare(0, record.port.size(), record.port) == 0) {
            Take(record);
        }
    } else if (ReadFieldlessLine(line, g_trace.portName, &sentence)) {
        // A module of an older release writes no fields: its words are the reason shown, and
        // nothing is decided by them.
        g_trace.writeUnread = sentence;
    }
}

void BeginWriteTrace() {
    g_trace.writeSaid.clear();
    g_trace.writeKind = 0;
    g_trace.writeUnread.clear();
    g_trace.writeStalled = false;
    g_trace.writeFault = false;
}

std::string ModuleReason() {
    return !g_trace.writeSaid.empty() ? g_trace.writeSaid : g_trace.writeUnread;
}
