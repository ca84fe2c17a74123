// Fuzzes whole documents on the simulated platform: the input chooses the port's settings, the
// host's calls and every result the printer's side gives (waits, sends, receives, failures). For
// any input the host must be told the truth and nothing may be left behind; a violation aborts.
#include "module/kvport.h"
#include "port/port_context.h"
#include "sim/sim.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

const int ERRORS[] = {0, WSAEWOULDBLOCK, WSAECONNRESET, WSAECONNABORTED, WSAENETDOWN, 21, 2};

int Error(Input& in) {
    return ERRORS[in.Next() % (sizeof(ERRORS) / sizeof(ERRORS[0]))];
}

// A few results for the printer's side of the next call.
void Script(Input& in) {
    sim::Network& net = sim::Net();
    int count = in.Next() % 4;
    for (int i = 0; i < count; i++) {
        uint8_t kind = in.Next();
        switch (kind % 6) {
        case 0:
            net.writeWaits.push_back({(kind & 8) ? 0 : SOCKET_ERROR, Error(in)});
            break;
        case 1:
            net.readWaits.push_back({(kind & 8) ? 0 : 1, Error(in), (DWORD)(in.Next() % 50)});
            break;
        case 2:
            net.sends.push_back({in.Next() * 257, 0});
            break;
        case 3:
            net.sends.push_back({SOCKET_ERROR, Error(in)});
            break;
        case 4:
            net.recvs.push_back({(kind & 8) ? in.Next() : SOCKET_ERROR, Error(in)});
            break;
        case 5:
            net.inbox.append(in.Next() % 40, 'p');
            break;
        }
    }
}

const DWORD TIMEOUTS[] = {0, 1, 100, 1000, 15000, 60000, INFINITE_TIMEOUT};
const char* HOSTS[] = {"192.0.2.10", "printer.lan", "no-such-printer", "", "255.255.255.255"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BYTE job[200000];
    Input in = {data, size, 0};
    sim::Reset();
    sim::SetCallLog(false);
    sim::AddHost("printer.lan", 0x0A02000A);
    // Every call that finds the socket ready takes a millisecond, as real calls take some time;
    // otherwise a loop polling a closed printer would never see its deadline come.
    sim::Net().readyWaitMs = 1;
    uint8_t setup = in.Next();
    sim::SetString(std::string(KV_PORTS_KEY_PATH) + "\\F", "HostName", HOSTS[setup % 5]);
    sim::Net().connectError = (setup & 0x80) ? WSAECONNREFUSED : 0;
    sim::Net().ioctlError = (setup & 0x40) ? WSAENETDOWN : 0;
    for (size_t i = 0; i < sizeof(job); i++) {
        job[i] = (BYTE)(i * 31);
    }

    char name[] = "F";
    HANDLE port = NULL;
    Check(OpenPort(name, &port) == TRUE, "the port opens");
    PortContext* context = (PortContext*)port;
    std::string reported; // what the host was told the printer took, this document
    size_t offset = 0;
    bool open = false;
    int steps = 0;
    while (!in.Done() && steps++ < 64) {
        uint8_t op = in.Next();
        if (!open) {
            Check(StartDocPort(port) == TRUE, "a document starts on an idle port");
            open = true;
            reported.clear();
            sim::Net().delivered.clear();
        }
        Script(in);
        switch (op % 5) {
        case 0:
        case 1: {
            DWORD count = (DWORD)(in.Next() * 700 + in.Next());
            if (offset + count > sizeof(job)) {
                offset = 0;
            }
            DWORD written = 0xDEAD;
            SetLastError(0);
            BOOL ok = WritePort(port, job + offset, count, &written);
            DWORD code = GetLastError();
            Check(ok ? written == count : written <= count, "the count is what was taken");
            Check(ok || code == ERROR_NOT_READY || code == ERROR_WRITE_FAULT, "a known code");
            reported.append((const char*)job + offset, written);
            offset += written;
            break;
        }
        case 2: {
            if (context->Timeout == INFINITE_TIMEOUT) {
                // Such a read waits, by design, until the printer sends something or fails.
                sim::Net().inbox.push_back('!');
            }
            BYTE buffer[64];
            DWORD got = 0xDEAD;
            Check(ReadPort(port, buffer, sizeof(buffer), &got) == TRUE, "reads always succeed");
            Check(got <= sizeof(buffer), "a read fits the buffer");
            break;
        }
        case 3: {
            COMMTIMEOUTS cto = {0, 0, 0, 0, TIMEOUTS[in.Next() % 7]};
            Check(SetPortTimeOuts(port, &cto, 0) == TRUE, "timeouts are taken");
            break;
        }
        case 4:
            // A drain without a limit ends only when the printer closes its side.
            sim::Net().closesAtEndOfData =
                (in.Next() & 1) != 0 || context->Timeout == INFINITE_TIMEOUT;
            Check(EndDocPort(port) == TRUE, "a document always ends");
            Check(context->Socket == INVALID_SOCKET, "no connection after the end");
            Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
            open = false;
            break;
        }
        Check(!sim::Net().blockedForever, "no call waits for ever");
        Check(sim::Net().openSockets <= 1, "at most one connection");
    }
    if (open) {
        sim::Net().closesAtEndOfData = true;
        EndDocPort(port);
        Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
    }
    Check(ClosePort(port) == TRUE, "the port closes");
    Check(sim::Net().openSockets == 0, "no socket left open");
    Check(sim::LiveBlocks() == 0, "no block left");
    Check(sim::OpenKeys() == 0, "no key left open");
    Check(!sim::Net().blockedForever, "no call waits for ever");
    return 0;
}
