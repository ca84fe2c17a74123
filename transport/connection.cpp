// Opening and ending the connection to the print server.
#include "transport/connection.h"
#include "port/trace.h"
#include "transport/dotted_address.h"
#include "transport/ticks.h"

static void ClearAddress(sockaddr_in* address) {
    BYTE* bytes = (BYTE*)address;
    for (unsigned i = 0; i < sizeof(*address); i++) {
        bytes[i] = 0;
    }
}

// With a zero linger time on, closing the socket resets the connection; off, closing ends the
// stream. It is on from the connect to the start of the graceful close: a socket that the system
// closes for the module (its process ended or crashed mid-document) resets, so the printer does
// not take a cut-off job for a whole one.
static void SetZeroLinger(SOCKET s, u_short on) {
    linger setting;
    setting.l_onoff = on;
    setting.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&setting, sizeof(setting));
}

// Finds the IPv4 address of name, anew on every call: a dotted address is used as it stands, any
// other text is looked up. FALSE when the name names no server; readAs then holds what inet_addr
// read the name as (INADDR_NONE when it is not dotted), for the trace.
static BOOL ResolvePrinterAddress(const char* name, in_addr* address, u_long* readAs) {
    *readAs = INADDR_NONE;
    // The empty name would resolve to this machine's own address and send the job to whatever
    // listens on port 9100 here; it names no print server.
    if (name[0] == 0) {
        return FALSE;
    }
    u_long dotted = inet_addr(name);
    *readAs = dotted;
    if (dotted != INADDR_NONE) {
        // inet_addr also reads a part with a leading zero as octal, hex parts and fewer than four
        // parts: 127.0.0.040 is 127.0.0.32. Only an address that goes where it reads names the
        // printer; any other would send the job to a machine the administrator did not write.
        if (!IsPlainDottedAddress(name, dotted)) {
            return FALSE;
        }
        address->s_addr = dotted;
        return TRUE;
    }
    hostent* host = gethostbyname(name);
    if (host == NULL || host->h_addr_list == NULL || host->h_addr_list[0] == NULL) {
        return FALSE;
    }
    // Only a whole IPv4 address names the printer: a shorter one, filled up with zeros, or the
    // start of a longer one would send the job to some other machine.
    if (host->h_length != (int)sizeof(address->s_addr)) {
        return FALSE;
    }
    BYTE* to = (BYTE*)&address->s_addr;
    const BYTE* from = (const BYTE*)host->h_addr_list[0];
    for (unsigned i = 0; i < sizeof(address->s_addr); i++) {
        to[i] = from[i];
    }
    return TRUE;
}

BOOL OpenPrinterConnection(PortContext* port) {
    if (port->Socket != INVALID_SOCKET) {
        return TRUE;
    }
    sockaddr_in remote;
    ClearAddress(&remote);
    remote.sin_family = AF_INET;
    u_long readAs;
    if (!ResolvePrinterAddress(port->HostName, &remote.sin_addr, &readAs)) {
        TraceUnresolved(port, readAs);
        return FALSE;
    }
    remote.sin_port = htons(PRINTER_TCP_PORT);

    sockaddr_in local;
    ClearAddress(&local);
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = INADDR_ANY;

    port->Socket = socket(AF_INET, SOCK_STREAM, 0);
    if (port->Socket == INVALID_SOCKET) {
        TraceNoSocket(port);
        port->Status = PORT_STATUS_NO_SOCKET;
        return FALSE;
    }
    if (ConnectSocket(port->Socket, &local, &remote)) {
        TraceConnected(port, &remote);
        // The send buffer stays as the system sizes it (no SO_SNDBUF): any fixed size caps a
        // long link at that size per round trip, and a set size also turns off the system's own
        // sizing, which keeps the buffer small for a printer that reads slowly.
        return TRUE;
    }
    int error = WSAGetLastError();
    TraceConnectFailed(port, &remote, error);
    // No job byte has gone out on this socket, so nothing is lost by a reset; and when only the
    // switch to non-blocking mode failed, the socket is connected and still blocking, where a
    // drain's reads would wait on the printer without any bound.
    CloseConnection(port, &port->Socket, CLOSE_ABORTIVE);
    if (error != WSAEADDRINUSE) {
        port->Status = PORT_STATUS_CONNECT_FAILED;
    }
    return FALSE;
}

BOOL ConnectSocket(SOCKET s, const sockaddr_in* local, const sockaddr_in* remote) {
    if (local != NULL && bind(s, (const sockaddr*)local, sizeof(*local)) == SOCKET_ERROR) {
        return FALSE;
    }
    if (connect(s, (const sockaddr*)remote, sizeof(*remote)) == SOCKET_ERROR) {
        return FALSE;
    }
    SetZeroLinger(s, 1);
    u_long nonBlocking = 1;
    // The SDK's FIONBIO is an unsigned bit pattern; ioctlsocket takes the command as a long.
    return ioctlsocket(s, (long)FIONBIO, &nonBlocking) != SOCKET_ERROR;
}

static BOOL IsResetCode(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET;
}

