// The trace's lines: built on the stack, bounded, with every byte that is not printable escaped,
// and written through OutputDebugStringA.
#include "port/trace.h"
#include "include/socket_codes.h"
#include "transport/connection.h"
#include "transport/ticks.h"

namespace {

// A line under construction. Text past the bound is dropped, and the line then ends in "...".
struct Line {
    char Text[TRACE_LINE_SIZE];
    int Length;
    BOOL Cut;
};

// The room for text: the rest holds "...", the newline and the terminator.
const int LINE_TEXT_LIMIT = TRACE_LINE_SIZE - 5;

void PutChar(Line* line, char c) {
    if (line->Length < LINE_TEXT_LIMIT) {
        line->Text[line->Length++] = c;
    } else {
        line->Cut = TRUE;
    }
}

void Put(Line* line, const char* text) {
    for (const char* c = text; *c != 0; c++) {
        PutChar(line, *c);
    }
}

void PutNumber(Line* line, DWORD value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        PutChar(line, digits[--count]);
    }
}

void PutSigned(Line* line, LONG value) {
    if (value < 0) {
        PutChar(line, '-');
        PutNumber(line, (DWORD)0 - (DWORD)value);
    } else {
        PutNumber(line, (DWORD)value);
    }
}

// Bytes as they came from the registry: printable ASCII stays, a backslash or a quote is
// escaped, and anything else becomes \xHH, so that no byte of a name can end or forge a line.
void PutEscaped(Line* line, const char* bytes, DWORD size) {
    for (DWORD i = 0; i < size && bytes[i] != 0; i++) {
        BYTE b = (BYTE)bytes[i];
        if (b == '\\' || b == '"') {
            PutChar(line, '\\');
        }
        PutTraceByte(line, PutChar, b);
    }
}

void PutAddress(Line* line, const sockaddr_in* address) {
    const BYTE* a = (const BYTE*)&address->sin_addr.s_addr;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            PutChar(line, '.');
        }
        PutNumber(line, a[i]);
    }
    PutChar(line, ':');
    PutNumber(line, PRINTER_TCP_PORT);
}

void PutSocketCode(Line* line, int code) {
    for (const ErrorName& known : SOCKET_CODES) {
        if (known.Code == code) {
            Put(line, known.Name);
            Put(line, " (");
            PutSigned(line, code);
            Put(line, ": ");
            Put(line, known.Meaning);
            PutChar(line, ')');
            return;
        }
    }
    Put(line, "Windows Sockets code ");
    PutSigned(line, code);
}

// Starts a line with the module's and the port's name.
void Begin(Line* line, const PortContext* port) {
    line->Length = 0;
    line->Cut = FALSE;
    Put(line, "kvport ");
    PutEscaped(line, port->Trace.Name, TRACE_NAME_SIZE + 1);
    Put(line, ": ");
}

// Ends the line and writes it. OutputDebugStringA may change the thread's last error (under
// Wine it does, whether a viewer listens or not), and that slot is what the host reads.
void Emit(Line* line) {
    int end = line->Length;
    if (line->Cut) {
        for (int i = 0; i < 3; i++) {
            line->Text[end++] = '.';
        }
    }
    line->Text[end++] = '\n';
    line->Text[end] = 0;
    DWORD lastError = GetLastError();
    OutputDebugStringA(line->Text);
    if (GetLastError() != lastError) {
        SetLastError(lastError);
    }
}

void PutHostName(Line* line, const PortContext* port) {
    Put(line, "HostName \"");
    PutEscaped(line, port->HostName, HOST_NAME_SIZE);
    PutChar(line, '"');
}

// This write's bytes and the document's, for the lines of the send loop.
void PutCounts(Line* line, const PortContext* port, LONG written) {
    PutSigned(line, written);
    Put(line, " bytes of this write taken, ");
    // Both counts are at most the largest LONG, so their sum fits unsigned 32 bits.
    PutNumber(line, (DWORD)port->BytesSent + (DWORD)written);
    Put(line, " in the document");
}

void PutTimeout(Line* line, DWORD timeout) {
    if (timeout == INFINITE_TIMEOUT) {
        Put(line, "no timeout");
    } else {
        Put(line, "timeout ");
        PutNumber(line, timeout);
        Put(line, " ms");
    }
}

} // namespace

void ReadTraceSetting(HKEY key, PortContext* port, LPCSTR portName) {
    if (!ReadRegistryDword(key, "Trace", &port->Trace.On) || port->Trace.On == 0) {
        port->Trace.On = 0;
        return;
    }
    for (DWORD i = 0; i < TRACE_NAME_SIZE && portName[i] != 0; i++) {
        port->Trace.Name[i] = portName[i];
    }
    Line line;
    Begin(&line, port);
    Put(&line, "port opened with trace on; ");
    if (port->HostName[0] == 0) {
        Put(&line, "HostName is empty (missing, empty, or a value of more than 17 bytes)");
    } else {
        PutHostName(&line, port);
    }
    if (lstrlenA(portName) > (int)TRACE_NAME_SIZE) {
        Put(&line, "; the port name is longer than these lines show");
    }
    Emit(&line);
}

