#include "tools/kvcheck/loopback_printer.h"

#include "tools/host/error_names.h"
#include "tools/kvcheck/job_digest.h"

namespace {

const u_short PRINTER_PORT = 9100;
const DWORD SLICE_MS = 20; // the longest the printer waits before it looks at its life again

DWORD Since(DWORD start) {
    return GetTickCount() - start;
}

bool Over(const LoopbackPrinter* printer, DWORD born) {
    return printer->stop != 0 || Since(born) >= printer->settings.lifeMs;
}

// Sleeps ms, in slices, unless the printer's life ends first.
void Pause(const LoopbackPrinter* printer, DWORD born, DWORD ms) {
    DWORD start = GetTickCount();
    while (!Over(printer, born) && Since(start) < ms) {
        DWORD left = ms - Since(start);
        Sleep(left < SLICE_MS ? left : SLICE_MS);
    }
}

bool Readable(SOCKET s, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {0, (long)(ms * 1000)};
    return select(0, &set, NULL, NULL, &wait) == 1;
}

void SendAll(SOCKET s, const std::string& text, ConnectionRecord* record) {
    int sent = send(s, text.data(), (int)text.size(), 0);
    record->replySent = sent == (int)text.size();
}

void ResetAndClose(SOCKET s) {
    linger abortive = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&abortive, sizeof(abortive));
    closesocket(s);
}

// After the host's end of data: the late reply, then whether the host closed in order.
void AfterEnd(LoopbackPrinter* printer, DWORD born, SOCKET s, ConnectionRecord* record) {
    const PrinterSettings& settings = printer->settings;
    if (settings.resetAtEnd) {
        ResetAndClose(s);
        return;
    }
    if (settings.replyAfterEnd && !settings.reply.empty()) {
        Pause(printer, born, settings.replyDelayMs);
        SendAll(s, settings.reply, record);
        shutdown(s, SD_SEND); // its own end of data
        // The host, still draining, reads the reply and closes: a further receive sees the end
        // again. A host that had closed already answers the reply with a reset.
        Pause(printer, born, 200);
        char probe[16];
        int n = recv(s, probe, sizeof(probe), 0);
        record->afterReply = n == SOCKET_ERROR ? "reset" : "clean";
    }
    Pause(printer, born, settings.holdMs);
    closesocket(s);
}

void Serve(LoopbackPrinter* printer, DWORD born, SOCKET s, ConnectionRecord* record) {
    const PrinterSettings& settings = printer->settings;
    std::vector<char> buffer(settings.readChunk > 0 ? settings.readChunk : 65536);
    Digest digest;
    StartDigest(&digest);
    bool stalled = false;
    bool replied = false;
    for (;;) {
        if (settings.closeAtOnce) {
            record->end = "closed-by-printer";
            closesocket(s);
            break;
        }
        if (settings.resetAfter > 0 && record->bytes >= settings.resetAfter) {
            record->end = "reset-by-printer";
            ResetAndClose(s);
            break;
        }
        if (settings.stallMs > 0 && !stalled && record->bytes >= settings.stallAfter) {
            stalled = true;
            Pause(printer, born, settings.stallMs);
        }
        if (!settings.reply.empty() && !settings.replyAfterEnd && !replied &&
            record->bytes >= settings.replyAfter) {
            replied = true;
            Pause(printer, born, settings.replyDelayMs);
            SendAll(s, settings.reply, record);
            if (settings.closeAfterReply) {
                record->end = "closed-by-printer";
                closesocket(s);
                break;
            }
            if (settings.endSideAfterReply) {
                shutdown(s, SD_SEND);
            }
        }
        if (Over(printer, born)) {
            record->end = "life";
            ResetAndClose(s);
            break;
        }
        if (!Readable(s, SLICE_MS)) {
            continue;
        }
        size_t want = buffer.size();
        if (settings.resetAfter > 0 && settings.resetAfter - record->bytes < want) {
            want = (size_t)(settings.resetAfter - record->bytes);
        }
        int n = recv(s, buffer.data(), (int)want, 0);
        if (n > 0) {
            AddToDigest(&digest, (const BYTE*)buffer.data(), (size_t)n);
            record->bytes += (unsigned long long)n;
            InterlockedExchangeAdd(&printer->received, (LONG)n);
            if (settings.readEveryMs > 0) {
                Pause(printer, born, settings.readEveryMs);
            }
        } else if (n == 0) {
            if (settings.probeEnd && send(s, "?", 1, 0) == SOCKET_ERROR) {
                record->end = "rst";
                closesocket(s);
                break;
            }
            record->end = "fin";
            AfterEnd(printer, born, s, record);
            break;
        } else {
            record->end = "rst";
            closesocket(s);
            break;
        }
    }
    std::string text = FinishDigest(&digest);
    lstrcpynA(record->digest, text.c_str(), sizeof(record->digest));
}

