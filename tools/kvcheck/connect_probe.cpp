#include "tools/kvcheck/connect_probe.h"

#include "tools/host/error_names.h"

namespace {

struct Attempt {
    Probe* probe;
    SOCKET socket;
    DWORD start;
    bool pending;
};

ProbeOutcome OutcomeOf(int error) {
    switch (error) {
    case 0:
        return PROBE_CONNECTED;
    case WSAECONNREFUSED:
        return PROBE_REFUSED;
    case WSAETIMEDOUT:
        return PROBE_NO_ANSWER;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return PROBE_NO_ROUTE;
    default:
        return PROBE_FAILED;
    }
}

void Settle(Attempt* attempt, int error) {
    attempt->probe->outcome = OutcomeOf(error);
    attempt->probe->error = error;
    attempt->probe->ms = GetTickCount() - attempt->start;
    attempt->pending = false;
}

// Starts a non-blocking connect; false when it settled at once (made or failed).
bool StartAttempt(Attempt* attempt) {
    attempt->start = GetTickCount();
    attempt->pending = true;
    attempt->socket = socket(AF_INET, SOCK_STREAM, 0);
    if (attempt->socket == INVALID_SOCKET) {
        Settle(attempt, WSAGetLastError());
        return false;
    }
    // Closing resets the connection: the printer sees no end of a job, only a reset.
    linger reset = {1, 0};
    setsockopt(attempt->socket, SOL_SOCKET, SO_LINGER, (const char*)&reset, sizeof(reset));
    u_long nonBlocking = 1;
    if (ioctlsocket(attempt->socket, (long)FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        Settle(attempt, WSAGetLastError());
        return false;
    }
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(PRINTER_TCP_PORT);
    remote.sin_addr = attempt->probe->address;
    if (connect(attempt->socket, (const sockaddr*)&remote, sizeof(remote)) != SOCKET_ERROR) {
        Settle(attempt, 0);
        return false;
    }
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
        Settle(attempt, error);
        return false;
    }
    return true;
}

// A socket that select marks has settled: its pending error tells how.
void SettleMarked(Attempt* attempt) {
    int error = 0;
    int size = sizeof(error);
    if (getsockopt(attempt->socket, SOL_SOCKET, SO_ERROR, (char*)&error, &size) == SOCKET_ERROR) {
        error = WSAGetLastError();
    }
    Settle(attempt, error);
}

// At most FD_SETSIZE attempts at once, the limit of one select.
void RunBatch(Attempt* attempts, size_t count, DWORD boundMs) {
    size_t pending = 0;
    for (size_t i = 0; i < count; i++) {
        if (StartAttempt(&attempts[i])) {
            pending++;
        }
    }
    DWORD start = GetTickCount();
    while (pending > 0) {
        DWORD spent = GetTickCount() - start;
        if (spent >= boundMs) {
            break;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (size_t i = 0; i < count; i++) {
            if (attempts[i].pending) {
                FD_SET(attempts[i].socket, &writable);
                FD_SET(attempts[i].socket, &failed);
            }
        }
        DWORD left = boundMs - spent;
        timeval wait = {(long)(left / 1000), (long)(left % 1000) * 1000};
        int marked = select(0, NULL, &writable, &failed, &wait);
        if (marked == SOCKET_ERROR) {
            int error = WSAGetLastError();
            for (size_t i = 0; i < count; i++) {
                if (attempts[i].pending) {
                    Settle(&attempts[i], error);
                }
            }
            pending = 0;
        }
        for (size_t i = 0; i < count && marked > 0; i++) {
            if (attempts[i].pending && (FD_ISSET(attempts[i].socket, &writable) ||
                                        FD_ISSET(attempts[i].socket, &failed))) {
                SettleMarked(&attempts[i]);
                pending--;
            }
        }
    }
    for (size_t i = 0; i < count; i++) {
        if (attempts[i].pending) {
            attempts[i].probe->outcome = PROBE_NO_ANSWER;
            attempts[i].probe->error = 0;
            attempts[i].probe->ms = boundMs;
        }
        if (attempts[i].socket != INVALID_SOCKET) {
            closesocket(attempts[i].socket);
        }
    }
}

} // namespace

void RunProbes(std::vector<Probe>* probes, DWORD boundMs) {
    std::vector<Attempt> attempts;
    for (Probe& probe : *probes) {
        attempts.push_back(Attempt{&probe, INVALID_SOCKET, 0, false});
    }
    const size_t batch = FD_SETSIZE;
    for (size_t first = 0; first < attempts.size(); first += batch) {
        size_t count = attempts.size() - first < batch ? attempts.size() - first : batch;
        RunBatch(&attempts[first], count, boundMs);
    }
}

std::string ProbeText(const Probe& probe, DWORD boundMs) {
    std::string code = probe.error != 0 ? " (" + SocketErrorText(probe.error) + ")" : "";
    switch (probe.outcome) {
    case PROBE_CONNECTED:
        return "connected in " + std::to_string(probe.ms) + " ms";
    case PROBE_REFUSED:
        return "refused" + code;
    case PROBE_NO_ANSWER:
        return probe.error != 0 ? "no answer" + code
                                : "no answer within " + std::to_string(boundMs / 1000) + " s";
    case PROBE_NO_ROUTE:
        return "no route" + code;
    default:
        return "failed" + code;
    }
}
