// Fuzzes whole documents on the simulated platform: the input chooses the port's settings, the
// host's calls and every result the printer's side gives (waits, sends, receives, failures). For
// any input the host must be told the truth and nothing may be left behind; a violation aborts.
#include "include/kvport.h"
#include "module/module.h"
#include "port/port_context.h"
#include "port/trace.h"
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

// KV_FUZZ_TRACE=1 keeps the platform's call log and prints it when a check fails: the way to
// read what a failing input did (the log costs more than the module, so it is off otherwise).
bool Tracing() {
    static const bool TRACING = std::getenv("KV_FUZZ_TRACE") != NULL;
    return TRACING;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        if (Tracing()) {
            for (const std::string& call : sim::Calls()) {
                std::fprintf(stderr, "  %s\n", call.c_str());
            }
        }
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
        switch (kind % 7) {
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
        case 6: // one of the next few socket-library calls, whichever it is, fails
            sim::FailSocketCall(1 + in.Next() % 8, Error(in));
            break;
        }
    }
}

const DWORD TIMEOUTS[] = {0, 1, 100, 1000, 15000, DEFAULT_JOB_TIMEOUT_MS, INFINITE_TIMEOUT};
// Names that resolve, names that do not, and names whose records are odd.
const char* const HOSTS[] = {"192.0.2.10",      "printer.lan", "no-such-printer", "",
                             "255.255.255.255", "empty.lan",   "short.lan",       "long.lan",
                             "zero.lan",        "nolist.lan"};
const int HOST_COUNT = sizeof(HOSTS) / sizeof(HOSTS[0]);
// Codes that successful socket calls leave in the last-error slot (0: they leave it alone).
const int CLOBBERS[] = {0, WSAECONNRESET, WSAEADDRINUSE, WSAEWOULDBLOCK, 21, WSAENOTSOCK};
// Port names that name no port; bits 4 to 6 of the registry byte choose one (0: none is tried).
const std::string BAD_NAMES[] = {"",          "F\\", "\\F", "F\\\\", "a\\b", std::string(189, 'F'),
                                 "NoSuchPort"};
const int BAD_NAME_COUNT = sizeof(BAD_NAMES) / sizeof(BAD_NAMES[0]);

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
void EndDocument(const PortFunctions* table, HANDLE port, PortContext* context) {
    DWORD timeout = context->Timeout;
    if (timeout == INFINITE_TIMEOUT) {
        // A drain without a limit ends only when the printer closes its side, which it must then
        // do even when the half-close failed and it never saw the end of the data.
        sim::Net().peerClosed = true;
    }
    DWORD grain = timeout == INFINITE_TIMEOUT ? 0 : timeout / 128;
    sim::SetSleepGrain(grain);
    DWORD start = sim::Tick();
    Check(table->pfnEndDocPort(port) == TRUE, "a document always ends");
    DWORD took = sim::Tick() - start;
    Check(timeout == INFINITE_TIMEOUT || took <= timeout + (grain > 1 ? grain : 1),
          "the close ends once Timeout has passed");
    Check(context->Socket == INVALID_SOCKET, "no connection after the end");
    Check(context->Flags == 0, "the port is idle after the end");
}

const std::string KEY = std::string(KV_PORTS_KEY_PATH) + "\\F";

// The port's key: HostName, and a Timeout of some type and length. Returns the Timeout OpenPort
// must read (0 unless a four-byte REG_DWORD) and sets the HostName it must read.
DWORD StoreSettings(uint8_t host, uint8_t reg, std::string* hostName) {
    *hostName = HOSTS[host % HOST_COUNT];
    if (reg & 0x8) {
        sim::SetString(KEY, "HostName", "printer-01234.lan"); // 17 characters do not fit
        hostName->clear();
    } else {
        sim::SetString(KEY, "HostName", *hostName);
    }
    // Half the runs with the trace on: it must change nothing that the checks see.
    sim::SetDword(KEY, "Trace", (DWORD)(host >> 7));
    DWORD value = TIMEOUTS[(host >> 4) % 7];
    BYTE bytes[8] = {(BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16), (BYTE)(value >> 24)};
    switch (reg % 8) {
    case 1:
        sim::SetValue(KEY, "Timeout", REG_DWORD, bytes, 4);
        return value;
    case 2:
        sim::SetString(KEY, "Timeout", "750");
        break;
    case 3:
        sim::SetValue(KEY, "Timeout", REG_DWORD, bytes, 8);
        break;
    case 4:
        sim::SetValue(KEY, "Timeout", REG_DWORD, bytes, 2);
        break;
    case 5:
        sim::SetValue(KEY, "Timeout", REG_BINARY, bytes, 4);
        break;
    default:
        break;
    }
    return 0;
}