DWORD WINAPI PrinterThread(LPVOID parameter) {
    LoopbackPrinter* printer = (LoopbackPrinter*)parameter;
    DWORD born = GetTickCount();
    int served = 0;
    while (served < printer->settings.connections && !Over(printer, born)) {
        if (!Readable(printer->listener, SLICE_MS)) {
            continue;
        }
        SOCKET s = accept(printer->listener, NULL, NULL);
        if (s == INVALID_SOCKET) {
            continue;
        }
        ConnectionRecord record;
        Serve(printer, born, s, &record);
        EnterCriticalSection(&printer->lock);
        printer->records.push_back(record);
        LeaveCriticalSection(&printer->lock);
        served++;
    }
    closesocket(printer->listener);
    printer->listener = INVALID_SOCKET;
    return 0;
}

} // namespace

SOCKET ListenAt(const std::string& address, int receiveBuffer, std::string* failure) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(PRINTER_PORT);
    local.sin_addr.s_addr = inet_addr(address.c_str());
    // Loopback only, whatever the caller passes.
    if ((ntohl(local.sin_addr.s_addr) >> 24) != 127) {
        *failure = address + " is not a loopback address";
        return INVALID_SOCKET;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        *failure = "no socket for a printer (" + SocketErrorText(WSAGetLastError()) + ")";
        return INVALID_SOCKET;
    }
    if (receiveBuffer > 0) {
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&receiveBuffer, sizeof(receiveBuffer));
    }
    if (bind(s, (const sockaddr*)&local, sizeof(local)) == SOCKET_ERROR ||
        listen(s, 16) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        closesocket(s);
        *failure = "cannot listen at " + address + ":9100 (" + SocketErrorText(error) +
                   (error == WSAEADDRINUSE ? ": another program holds that address and port" : "") +
                   ")";
        return INVALID_SOCKET;
    }
    return s;
}

bool ConnectionWaiting(SOCKET listener) {
    return Readable(listener, 0);
}

bool StartPrinter(LoopbackPrinter* printer, const std::string& address,
                  const PrinterSettings& settings, std::string* failure) {
    printer->address = address;
    printer->settings = settings;
    printer->stop = 0;
    printer->received = 0;
    printer->records.clear();
    printer->records.reserve((size_t)settings.connections);
    SOCKET s = ListenAt(address, settings.receiveBuffer, failure);
    if (s == INVALID_SOCKET) {
        return false;
    }
    printer->listener = s;
    InitializeCriticalSection(&printer->lock);
    printer->thread = CreateThread(NULL, 0, PrinterThread, printer, 0, NULL);
    if (printer->thread == NULL) {
        closesocket(s);
        printer->listener = INVALID_SOCKET;
        *failure = "no thread for a printer";
        DeleteCriticalSection(&printer->lock);
        return false;
    }
    return true;
}

bool WaitForPrinter(LoopbackPrinter* printer, DWORD timeoutMs) {
    return printer->thread != NULL && WaitForSingleObject(printer->thread, timeoutMs) == 0;
}

bool WaitForRecords(LoopbackPrinter* printer, size_t count, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        EnterCriticalSection(&printer->lock);
        size_t have = printer->records.size();
        LeaveCriticalSection(&printer->lock);
        if (have >= count) {
            return true;
        }
        if (Since(start) >= timeoutMs) {
            return false;
        }
        Sleep(10);
    }
}

bool WaitForBytes(LoopbackPrinter* printer, LONG bytes, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (printer->received < bytes) {
        if (Since(start) >= timeoutMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

std::vector<ConnectionRecord> PrinterRecords(LoopbackPrinter* printer) {
    EnterCriticalSection(&printer->lock);
    std::vector<ConnectionRecord> records = printer->records;
    LeaveCriticalSection(&printer->lock);
    return records;
}

void StopPrinter(LoopbackPrinter* printer) {
    if (printer->thread == NULL) {
        return;
    }
    InterlockedExchange(&printer->stop, 1);
    WaitForSingleObject(printer->thread, INFINITE);
    CloseHandle(printer->thread);
    printer->thread = NULL;
    DeleteCriticalSection(&printer->lock);
}
