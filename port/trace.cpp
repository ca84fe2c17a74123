// The module's decisions as records, made where they are taken and handed to Report, which
// writes them where the port's key asks.
#include "port/trace.h"
#include "port/decision.h"
#include "transport/ticks.h"

namespace {

BOOL Recording(const PortContext* port) {
    return port->Trace.On != 0 || port->Trace.EventLog != 0;
}

// A record of kind with no field but the port's own.
void ReportKind(PortContext* port, int kind) {
    Decision d;
    BeginDecision(&d, port, kind);
    Report(port, &d);
}

// A record of the send loop: this write's bytes and the document's, the stall, the timeout.
void ReportSend(PortContext* port, int kind, DWORD elapsed, LONG written) {
    Decision d;
    BeginDecision(&d, port, kind);
    d.Elapsed = elapsed;
    d.Taken = written;
    d.Document = port->DocumentBytes + (ULONGLONG)(DWORD)written;
    Report(port, &d);
}

} // namespace

void ReadTraceSetting(HKEY key, PortContext* port, LPCSTR portName) {
    if (!ReadRegistryDword(key, "Trace", &port->Trace.On)) {
        port->Trace.On = 0;
    }
    if (!ReadRegistryDword(key, KV_EVENT_LOG_VALUE, &port->Trace.EventLog)) {
        port->Trace.EventLog = 0;
    }
    if (!Recording(port)) {
        return;
    }
    for (DWORD i = 0; i < TRACE_NAME_SIZE && portName[i] != 0; i++) {
        port->Trace.Name[i] = portName[i];
    }
    Decision d;
    BeginDecision(&d, port, KV_EVENT_PORT_OPENED);
    d.HostNameRead = port->HostName[0] != 0;
    d.PortNameCut = lstrlenA(portName) > (int)TRACE_NAME_SIZE;
    Report(port, &d);
}

void TraceDocumentStart(PortContext* port) {
    if (!Recording(port)) {
        return;
    }
    port->Trace.DocumentStart = GetTickCount();
    port->Trace.Stalled = FALSE;
    port->Trace.Reset = FALSE;
    port->Trace.DrainEnd = 0;
    ReportKind(port, KV_EVENT_DOCUMENT_STARTED);
}

void TraceBusy(const PortContext* port) {
    if (!Recording(port)) {
        return;
    }
    ReportKind((PortContext*)port, KV_EVENT_BUSY);
}

void TracePortClosed(const PortContext* port) {
    if (!Recording(port)) {
        return;
    }
    ReportKind((PortContext*)port, port->Socket != INVALID_SOCKET ? KV_EVENT_CLOSED_MID_DOCUMENT
                                                                  : KV_EVENT_PORT_CLOSED);
}

void TraceUnresolved(const PortContext* port, DWORD readAs) {
    if (!Recording(port)) {
        return;
    }
    int error = WSAGetLastError();
    Decision d;
    if (port->HostName[0] == 0) {
        BeginDecision(&d, port, KV_EVENT_HOSTNAME_EMPTY);
    } else if (readAs != INADDR_NONE) {
        BeginDecision(&d, port, KV_EVENT_HOSTNAME_NOT_PLAIN);
        d.Address = readAs;
    } else {
        BeginDecision(&d, port, KV_EVENT_NAME_UNRESOLVED);
        // Only the resolver's own codes belong to the look-up; any other is left from earlier.
        if (error >= 11001 && error <= 11004) {
            d.Wsa = error;
        }
    }
    Report((PortContext*)port, &d);
}

void TraceNoSocket(const PortContext* port) {
    if (!Recording(port)) {
        return;
    }
    Decision d;
    BeginDecision(&d, port, KV_EVENT_NO_SOCKET);
    d.Wsa = WSAGetLastError();
    Report((PortContext*)port, &d);
}

void TraceConnected(PortContext* port, const sockaddr_in* remote) {
    if (!Recording(port)) {
        return;
    }
    port->Trace.Reset = FALSE;
    Decision d;
    BeginDecision(&d, port, KV_EVENT_CONNECTED);
    d.Address = remote->sin_addr.s_addr;
    Report(port, &d);
}

