// The timed send and receive loops. Sockets are non-blocking: every wait happens in select.
#include "transport/timed_transfer.h"
#include "port/trace.h"
#include "transport/ticks.h"

// The wait as select takes it: whole seconds and the rest in microseconds.
static void WaitToTimeval(DWORD waitMs, timeval* tv) {
    tv->tv_sec = (long)(waitMs / 1000);
    tv->tv_usec = (long)((waitMs % 1000) * 1000);
}

static BOOL WaitForSocket(SOCKET s, DWORD waitMs, BOOL forWrite) {
    timeval tv;
    WaitToTimeval(waitMs, &tv);
    fd_set set;
    set.fd_count = 1;
    set.fd_array[0] = s;
    // select that merely times out leaves the thread's last error as it was, and that slot is
    // shared with GetLastError: a stale ERROR_NOT_READY from the host's previous failed write
    // would otherwise be taken for a broken connection.
    WSASetLastError(0);
    int ready = forWrite ? select(0, NULL, &set, NULL, &tv) : select(0, &set, NULL, NULL, &tv);
    return ready == 1;
}

BOOL WaitWritable(SOCKET s, DWORD waitMs) {
    return WaitForSocket(s, waitMs, TRUE);
}

BOOL WaitReadable(SOCKET s, DWORD waitMs) {
    return WaitForSocket(s, waitMs, FALSE);
}

static BOOL IsNotReadyYet(int error) {
    return error == 0 || error == WSAEWOULDBLOCK;
}

BOOL SendWithTimeout(PortContext* port, SOCKET s, const BYTE* data, LONG length, LONG* counter) {
    LONG discarded = 0;
    if (counter == NULL) {
        counter = &discarded;
    }
    DWORD timeout = port->Timeout;
    DWORD progressMark = GetTickCount();
    const BYTE* position = data;
    LONG remaining = length;
    for (;;) {
        if (WaitWritable(s, SEND_WAIT_MS)) {
            int n = send(s, (const char*)position, remaining, 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) {
                    TraceSocketError(port, "send", *counter);
                    port->Status = PORT_STATUS_SOCKET_ERROR;
                    return FALSE;
                }
            } else {
                *counter += n;
                TraceProgress(port, n);
                if (n >= remaining) {
                    return TRUE;
                }
                if (n > 0) {
                    remaining -= n;
                    position += n;
                    progressMark = GetTickCount();
                }
            }
        } else if (!IsNotReadyYet(WSAGetLastError())) {
            TraceSocketError(port, "select", *counter);
            port->Status = PORT_STATUS_SOCKET_ERROR;
            return FALSE;
        } else {
            TraceStall(port, progressMark, *counter);
        }
        if (timeout != INFINITE_TIMEOUT && TicksSince(progressMark, GetTickCount()) >= timeout) {
            TraceTimeout(port, progressMark, *counter);
            port->Status = PORT_STATUS_TIMEOUT;
            return FALSE;
        }
    }
}

BOOL SendChunked(PortContext* port, SOCKET s, const BYTE* data, LONG length, LONG* counter) {
    const BYTE* position = data;
    LONG remaining = length;
    while (remaining > 0) {
        LONG block = remaining < MAX_SEND_CHUNK ? remaining : MAX_SEND_CHUNK;
        if (!SendWithTimeout(port, s, position, block, counter)) {
            return FALSE;
        }
        position += block;
        remaining -= block;
    }
    return TRUE;
}

static void SleepUntilReadDeadline(DWORD start) {
    for (;;) {
        DWORD elapsed = TicksSince(start, GetTickCount());
        if (elapsed >= READ_DEADLINE_MS) {
            return;
        }
        Sleep(READ_DEADLINE_MS - elapsed);
    }
}

LONG RecvWithTimeout(PortContext* port, SOCKET s, BYTE* buffer, LONG size) {
    DWORD timeout = port->Timeout;
    DWORD start = GetTickCount();
    for (;;) {
        if (WaitReadable(s, READ_POLL_MS)) {
            int n = recv(s, (char*)buffer, size, 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) {
                    port->Status = PORT_STATUS_SOCKET_ERROR;
                    return 0;
                }
            } else if (n > 0) {
                return n;
            } else {
                // The printer has closed its side (or the buffer has no room): nothing more can
                // arrive, and every further pass would find the socket readable at once and spin.
                // Without a deadline the read ends now; with one, it ends as an empty read does,
                // once the deadline has passed, sleeping out the rest.
                if (timeout != INFINITE_TIMEOUT) {
                    SleepUntilReadDeadline(start);
                }
                port->Status = PORT_STATUS_TIMEOUT;
                return 0;
            }
        } else if (!IsNotReadyYet(WSAGetLastError())) {
            port->Status = PORT_STATUS_SOCKET_ERROR;
            return 0;
        }
        if (timeout != INFINITE_TIMEOUT && TicksSince(start, GetTickCount()) >= READ_DEADLINE_MS) {
            port->Status = PORT_STATUS_TIMEOUT;
            return 0;
        }
    }
}