// Loads the module as a host does and asks for its table; load-time failures chosen by load.
// NULL when the module hands out none.
const PortFunctions* Load(uint8_t load) {
    sim::SetMonitors(load & 0x4 ? std::vector<std::string>{"Local Port"}
                                : std::vector<std::string>{"Local Port", KV_MONITOR_NAME});
    if (load & 0x1) {
        sim::SetStartup(10091, 0); // the system's sockets are not ready
    } else if (load & 0x2) {
        sim::SetStartup(0, 0x0202); // only a later version on offer
    } else if (load & 0x80) {
        sim::SetStartup(0, 0x0001); // only 1.0 on offer
    }
    if (load & 0x8) {
        sim::FailEnumCall(2, 1722); // the spooler goes away between the two calls
    }
    if (load & 0x10) {
        sim::FailAllocation(1);
    }
    DllMain(NULL, DLL_PROCESS_ATTACH, NULL);
    Check(SocketsStarted() == ((load & 0x83) == 0), "sockets start only at version 1.1");
    if (load & 0x20) {
        DllMain(NULL, DLL_THREAD_ATTACH, NULL);
    }
    const PortFunctions* table = KVInitializePrintMonitor();
    Check((table != NULL) == ((load & 0x1C) == 0), "the table only where the monitor is");
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BYTE* job = Job();
    Input in = {data, size, 0};
    sim::Reset();
    sim::SetCallLog(Tracing());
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
    uint8_t reg = in.Next();
    uint8_t load = in.Next();
    std::string hostName;
    DWORD storedTimeout = StoreSettings(host, reg, &hostName);
    sim::Net().connectError = (setup & 0x1) ? WSAECONNREFUSED : (setup & 0x2) ? WSAEADDRINUSE : 0;
    sim::Net().bindError = (setup & 0x4) ? WSAENETDOWN : 0;
    sim::Net().ioctlError = (setup & 0x8) ? WSAENETDOWN : 0;
    sim::SetClobberError(CLOBBERS[(setup >> 4) % (sizeof(CLOBBERS) / sizeof(CLOBBERS[0]))]);
    // The tick counter wraps within the first few minutes of the document, or never.
    sim::SetTick(clock == 0 ? 0 : 0u - (DWORD)clock * 997u);

    // Every call goes through the table, as a host makes it.
    const PortFunctions* table = Load(load);
    if (table == NULL) {
        DllMain(NULL, DLL_PROCESS_DETACH, NULL);
        Check(sim::LiveBlocks() == 0, "no block left");
        return 0;
    }
    HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
    HANDLE port = sentinel;
    if (reg & 0x70) {
        std::string bad = BAD_NAMES[(((reg >> 4) & 7) - 1) % BAD_NAME_COUNT];
        Check(table->pfnOpenPort(&bad[0], &port) == FALSE, "a name of no port is refused");
        Check(port == sentinel, "the handle location is untouched");
    }
    char name[] = "F";
    if (reg & 0x80) {
        Check(table->pfnOpenPort(NULL, &port) == FALSE && port == sentinel, "no name, no port");
        Check(table->pfnOpenPort(name, NULL) == FALSE, "no handle location, no port");
    }
    if (load & 0x40) {
        sim::FailAllocation(1);
        Check(table->pfnOpenPort(name, &port) == FALSE && port == sentinel, "no memory, no port");
    }
    Check(sim::LiveBlocks() == 0 && sim::OpenKeys() == 0, "a refused open leaves nothing");
    Check(table->pfnOpenPort(name, &port) == TRUE, "the port opens");
    PortContext* context = (PortContext*)port;
    Check(context->Timeout == storedTimeout, "Timeout only from a four-byte REG_DWORD");
    Check(hostName == context->HostName, "HostName whole or not at all");
    std::string reported; // what the host was told the printer took, this document
    size_t offset = 0;
    bool open = false;
    int steps = 0;
    while (!in.Done() && steps++ < 64) {
        uint8_t op = in.Next();
        if (!open) {
            Check(table->pfnStartDocPort(port) == TRUE, "a document starts on an idle port");
            Check(context->Timeout == DEFAULT_JOB_TIMEOUT_MS, "every document starts afresh");
            open = true;
            reported.clear();
            sim::Net().delivered.clear();
            sim::Net().peerClosed = false; // each document meets the printer afresh
        }
        Script(in);
        switch (op % 8) {
        case 0:
        case 1: {
            DWORD count = (DWORD)(in.Next() * 700 + in.Next());
            if (offset + count > JOB_SIZE) {
                offset = 0;
            }
            DWORD written = 0xDEAD;
            SetLastError(0);
            BOOL ok = table->pfnWritePort(port, (LPBYTE)job + offset, count, &written);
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
            Check(table->pfnReadPort(port, buffer, sizeof(buffer), &got) == TRUE,
                  "reads always succeed");
            Check(got <= sizeof(buffer), "a read fits the buffer");
            break;
        }
        case 3:
        case 6: {
            // Now and then the host passes a reserved word that is not 0: refused, nothing changes.
            DWORD reserved = op % 8 == 6 ? 1u + in.Next() : 0u;
            DWORD before = context->Timeout;
            COMMTIMEOUTS cto = {0, 0, 0, 0, TIMEOUTS[in.Next() % 7]};
            BOOL ok = table->pfnSetPortTimeOuts(port, &cto, reserved);
            Check(ok == (reserved == 0), "timeouts are taken with a reserved word of 0 only");
            Check(context->Timeout == (ok ? cto.WriteTotalTimeoutConstant : before),
                  "the timeout is the one set");
            break;
        }
        case 4:
            sim::Net().closesAtEndOfData = (in.Next() & 1) != 0;
            EndDocument(table, port, context);
            Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
            open = false;
            break;
        case 5: {
            PortContext before = *context;
            SetLastError(0);
            Check(table->pfnStartDocPort(port) == FALSE && GetLastError() == ERROR_BUSY,
                  "a second start while a document is open is busy");
            Check(context->Socket == before.Socket && context->BytesSent == before.BytesSent &&
                      context->Timeout == before.Timeout && context->Flags == before.Flags,
                  "the open document goes on unchanged");
            break;
        }
        case 7:
            Check(table->pfnClosePort(NULL) == FALSE, "no port to close");
            break;
        }
        Check(!sim::Net().blockedForever, "no call waits for ever");
        Check(sim::Net().openSockets <= 1, "at most one connection");
    }
    if (open) {
        sim::Net().closesAtEndOfData = true;
        EndDocument(table, port, context);
        Check(sim::Net().delivered == reported, "the printer got exactly what was reported");
    }
    Check(table->pfnClosePort(port) == TRUE, "the port closes");
    Check(sim::Net().openSockets == 0, "no socket left open");
    Check(sim::LiveBlocks() == 0, "no block left");
    Check(sim::OpenKeys() == 0, "no key left open");
    Check(!sim::Net().blockedForever, "no call waits for ever");
    Check(sim::Net().addressFaults == 0, "bind and connect get the addresses they must");
    for (const std::string& line : sim::DebugLines()) {
        Check(line.compare(0, 10, "kvport F: ") == 0 && line.size() < (size_t)TRACE_LINE_SIZE &&
                  line.back() == '\n',
              "each trace line names the port, ends with its newline and keeps to its bound");
    }
    DllMain(NULL, DLL_PROCESS_DETACH, NULL);
    Check(SocketsStarted() == FALSE, "the socket library stops at unload");
    return 0;
}
