// The job data path: a document's bytes to the printer, and what the printer sends back.
#include "port/port_context.h"
#include "transport/connection.h"
#include "transport/timed_transfer.h"

// The send loops count in signed 32 bits, so one write offers at most this many bytes.
static const DWORD MAX_WRITE_COUNT = 0x7FFFFFFF;

// BytesSent only has to tell whether any byte of the document was taken; it stops at the largest
// count instead of wrapping back to 0 in a document of several GiB, where a 0 would let a broken
// document connect again and send its tail as a new job.
static LONG AddSaturated(LONG total, LONG more) {
    if (more > 0 && total > (LONG)MAX_WRITE_COUNT - more) {
        return (LONG)MAX_WRITE_COUNT;
    }
    return total + more;
}

BOOL SendJobData(PortContext* port, const BYTE* data, DWORD count, LPDWORD written) {
    port->Status = PORT_STATUS_OK;
    if (port->BytesSent == 0) {
        if (!OpenPrinterConnection(port)) {
            CloseConnection(port, &port->Socket, CLOSE_GRACEFUL);
            return FALSE;
        }
        port->Flags |= PORT_FLAG_CONNECTED;
    }
    LONG offered = (LONG)(count > MAX_WRITE_COUNT ? MAX_WRITE_COUNT : count);
    LONG counter = 0;
    BOOL sent = SendChunked(port, port->Socket, data, offered, &counter);
    port->BytesSent = AddSaturated(port->BytesSent, counter);
    port->DocumentBytes += (ULONGLONG)(DWORD)counter;
    *written = (DWORD)counter;
    if (sent && (DWORD)offered < count) {
        // The rest was never offered. Reported like a timeout (Status stays PORT_STATUS_OK), so
        // the host repeats the write with the bytes not yet taken, on the same connection.
        return FALSE;
    }
    return sent;
}

BOOL WriteJobData(PortContext* port, const BYTE* data, DWORD count, LPDWORD written) {
    DWORD local = 0;
    if (SendJobData(port, data, count, &local)) {
        port->Flags &= ~PORT_FLAG_WRITE_FAILED;
        *written = local;
        return TRUE;
    }
    port->Flags |= PORT_FLAG_WRITE_FAILED;
    if (port->Status == PORT_STATUS_SOCKET_ERROR) {
        // The printer sees a reset, not an end of data, and so does not print a cut-off job.
        CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
    }
    *written = local;
    return FALSE;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    PortContext* port = (PortContext*)hPort;
    if (WriteJobData(port, pBuffer, cbBuf, pcbWritten)) {
        return TRUE;
    }
    SetLastError(port->Status == PORT_STATUS_SOCKET_ERROR ? ERROR_WRITE_FAULT : ERROR_NOT_READY);
    return FALSE;
}

BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
    PortContext* port = (PortContext*)hPort;
    *pcbRead = (DWORD)RecvWithTimeout(port, port->Socket, pBuffer, (LONG)cbBuffer);
    return TRUE;
}