void TraceConnectFailed(const PortContext* port, const sockaddr_in* remote, int error) {
    if (!Recording(port)) {
        return;
    }
    Decision d;
    BeginDecision(&d, port, KV_EVENT_CONNECT_FAILED);
    d.Address = remote->sin_addr.s_addr;
    d.Wsa = error;
    Report((PortContext*)port, &d);
}

void TraceStall(PortContext* port, DWORD progressMark, LONG written) {
    if (!Recording(port) || port->Trace.Stalled) {
        return;
    }
    port->Trace.Stalled = TRUE;
    port->Trace.StallMark = progressMark;
    ReportSend(port, KV_EVENT_STALLED, TicksSince(progressMark, GetTickCount()), written);
}

void TraceProgress(PortContext* port, int taken) {
    if (!Recording(port) || !port->Trace.Stalled || taken <= 0) {
        return;
    }
    port->Trace.Stalled = FALSE;
    Decision d;
    BeginDecision(&d, port, KV_EVENT_TAKING_AGAIN);
    d.Elapsed = TicksSince(port->Trace.StallMark, GetTickCount());
    Report(port, &d);
}

void TraceTimeout(PortContext* port, DWORD progressMark, LONG written) {
    if (!Recording(port)) {
        return;
    }
    if (!port->Trace.Stalled) {
        port->Trace.Stalled = TRUE;
        port->Trace.StallMark = progressMark;
    }
    ReportSend(port, KV_EVENT_WRITE_TIMEOUT, TicksSince(progressMark, GetTickCount()), written);
}

void TraceSocketError(PortContext* port, const char* call, LONG written) {
    if (!Recording(port)) {
        return;
    }
    int error = WSAGetLastError();
    if (port->Socket == INVALID_SOCKET) {
        ReportKind(port, KV_EVENT_WRITE_AFTER_FAULT);
        return;
    }
    port->Trace.Reset = TRUE;
    Decision d;
    BeginDecision(&d, port, KV_EVENT_WRITE_FAULT);
    d.Call = call;
    d.Wsa = error;
    d.Taken = written;
    d.Document = port->DocumentBytes + (ULONGLONG)(DWORD)written;
    Report(port, &d);
}

void TraceDrainEnd(PortContext* port, DWORD start, int how, int error) {
    if (!Recording(port)) {
        return;
    }
    port->Trace.DrainError = error;
    port->Trace.DrainEnd = how;
    port->Trace.DrainMs = TicksSince(start, GetTickCount());
}

void TraceBrokenBeforeTheEnd(PortContext* port, BOOL early, int error) {
    if (!Recording(port)) {
        return;
    }
    port->Trace.Reset = TRUE;
    port->Trace.DrainEnd = 0;
    Decision d;
    BeginDecision(&d, port, early ? KV_EVENT_CLOSED_BEFORE_END : KV_EVENT_FAILED_BEFORE_END);
    d.Wsa = error;
    Report(port, &d);
}

void TraceDocumentEnd(PortContext* port) {
    if (!Recording(port)) {
        return;
    }
    int kind = port->Trace.Reset ? KV_EVENT_ENDED_AFTER_FAULT : KV_EVENT_ENDED_UNCONNECTED;
    switch (port->Trace.DrainEnd) {
    case TRACE_DRAIN_CLOSED:
        kind = KV_EVENT_PRINTED;
        break;
    case TRACE_DRAIN_CLOSED_EARLY:
        kind = KV_EVENT_CLOSED_EARLY_UNTOLD;
        break;
    case TRACE_DRAIN_RESET:
        kind = KV_EVENT_RESET_AFTER_END;
        break;
    case TRACE_DRAIN_TIMEOUT_SENDING:
        kind = KV_EVENT_END_TIMEOUT_SENDING;
        break;
    case TRACE_DRAIN_TIMEOUT_SILENT:
        kind = KV_EVENT_END_TIMEOUT_SILENT;
        break;
    case TRACE_DRAIN_ERROR:
        kind = KV_EVENT_END_READ_FAILED;
        break;
    default:
        break;
    }
    Decision d;
    BeginDecision(&d, port, kind);
    d.DocumentMs = TicksSince(port->Trace.DocumentStart, GetTickCount());
    d.Elapsed = port->Trace.DrainMs;
    d.Wsa = port->Trace.DrainError;
    port->Trace.DrainEnd = 0;
    Report(port, &d);
}