// What the look just before the half-close found.
constexpr int LOOK_OPEN = 0;   // the printer's side is open: nothing more is waiting
constexpr int LOOK_ENDED = 1;  // it had ended its side, and its side still takes data
constexpr int LOOK_CLOSED = 2; // it had ended its side, and then refused the data
constexpr int LOOK_FAILED = 3; // a read failed with a code that is no reset
constexpr int LOOK_RESET = 4;  // a reset, with no end of stream from the printer before it

// The look reads at most this many times (64 KiB of replies): a printer that answered before it
// closed is looked past, and one that sends without pause does not hold the end here.
constexpr int LOOK_READS = 64;

// A printer that sent bytes within this long before the drain's timeout was still sending.
constexpr DWORD DRAIN_SENDING_MS = 1000;

// Looks, without waiting, at what the printer did before the end of the data: reads what is
// already waiting (thrown away like the drain's) until nothing is, the printer's end of stream or
// a failure. A printer whose side has ended is sent a write of no bytes, which adds nothing to the
// job and fails when the printer answered the data with a reset. *error: the failed call's code.
static int LookBeforeTheEnd(SOCKET s, char* buffer, int* error) {
    for (int i = 0; i < LOOK_READS; i++) {
        int n = recv(s, buffer, DRAIN_BUFFER_SIZE, 0);
        if (n == SOCKET_ERROR) {
            *error = WSAGetLastError();
            if (*error == WSAEWOULDBLOCK) {
                return LOOK_OPEN;
            }
            // Every byte was taken, so a reset here tells nothing of what the printer read.
            return IsResetCode(*error) ? LOOK_RESET : LOOK_FAILED;
        }
        if (n == 0) {
            if (send(s, buffer, 0, 0) == SOCKET_ERROR) {
                *error = WSAGetLastError();
                if (*error != WSAEWOULDBLOCK) {
                    return LOOK_CLOSED;
                }
            }
            return LOOK_ENDED;
        }
    }
    return LOOK_OPEN;
}

// Whether a printer that sent bytes at tick heardAt was still sending at the timeout.
static BOOL StillSending(BOOL heard, DWORD heardAt) {
    return heard && TicksSince(heardAt, GetTickCount()) < DRAIN_SENDING_MS;
}

// Ends the outgoing stream and throws away what the printer still sends until it closes its
// side, a read fails, or Timeout has passed since the close began. FALSE, with the stream not
// ended, when the connection was over before the end of the data: broken (the job is not whole)
// or reset after every byte was taken; the caller then resets the connection.
static BOOL DrainGracefully(PortContext* port, SOCKET s) {
    char drain[DRAIN_BUFFER_SIZE];
    DWORD start = GetTickCount();
    int error = 0;
    int look = LookBeforeTheEnd(s, drain, &error);
    if (look == LOOK_CLOSED || look == LOOK_FAILED) {
        TraceBrokenBeforeTheEnd(port, look == LOOK_CLOSED, error);
        return FALSE;
    }
    if (look == LOOK_RESET) {
        TraceDrainEnd(port, start, TRACE_DRAIN_RESET, error);
        return FALSE;
    }
    BOOL early = look == LOOK_ENDED;
    BOOL heard = FALSE;
    DWORD heardAt = start;
    // The document is whole: from here on, closing the socket ends the stream, also when the
    // process ends during the drain.
    SetZeroLinger(s, 0);
    shutdown(s, SD_SEND);
    for (;;) {
        int n = recv(s, drain, DRAIN_BUFFER_SIZE, 0);
        if (n == 0) {
            TraceDrainEnd(port, start, early ? TRACE_DRAIN_CLOSED_EARLY : TRACE_DRAIN_CLOSED, 0);
            break;
        }
        if (n == SOCKET_ERROR) {
            error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                if (early && IsResetCode(error)) {
                    // Its side was closed before the end of the data, so the data that came
                    // after was answered with this reset: it did not read the whole job.
                    TraceBrokenBeforeTheEnd(port, TRUE, error);
                    return FALSE;
                }
                TraceDrainEnd(port, start,
                              IsResetCode(error) ? TRACE_DRAIN_RESET : TRACE_DRAIN_ERROR, error);
                break;
            }
        } else {
            heard = TRUE;
            heardAt = GetTickCount();
        }
        Sleep(1);
        if (TicksSince(start, GetTickCount()) >= port->Timeout) {
            TraceDrainEnd(port, start,
                          StillSending(heard, heardAt) ? TRACE_DRAIN_TIMEOUT_SENDING
                                                       : TRACE_DRAIN_TIMEOUT_SILENT,
                          0);
            break;
        }
    }
    shutdown(s, SD_BOTH);
    return TRUE;
}

BOOL CloseConnection(PortContext* port, SOCKET* socket, DWORD mode) {
    SOCKET s = *socket;
    if (s == INVALID_SOCKET) {
        return TRUE;
    }
    // A graceful close that finds the connection over before the end of the data resets it: the
    // zero linger that the connect set is still on.
    if ((mode & CLOSE_ABORTIVE) != 0 || !DrainGracefully(port, s)) {
        SetZeroLinger(s, 1);
    }
    BOOL result = closesocket(s) != SOCKET_ERROR;
    *socket = INVALID_SOCKET;
    return result;
}
