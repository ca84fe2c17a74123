// The minimal raw-9100 sender the module is measured against: connect, switch the socket to
// non-blocking (FIONBIO), then for each block wait until the socket is writable (select) and send,
// until the block is gone; half-close, and wait until the printer closes. --blocking sends with
// plain blocking calls instead; --bind binds the socket to port 0 before connecting, which makes
// the system pick the local port at bind time.
#include <winsock2.h>

#include "win_bench.h"

#include <algorithm>
#include <cstdio>
#include <vector>

static const DWORD WAIT_MS = 60000;

static bool WaitFor(SOCKET s, bool forWrite) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout = {(long)(WAIT_MS / 1000), 0};
    return select(0, forWrite ? NULL : &set, forWrite ? &set : NULL, NULL, &timeout) == 1;
}

static bool SendAll(SOCKET s, const char* data, DWORD size, bool blocking) {
    while (size > 0) {
        if (!blocking && !WaitFor(s, true)) {
            return false;
        }
        int sent = send(s, data, (int)size, 0);
        if (sent == SOCKET_ERROR) {
            if (!blocking && WSAGetLastError() == WSAEWOULDBLOCK) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= (DWORD)sent;
    }
    return true;
}

// Half-close, then read until the printer's close (anything it says is dropped).
static bool Finish(SOCKET s, bool blocking) {
    if (shutdown(s, SD_SEND) == SOCKET_ERROR) {
        return false;
    }
    char sink[512];
    for (;;) {
        if (!blocking && !WaitFor(s, false)) {
            return false;
        }
        int got = recv(s, sink, sizeof(sink), 0);
        if (got == 0) {
            return true;
        }
        if (got == SOCKET_ERROR && (blocking || WSAGetLastError() != WSAEWOULDBLOCK)) {
            return false;
        }
    }
}

static SOCKET Connect(const BenchOptions& o, const std::string& address, ThreadResult* r) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9100);
    to.sin_addr.s_addr = inet_addr(address.c_str());
    bool ok = s != INVALID_SOCKET;
    if (ok && o.bindFirst) {
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        ok = bind(s, (sockaddr*)&any, sizeof(any)) == 0;
    }
    ok = ok && connect(s, (sockaddr*)&to, sizeof(to)) == 0;
    u_long nonBlocking = 1;
    ok = ok && (o.blocking || ioctlsocket(s, (long)FIONBIO, &nonBlocking) == 0);
    if (!ok) {
        CountFailure(r, (DWORD)WSAGetLastError());
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        return INVALID_SOCKET;
    }
    return s;
}

static std::vector<char> g_block;

static void Document(int thread, const BenchOptions& o, long long bytes, ThreadResult* r,
                     bool counted) {
    SOCKET s = Connect(o, ThreadAddress(o, thread), r);
    if (s == INVALID_SOCKET) {
        return;
    }
    bool ok = true;
    long long sent = 0;
    while (ok && sent < bytes) {
        DWORD piece = (DWORD)std::min<long long>(o.block, bytes - sent);
        ok = SendAll(s, g_block.data(), piece, o.blocking);
        sent += ok ? piece : 0;
    }
    double endStart = NowSeconds();
    ok = ok && Finish(s, o.blocking);
    closesocket(s);
    double ended = NowSeconds();
    if (!ok) {
        CountFailure(r, (DWORD)WSAGetLastError());
    }
    if (counted) {
        CountDocument(r, sent, ok, ended - endStart);
    }
}

int main(int argc, char** argv) {
    BenchOptions o;
    int status = 0;
    if (!ParseBenchOptions(argc, argv, &o, "raw_send", &status)) {
        return status;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 1;
    }
    g_block.assign(std::max<DWORD>(o.block, o.size), 0);
    std::vector<ThreadResult> results;
    double seconds = RunDocuments(o, Document, &results);
    PrintResult(o.bindFirst ? (o.blocking ? "raw-blocking-bind" : "raw-bind")
                            : (o.blocking ? "raw-blocking" : "raw"),
                o, seconds, results);
    WSACleanup();
    return 0;
}