void TraceDocumentStart(PortContext* port) {
    if (!port->Trace.On) {
        return;
    }
    port->Trace.DocumentStart = GetTickCount();
    port->Trace.Stalled = FALSE;
    port->Trace.Reset = FALSE;
    port->Trace.DrainEnd = 0;
    Line line;
    Begin(&line, port);
    Put(&line, "document started");
    Emit(&line);
}

void TraceBusy(const PortContext* port) {
    if (!port->Trace.On) {
        return;
    }
    Line line;
    Begin(&line, port);
    Put(&line, "busy (ERROR_BUSY 170): a document was started while one is open; it goes on");
    Emit(&line);
}

void TracePortClosed(const PortContext* port) {
    if (!port->Trace.On) {
        return;
    }
    Line line;
    Begin(&line, port);
    Put(&line, "port closed");
    if (port->Socket != INVALID_SOCKET) {
        Put(&line, " with its document not ended: the connection is reset");
    }
    Emit(&line);
}

void TraceUnresolved(const PortContext* port, DWORD readAs) {
    if (!port->Trace.On) {
        return;
    }
    int error = WSAGetLastError();
    Line line;
    Begin(&line, port);
    if (port->HostName[0] == 0) {
        Put(&line, "not ready: HostName is empty, so there is no printer to connect to");
    } else if (readAs != INADDR_NONE) {
        sockaddr_in address;
        address.sin_addr.s_addr = readAs;
        Put(&line, "not ready: ");
        PutHostName(&line, port);
        Put(&line, " would go to ");
        PutAddress(&line, &address);
        Put(&line, " (a part with a leading zero reads as octal, 0x as hex, fewer parts fill up);"
                   " refused: write the address as four plain decimal numbers");
    } else {
        Put(&line, "not ready: ");
        PutHostName(&line, port);
        Put(&line, " gives no IPv4 address");
        // Only the resolver's own codes belong to the look-up; any other is left from earlier.
        if (error >= 11001 && error <= 11004) {
            Put(&line, ": ");
            PutSocketCode(&line, error);
        }
        Put(&line, "; the next write looks it up again");
    }
    Emit(&line);
}

void TraceNoSocket(const PortContext* port) {
    if (!port->Trace.On) {
        return;
    }
    int error = WSAGetLastError();
    Line line;
    Begin(&line, port);
    Put(&line, "not ready: no socket could be made: ");
    PutSocketCode(&line, error);
    Emit(&line);
}

void TraceConnected(PortContext* port, const sockaddr_in* remote) {
    if (!port->Trace.On) {
        return;
    }
    port->Trace.Reset = FALSE;
    Line line;
    Begin(&line, port);
    Put(&line, "connected to ");
    PutAddress(&line, remote);
    Put(&line, " (");
    PutHostName(&line, port);
    PutChar(&line, ')');
    Emit(&line);
}

void TraceConnectFailed(const PortContext* port, const sockaddr_in* remote, int error) {
    if (!port->Trace.On) {
        return;
    }
    Line line;
    Begin(&line, port);
    Put(&line, "not ready: cannot connect to ");
    PutAddress(&line, remote);
    Put(&line, " (");
    PutHostName(&line, port);
    Put(&line, "): ");
    PutSocketCode(&line, error);
    Put(&line, "; the next write tries again");
    Emit(&line);
}

void TraceStall(PortContext* port, DWORD progressMark, LONG written) {
    if (!port->Trace.On || port->Trace.Stalled) {
        return;
    }
    port->Trace.Stalled = TRUE;
    port->Trace.StallMark = progressMark;
    Line line;
    Begin(&line, port);
    Put(&line, "printer stalled: it took nothing for ");
    PutNumber(&line, TicksSince(progressMark, GetTickCount()));
    Put(&line, " ms; ");
    PutCounts(&line, port, written);
    Put(&line, "; waiting, ");
    PutTimeout(&line, port->Timeout);
    Emit(&line);
}

void TraceProgress(PortContext* port, int taken) {
    if (!port->Trace.On || !port->Trace.Stalled || taken <= 0) {
        return;
    }
    port->Trace.Stalled = FALSE;
    Line line;
    Begin(&line, port);
    Put(&line, "printer takes data again after ");
    PutNumber(&line, TicksSince(port->Trace.StallMark, GetTickCount()));
    Put(&line, " ms without taking any");
    Emit(&line);
}

