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

const int ERRORS[] = {0, WSAEWOULDBLOCK, WSAECONNRESET, WSAECONNABORTED, WSAENETDOWN, 21,
                      2, WSAEADDRINUSE};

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

const DWORD TIMEOUTS[] = {0, 1, 100, 1000, 15000, DEFAULT_JOB_TIMEOUT_MS, INFINITE_TIMEOUT};
// Names that resolve, names that do not, and names whose records are odd.
const char* HOSTS[] = {"192.0.2.10",      "printer.lan", "no-such-printer", "",
                       "255.255.255.255", "empty.lan",   "short.lan",       "long.lan",
                       "zero.lan",        "nolist.lan"};
const int HOST_COUNT = sizeof(HOSTS) / sizeof(HOSTS[0]);
// Codes that successful socket calls leave in the last-error slot (0: they leave it alone).
const int CLOBBERS[] = {0, WSAECONNRESET, WSAEADDRINUSE, WSAEWOULDBLOCK, 21, WSAENOTSOCK};

// The job's bytes, filled once: a pattern in which neighbouring bytes differ.
const size_t JOB_SIZE = 200000;
const BYTE* Job() {
    static BYTE job[JOB_SIZE];
    static bool filled = false;
    for (size_t i = 0; !filled && i < JOB_SIZE; i++) {
        job[i] = (BYTE)(i * 31);
    }
    filled = true;
    return job;
}

// Ends the document and checks that the close was bounded by the port's timeout. A printer that
// keeps its side open makes the drain sleep until Timeout has passed; each sleep is made to take
// a 128th of it, as with a coarse timer, so that a long timeout costs 128 passes, not 60 000.
void EndDocument(HANDLE port, PortContext* context) {
    DWORD timeout = context->Timeout;
    DWORD grain = timeout == INFINITE_TIMEOUT ? 0 : timeout / 128;
    sim::SetSleepGrain(grain);
    DWORD start = sim::Tick();
    Check(EndDocPort(port) == TRUE, "a document always ends");
    DWORD took = sim::Tick() - start;
    Check(timeout == INFINITE_TIMEOUT || took <= timeout + (grain > 1 ? grain : 1),
          "the close ends once Timeout has passed");
    Check(context->Socket == INVALID_SOCKET, "no connection after the end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BYTE* job = Job();
    Input in = {data, size, 0};
    sim::Reset();
    sim::SetCallLog(false);
    sim::AddHost("printer.lan", 0x0A02000A);
    sim::AddOddHost("empty.lan", 4, 0);
    sim::AddOddHost("short.lan", 2, 1);
    sim::AddOddHost("long.lan", 16, 1);
    sim::AddOddHost("zero.lan", 0, 1);
    sim::AddOddHost("nolist.lan", 4, 1, true);
    // Every call that finds the socket ready takes a millisecond, as real calls take some time;
    // otherwise a loop polling a closed printer would never see its deadline come.
    sim::Net().readyWaitMs = 1;
    uint8_t host = in.Next();
    uint8_t setup = in.Next();
    uint8_t clock = in.Next();
    sim::SetString(std::string(KV_PORTS_KEY_PATH) + "\\F", "HostName", HOSTS[host % HOST_COUNT]);
    sim::Net().connectError = (setup & 0x1) ? WSAECONNREFUSED : (setup & 0x2) ? WSAEADDRINUSE : 0;
    sim::Net().bindError = (setup & 0x4) ? WSAENETDOWN : 0;
    sim::Net().ioctlError = (setup & 0x8) ? WSAENETDOWN : 0;
    sim::SetClobberError(CLOBBERS[(setup >> 4) % (sizeof(CLOBBERS) / sizeof(CLOBBERS[0]))]);
    // The tick counter wraps within the first few minutes of the document, or never.
    sim::SetTick(clock == 0 ? 0 : 0u - (DWORD)clock * 997u);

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
            if (offset + count > JOB_SIZE) {
                offset = 0;
            }
            DWORD written = 0xDEAD;
            SetLastError(0);
            BOOL ok = WritePort(port, (LPBYTE)job + offset, count, &written);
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
            EndDocument(port, context);
            Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
            open = false;
            break;
        }
        Check(!sim::Net().blockedForever, "no call waits for ever");
        Check(sim::Net().openSockets <= 1, "at most one connection");
    }
    if (open) {
        sim::Net().closesAtEndOfData = true;
        EndDocument(port, context);
        Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
    }
    Check(ClosePort(port) == TRUE, "the port closes");
    Check(sim::Net().openSockets == 0, "no socket left open");
    Check(sim::LiveBlocks() == 0, "no block left");
    Check(sim::OpenKeys() == 0, "no key left open");
    Check(!sim::Net().blockedForever, "no call waits for ever");
    Check(sim::Net().addressFaults == 0, "bind and connect get the addresses they must");
    return 0;
}