void TraceTimeout(PortContext* port, DWORD progressMark, LONG written) {
    if (!port->Trace.On) {
        return;
    }
    if (!port->Trace.Stalled) {
        port->Trace.Stalled = TRUE;
        port->Trace.StallMark = progressMark;
    }
    Line line;
    Begin(&line, port);
    Put(&line, "not ready: the printer took nothing for ");
    PutNumber(&line, TicksSince(progressMark, GetTickCount()));
    Put(&line, " ms (");
    PutTimeout(&line, port->Timeout);
    Put(&line, "); ");
    PutCounts(&line, port, written);
    Put(&line, "; the connection stays open for the host's repeat");
    Emit(&line);
}

void TraceSocketError(PortContext* port, const char* call, LONG written) {
    if (!port->Trace.On) {
        return;
    }
    int error = WSAGetLastError();
    Line line;
    Begin(&line, port);
    if (port->Socket == INVALID_SOCKET) {
        Put(&line, "write fault: the document's connection was reset by an earlier fault, so "
                   "nothing more of it is sent");
    } else {
        port->Trace.Reset = TRUE;
        Put(&line, "write fault: ");
        Put(&line, call);
        Put(&line, " failed with ");
        PutSocketCode(&line, error);
        Put(&line, "; ");
        PutCounts(&line, port, written);
        Put(&line, "; the connection is reset");
    }
    Emit(&line);
}

void TraceDrainEnd(PortContext* port, DWORD start, int how, int error) {
    if (!port->Trace.On) {
        return;
    }
    port->Trace.DrainError = error;
    port->Trace.DrainEnd = how;
    port->Trace.DrainMs = TicksSince(start, GetTickCount());
}

void TraceBrokenBeforeTheEnd(PortContext* port, BOOL early, int error) {
    if (!port->Trace.On) {
        return;
    }
    port->Trace.Reset = TRUE;
    port->Trace.DrainEnd = 0;
    Line line;
    Begin(&line, port);
    Put(&line, early ? "write fault: the printer closed its side before the end of the data, and "
                       "the connection then failed with "
                     : "write fault: before the end of the data the connection failed with ");
    PutSocketCode(&line, error);
    Put(&line, "; ");
    PutSigned(&line, port->BytesSent);
    Put(&line, " bytes in the document, not all of them read; the connection is reset");
    Emit(&line);
}

void TraceDocumentEnd(PortContext* port) {
    if (!port->Trace.On) {
        return;
    }
    Line line;
    Begin(&line, port);
    Put(&line, "document ended: ");
    PutSigned(&line, port->BytesSent);
    Put(&line, " bytes in ");
    PutNumber(&line, TicksSince(port->Trace.DocumentStart, GetTickCount()));
    Put(&line, " ms; ");
    switch (port->Trace.DrainEnd) {
    case TRACE_DRAIN_CLOSED:
        Put(&line, "the printer closed its side ");
        PutNumber(&line, port->Trace.DrainMs);
        Put(&line, " ms after the end of the data");
        break;
    case TRACE_DRAIN_CLOSED_EARLY:
        Put(&line, "the printer had closed its side before the end of the data and sent no reset; "
                   "whether it read the whole job cannot be told");
        break;
    case TRACE_DRAIN_RESET:
        Put(&line, "reset after the end of the data: whether the printer read the whole job cannot "
                   "be told (");
        PutSocketCode(&line, port->Trace.DrainError);
        Put(&line, ", ");
        PutNumber(&line, port->Trace.DrainMs);
        Put(&line, " ms after the end of the data)");
        break;
    case TRACE_DRAIN_TIMEOUT_SENDING:
    case TRACE_DRAIN_TIMEOUT_SILENT:
        Put(&line, port->Trace.DrainEnd == TRACE_DRAIN_TIMEOUT_SENDING
                       ? "the printer was still sending and "
                       : "the printer was silent and ");
        Put(&line, "had not closed its side when the timeout passed (");
        PutNumber(&line, port->Trace.DrainMs);
        Put(&line, " ms, ");
        PutTimeout(&line, port->Timeout);
        Put(&line, "); the connection is closed, and whether the printer gets the rest cannot be "
                   "told: what it sends from now on is answered with a reset");
        break;
    case TRACE_DRAIN_ERROR:
        Put(&line, "a read after the end of the data failed after ");
        PutNumber(&line, port->Trace.DrainMs);
        Put(&line, " ms with ");
        PutSocketCode(&line, port->Trace.DrainError);
        break;
    default:
        Put(&line, port->Trace.Reset ? "its connection had been reset after a write fault"
                                     : "no connection was open");
        break;
    }
    port->Trace.DrainEnd = 0;
    Emit(&line);
}
