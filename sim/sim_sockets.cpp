// The simulated socket library: one printer at a time, whose answers come from the scripts in
// sim::Network, or from its defaults once a script is used up.
#include "sim/sim_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

void SetStartup(int result, WORD version) {
    S().startupResult = result;
    S().startupVersion = version;
}
int Startups() {
    // Counted from the call log, so failed starts count too, while starts made with the log off or
    // before ClearCalls do not.
    return CountCalls("WSAStartup");
}
int Cleanups() {
    return CountCalls("WSACleanup");
}

void AddHost(const std::string& name, win32::u_long address) {
    HostRecord record;
    record.address = address;
    S().hosts[name] = record;
}

void AddOddHost(const std::string& name, short length, int addresses, bool nullList) {
    HostRecord record;
    record.length = length;
    record.addresses = addresses;
    record.nullList = nullList;
    // Tells gethostbyname to leave its filler bytes in the address, since this record was given
    // none.
    record.odd = true;
    S().hosts[name] = record;
}

void FailSocketCall(int nth, int error) {
    // Counted down in Injected: 1 hits the next call, and once it reaches 0 the fault is spent and
    // later calls run normally.
    S().faultCountdown = nth;
    S().faultError = error;
}

int SocketCalls() {
    return S().socketCalls;
}

// What the printer sees when a socket is released.
static void RecordClose(const SocketState& state) {
    // A socket that never connected leaves no record, as the printer never saw it. A zero linger
    // outranks a half-close: with both set the end is "reset".
    if (state.connected) {
        S().net.closes.push_back(state.zeroLinger ? "reset" : state.halfClosed ? "end" : "close");
    }
}

void EndProcessAtSocketCall(int nth) {
    S().endCountdown = nth;
}

void EndProcess() {
    Log("end of process");
    // Every close is recorded before the table is emptied. Afterwards Find knows none of the old
    // handles, so calls on them fail with WSAENOTSOCK.
    for (const auto& open : S().sockets) {
        RecordClose(open.second);
    }
    S().net.openSockets -= (int)S().sockets.size();
    S().sockets.clear();
}

// Hands result straight back, so that a successful call can return through it and clobber the last
// error on the way.
int Succeeded(int result) {
    if (S().clobberError != 0) {
        S().lastError = (DWORD)S().clobberError;
    }
    return result;
}

// Run once by each call that can be made to fail; true means the caller must fail, with the error
// code already set. The end of the process comes before the fault, so if both fall on one call,
// the sockets are closed and the call still reports the injected error.
bool Injected() {
    S().socketCalls++;
    if (S().endCountdown > 0 && --S().endCountdown == 0) {
        EndProcess();
    }
    if (S().faultCountdown > 0 && --S().faultCountdown == 0) {
        S().lastError = (DWORD)S().faultError;
        return true;
    }
    return false;
}

} // namespace sim

namespace win32 {

using sim::S;

// Sets the last error and returns SOCKET_ERROR, so a failing call can end in one statement.
static int Fail(int error) {
    S().lastError = (DWORD)error;
    return SOCKET_ERROR;
}

// Codes of the address checks; the module itself never names them.
const int WSAEFAULT_ = 10014;
const int WSAEAFNOSUPPORT_ = 10047;
const int WSAEADDRNOTAVAIL_ = 10049;

// 0 when bind or connect was given exactly this address; otherwise the code the call fails with
// (wrong: the code for a port or address other than the one expected). Counted as a fault.
static int CheckAddress(const sockaddr* name, int namelen, u_short port, bool known, u_long address,
                        int wrong) {
    int error = 0;
    const sockaddr_in* a = (const sockaddr_in*)name;
    // Pointer and length are checked before any field is read. The first mismatch decides the
    // code, and the padding is looked at once everything else matches.
    if (name == NULL || namelen != (int)sizeof(sockaddr_in)) {
        error = WSAEFAULT_;
    } else if (a->sin_family != AF_INET) {
        // The port is compared as stored, so the caller passes the expected one in network byte
        // order. With known false no address can match.
        error = WSAEAFNOSUPPORT_;
    } else if (a->sin_port != port || !known || a->sin_addr.s_addr != address) {
        error = wrong;
    } else {
        for (char c : a->sin_zero) {
            if (c != 0) {
                error = WSAEADDRNOTAVAIL_;
            }
        }
    }
    if (error != 0) {
        S().net.addressFaults++;
    }
    return error;
}

// An entry of the call log, built only when the log is on (it costs more than the module).
static std::string Entry(const char* call, long long value) {
    // With the log off this returns an empty string, which Log then drops.
    return sim::Logging() ? std::string(call) + " " + std::to_string(value) : std::string();
}

static sim::SocketState* Find(SOCKET s) {
    auto found = S().sockets.find(s);
    // The pointer leads into the table and is good until the socket is erased, by closesocket or
    // by EndProcess.
    return found == S().sockets.end() ? NULL : &found->second;
}

// The common start of a call on a socket: log it, apply a scheduled fault, find the socket and,
// where the call needs one, its connection. NULL once the error code is set.
static sim::SocketState* Enter(const std::string& entry, SOCKET s, bool needsConnection) {
    sim::Log(entry);
    // Must come before Find: Injected may end the process and empty the table, and a pointer
    // fetched earlier would then dangle.
    if (sim::Injected()) {
        return NULL;
    }
    sim::SocketState* state = Find(s);
    if (state == NULL) {
        S().lastError = WSAENOTSOCK;
        return NULL;
    }
    if (needsConnection && !state->connected) {
        S().lastError = WSAENOTCONN;
        return NULL;
    }
    return state;
}

static DWORD WaitMs(const timeval* tv) {
    // Fractions of a millisecond are dropped: {1, 500000} gives 1500, {0, 999} gives 0.
    return (DWORD)(tv->tv_sec * 1000 + tv->tv_usec / 1000);
}

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    sim::Log("WSAStartup " + std::to_string(wVersionRequested));
    // The code is the return value itself; the last error and lpWSAData stay untouched.
    if (S().startupResult != 0) {
        return S().startupResult;
    }
    std::memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = S().startupVersion;
    lpWSAData->wHighVersion = 0x0202;
    return 0;
}

int WSAAPI WSACleanup(void) {
    sim::Log("WSACleanup");
    return 0;
}

SOCKET WSAAPI socket(int af, int type, int protocol) {
    if (sim::Logging()) {
        sim::Log("socket " + std::to_string(af) + " " + std::to_string(type) + " " +
                 std::to_string(protocol));
    }
    if (sim::Injected()) {
        return INVALID_SOCKET;
    }
    if (S().net.socketError != 0) {
        S().lastError = (DWORD)S().net.socketError;
        return INVALID_SOCKET;
    }
    // Handles are not reused between resets, so one kept after closesocket is found to be stale
    // instead of naming a newer socket.
    SOCKET s = S().nextSocket++;
    S().sockets[s] = sim::SocketState();
    S().net.openSockets++;
    // Called for its effect on the last error alone; the handle is a SOCKET, which need not fit
    // the int it passes through.
    sim::Succeeded(0);
    return s;
}

int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen) {
    const sockaddr_in* local = (const sockaddr_in*)name;
    std::string entry;
    if (sim::Logging()) {
        entry = "bind " + std::to_string(local->sin_addr.s_addr) + ":" +
                std::to_string(local->sin_port) + " " + std::to_string(namelen);
    }
    if (Enter(entry, s, false) == NULL) {
        return SOCKET_ERROR;
    }
    // Port 0 and INADDR_ANY let the system choose. No look-up is involved, so the address counts
    // as known.
    int wrong = CheckAddress(name, namelen, 0, true, INADDR_ANY, WSAEADDRNOTAVAIL_);
    if (wrong != 0) {
        return Fail(wrong);
    }
    return S().net.bindError ? Fail(S().net.bindError) : sim::Succeeded(0);
}

int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen) {
    const sockaddr_in* remote = (const sockaddr_in*)name;
    const BYTE* a = (const BYTE*)&remote->sin_addr.s_addr;
    char text[64] = "";
    if (sim::Logging()) {
        // The address bytes lie in memory in dotted order. The port is swapped back for reading:
        // on a little-endian host 0x8C23 becomes 0x238C, printed as 9100.
        std::snprintf(text, sizeof(text), "connect %u.%u.%u.%u:%u %d", a[0], a[1], a[2], a[3],
                      (unsigned)((remote->sin_port >> 8) | ((remote->sin_port & 0xFF) << 8)),
                      namelen);
    }
    sim::SocketState* state = Enter(text, s, false);
    if (state == NULL) {
        return SOCKET_ERROR;
    }
    // Noted before the checks, so a test also sees the address of an attempt that is then refused.
    S().net.lastRemoteAddress = remote->sin_addr.s_addr;
    const BYTE port9100[2] = {0x23, 0x8C}; // 9100 in network byte order
    u_short expectedPort = 0;
    std::memcpy(&expectedPort, port9100, sizeof(expectedPort));
    // The expected address is what the last inet_addr or gethostbyname stored. If that look-up
    // failed, resolved is false and the connect is refused.
    int wrong = CheckAddress(name, namelen, expectedPort, S().resolved, S().resolvedAddress,
                             WSAECONNREFUSED); // nothing listens there
    if (wrong != 0) {
        return Fail(wrong);
    }
    if (S().net.connectError != 0) {
        return Fail(S().net.connectError);
    }
    // Set once nothing can fail any more. Enter demands it for send, recv and shutdown, and
    // RecordClose skips sockets without it.
    state->connected = true;
    return sim::Succeeded(0);
}

int WSAAPI ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    sim::SocketState* state =
        Enter(Entry(cmd == FIONBIO ? "ioctlsocket FIONBIO" : "ioctlsocket ?", (long long)*argp), s,
              false);
    if (state == NULL) {
        return SOCKET_ERROR;
    }
    if (S().net.ioctlError != 0) {
        return Fail(S().net.ioctlError);
    }
    if (cmd == FIONBIO) {
        // Read by recv, which on a blocking socket with no data takes the wait to be endless.
        state->nonBlocking = *argp != 0;
    }
    return sim::Succeeded(0);
}

int WSAAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const struct timeval* timeout) {
    (void)nfds;
    (void)exceptfds;
    // One direction is simulated per call: when writefds is given, readfds is not looked at.
    bool forWrite = writefds != NULL;
    fd_set* set = forWrite ? writefds : readfds;
    DWORD wait = WaitMs(timeout);
    sim::Log(Entry(forWrite ? "select write" : "select read", wait));
    // Enter does not fit here, as the socket comes inside the set, so the fault and the handle are
    // checked separately.
    if (sim::Injected()) {
        return SOCKET_ERROR;
    }
    sim::Network& net = S().net;
    // Noted after the fault check, so a select failed by FailSocketCall appears in the call log
    // but not in waits.
    net.waits.push_back(*timeout);
    if (++net.selects > 2000000) {
        // No loop of the module polls this often: it would spin for ever. Fail it instead.
        net.blockedForever = true;
    }
    // Also set by Sleep and by a blocking recv. From then on every select that gets here fails
    // until the flag is cleared, so a polling loop meets an error.
    if (net.blockedForever) {
        return Fail(WSAENETDOWN);
    }
    if (set == NULL || set->fd_count != 1 || Find(set->fd_array[0]) == NULL) {
        return Fail(WSAENOTSOCK);
    }
    std::deque<sim::Wait>& script = forWrite ? net.writeWaits : net.readWaits;
    sim::Wait result;
    if (!script.empty()) {
        result = script.front();
        script.pop_front();
    } else {
        // Ready to write while a scripted send is left or the budget is not 0 (-1 counts as
        // ready). Ready to read also when the printer has closed, since recv then returns 0 at
        // once.
        bool ready = forWrite ? (!net.sends.empty() || net.sendBudget != 0)
                              : (!net.inbox.empty() || net.peerClosed || !net.recvs.empty());
        result = sim::Wait{ready ? 1 : 0, sim::KEEP_ERROR, net.readyWaitMs};
    }
    // At tick 1000 with a timeout of {2, 0}, a time-out moves the clock to 3000, and a ready wait
    // with elapsed 50 moves it to 1050. A failed select takes no time.
    if (result.result == 0) {
        S().tick += wait;
    } else if (result.result == 1) {
        S().tick += result.elapsed;
    }
    // A scripted code is stored whatever the result, even for a time-out or a ready socket, and
    // takes precedence over the clobber code.
    if (result.error != sim::KEEP_ERROR) {
        S().lastError = (DWORD)result.error;
    } else if (result.result > 0) {
        sim::Succeeded(0); // a wait that timed out is judged by the last error; a ready one not
    }
    return result.result;
}

static void Deliver(const char* buf, int n) {
    sim::Network& net = S().net;
    if (net.captureData) {
        net.delivered.append(buf, (size_t)n);
    }
    // Counted even when the bytes are not kept, so large jobs can be measured without storing
    // them.
    net.deliveredBytes += (unsigned long long)n;
}

int WSAAPI send(SOCKET s, const char* buf, int len, int flags) {
    (void)flags;
    if (Enter(Entry("send", len), s, true) == NULL) {
        return SOCKET_ERROR;
    }
    sim::Network& net = S().net;
    // Recorded before the outcome is known, so offers that then fail are listed too.
    net.sendOffers.push_back(len);
    int n;
    if (!net.sends.empty()) {
        sim::Io io = net.sends.front();
        net.sends.pop_front();
        if (io.result == SOCKET_ERROR) {
            return Fail(io.error);
        }
        // A script may name more than was offered: 500 for an offer of 100 counts as 100, which
        // keeps Deliver inside buf.
        n = std::min(io.result, len);
    } else if (net.sendBudget == 0) {
        return Fail(WSAEWOULDBLOCK);
    } else {
        // A budget of 10 and an offer of 25 gives a partial send of 10. The budget is then 0, so
        // the next unscripted send fails with WSAEWOULDBLOCK. A negative budget takes everything
        // and stays as it is.
        n = net.sendBudget < 0 ? len : (int)std::min<long>(len, net.sendBudget);
        if (net.sendBudget > 0) {
            net.sendBudget -= n;
        }
    }
    Deliver(buf, n);
    return sim::Succeeded(n);
}

static int TakeInbox(char* buf, int len) {
    // What does not fit stays for the next recv: "hello" read with len 2 gives "he" and leaves
    // "llo".
    int n = (int)std::min<size_t>((size_t)len, S().net.inbox.size());
    std::memcpy(buf, S().net.inbox.data(), (size_t)n);
    S().net.inbox.erase(0, (size_t)n);
    return n;
}

int WSAAPI recv(SOCKET s, char* buf, int len, int flags) {
    (void)flags;
    sim::SocketState* state = Enter(Entry("recv", len), s, true);
    if (state == NULL) {
        return SOCKET_ERROR;
    }
    if (S().net.blockedForever) {
        return Fail(WSAENETDOWN);
    }
    sim::Network& net = S().net;
    // The order matters: script first, then inbox, then the closed side. Bytes sent before the
    // printer closed are thus read before the 0 that marks the end.
    if (!net.recvs.empty()) {
        sim::Io io = net.recvs.front();
        net.recvs.pop_front();
        if (io.result == SOCKET_ERROR) {
            return Fail(io.error);
        }
        int n = std::min(io.result, len);
        // Scripted reads have a length but no content, so the buffer gets filler. A scripted 0
        // writes nothing and reads as the end of the stream.
        std::memset(buf, 'r', (size_t)n);
        return sim::Succeeded(n);
    }
    if (!net.inbox.empty()) {
        return sim::Succeeded(TakeInbox(buf, len));
    }
    if (net.peerClosed) {
        return sim::Succeeded(0);
    }
    if (!state->nonBlocking) {
        // A blocking recv with nothing to read waits for the printer for ever.
        net.blockedForever = true;
        return Fail(WSAECONNABORTED);
    }
    return Fail(WSAEWOULDBLOCK);
}

int WSAAPI shutdown(SOCKET s, int how) {
    sim::SocketState* state = Enter(Entry("shutdown", how), s, true);
    if (state == NULL) {
        return SOCKET_ERROR;
    }
    if (how == SD_SEND || how == SD_BOTH) {
        state->halfClosed = true;
    }
    // From here select finds the socket ready to read, and recv returns 0 once the script and
    // inbox are used up.
    if (how == SD_SEND && S().net.closesAtEndOfData) {
        S().net.peerClosed = true;
    }
    return sim::Succeeded(0);
}

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    // The exact length is required before optval is read as an int; an option of another size is
    // logged in the general form and has no effect.
    bool sendBuffer = level == SOL_SOCKET && optname == SO_SNDBUF && optlen == (int)sizeof(int);
    int size = 0;
    if (sendBuffer) {
        std::memcpy(&size, optval, sizeof(size));
    }
    bool lingerSetting =
        level == SOL_SOCKET && optname == SO_LINGER && optlen == (int)sizeof(linger);
    // Just a cast; the fields are read where lingerSetting has confirmed the option and its size.
    const linger* l = (const linger*)optval;
    std::string entry;
    if (sim::Logging() && lingerSetting) {
        entry = "setsockopt SO_LINGER " + std::to_string(l->l_onoff) + " " +
                std::to_string(l->l_linger);
    } else if (sendBuffer) {
        entry = Entry("setsockopt SO_SNDBUF", size);
    } else if (sim::Logging()) {
        entry = "setsockopt " + std::to_string(level) + " " + std::to_string(optname) + " " +
                std::to_string(optlen);
    }
    sim::SocketState* state = Enter(entry, s, false);
    if (state == NULL) {
        return SOCKET_ERROR;
    }
    if (lingerSetting) {
        // {1, 0} asks for a reset at close. Any other pair, such as {1, 5} or {0, 0}, takes an
        // earlier request back.
        state->zeroLinger = l->l_onoff != 0 && l->l_linger == 0;
    }
    if (sendBuffer) {
        // Recorded after Enter, so a call that failed leaves no size behind.
        S().net.sendBuffers.push_back(size);
    }
    return sim::Succeeded(0);
}

int WSAAPI closesocket(SOCKET s) {
    sim::Log("closesocket");
    // Enter is not used, because its fault would return before the socket is released. A handle
    // that is not found returns early and is not counted as a socket call.
    sim::SocketState* state = Find(s);
    if (state == NULL) {
        return Fail(WSAENOTSOCK);
    }
    // Must precede the erase, which destroys what state points to. An end of process set for this
    // call comes later still, so this socket is not recorded twice.
    sim::RecordClose(*state);
    S().sockets.erase(s);
    S().net.openSockets--;
    if (sim::Injected()) {
        return SOCKET_ERROR; // released all the same: the module can do nothing more with it
    }
    return S().net.closeError ? Fail(S().net.closeError) : sim::Succeeded(0);
}

// One part of a dotted address as inet_addr reads it: hex after 0x, octal after a leading 0,
// decimal otherwise. Moves *cp past it; false when no part stands there or its value is too big.
static bool ReadAddressPart(const char** cp, unsigned long long limit, unsigned long long* value) {
    const char* c = *cp;
    unsigned base = 10;
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
        base = 16;
        c += 2;
    } else if (c[0] == '0') {
        // The leading 0 is not skipped: it counts as a digit, so a plain "0" is a valid part with
        // value 0.
        base = 8;
    }
    const char* first = c;
    *value = 0;
    for (;; c++) {
        unsigned digit;
        if (*c >= '0' && *c <= '9') {
            digit = (unsigned)(*c - '0');
        } else if (base == 16 && *c >= 'a' && *c <= 'f') {
            digit = (unsigned)(*c - 'a' + 10);
        } else if (base == 16 && *c >= 'A' && *c <= 'F') {
            digit = (unsigned)(*c - 'A' + 10);
        } else {
            break;
        }
        // Catches 8 and 9 in an octal part: "08" makes the whole address invalid instead of ending
        // the part.
        if (digit >= base) {
            return false;
        }
        *value = *value * base + digit;
        // Tested after every digit, so the value is within limit before the next multiplication
        // and cannot overflow, however long the text.
        if (*value > limit) {
            return false;
        }
    }
    *cp = c;
    // False when no digit was read, as for an empty part ("1..2") or a bare "0x".
    return c != first;
}

// As the system's inet_addr reads a dotted address: one to four parts, each decimal, octal or hex,
// the last filling the bytes that remain (127.1 is 127.0.0.1, 127.0.0.040 is 127.0.0.32).
u_long WSAAPI inet_addr(const char* cp) {
    if (sim::Logging()) {
        sim::Log(std::string("inet_addr ") + cp);
    }
    // Cleared first, so that after a failed parse connect cannot match an address from an earlier
    // look-up.
    S().resolved = false;
    unsigned long long parts[4];
    int count = 0;
    const char* c = cp;
    for (;;) {
        // The count is tested first, which stops a fifth part from being written past the end of
        // parts.
        if (count == 4 || !ReadAddressPart(&c, 0xFFFFFFFFull, &parts[count])) {
            return INADDR_NONE;
        }
        count++;
        if (*c == 0) {
            break;
        }
        if (*c != '.') {
            return INADDR_NONE;
        }
        c++;
    }
    unsigned long long host = 0;
    // Each part but the last fills one byte from the top: part 0 is shifted by 24, part 1 by 16,
    // part 2 by 8.
    for (int i = 0; i < count - 1; i++) {
        if (parts[i] > 255) {
            return INADDR_NONE;
        }
        host |= parts[i] << (24 - 8 * i);
    }
    // The last part may fill the bytes left over. For 127.1 count is 2, the limit is 0xFFFFFF, and
    // host becomes 0x7F000000 | 1, which is 127.0.0.1.
    unsigned long long lastLimit = 0xFFFFFFFFull >> (8 * (count - 1));
    if (parts[count - 1] > lastLimit) {
        return INADDR_NONE;
    }
    host |= parts[count - 1];
    u_long address = 0;
    BYTE* bytes = (BYTE*)&address;
    for (int i = 0; i < 4; i++) {
        // Writing the highest byte first gives network byte order in memory on any host.
        bytes[i] = (BYTE)(host >> (24 - 8 * i));
    }
    if (address != INADDR_NONE) {
        S().resolved = true;
        S().resolvedAddress = address;
        sim::Succeeded(0);
    }
    return address;
}

struct hostent* WSAAPI gethostbyname(const char* name) {
    if (sim::Logging()) {
        sim::Log(std::string("gethostbyname ") + name);
    }
    S().resolved = false;
    if (sim::Injected()) {
        return NULL;
    }
    // The record lives until the next look-up, as the system's does. The address has a block of
    // exactly h_length bytes, so that reading past it is an overflow the sanitizer reports.
    static char* address = NULL;
    static char* list[2];
    static hostent record;
    std::free(address);
    // Cleared because an unknown name returns below without a new block, and the next look-up
    // would free the old one again.
    address = NULL;
    auto found = S().hosts.find(name);
    if (found == S().hosts.end()) {
        S().lastError = WSAHOST_NOT_FOUND;
        return NULL;
    }
    const sim::HostRecord& host = found->second;
    // A length of 0 or less still gets a one-byte block, so the list can hold a real pointer; the
    // loop below then writes nothing.
    address = (char*)std::malloc(host.length > 0 ? (size_t)host.length : 1);
    for (int i = 0; i < host.length; i++) {
        address[i] = (char)(10 + i); // an address that no correct copy of another length gives
    }
    if (host.length == 4) {
        // An odd record of length 4 keeps the filler, which reads as 10.11.12.13.
        if (!host.odd) {
            std::memcpy(address, &host.address, 4);
        }
        // Taken from the block, not from the record, so connect expects exactly the bytes the
        // caller was shown.
        std::memcpy(&S().resolvedAddress, address, 4);
        // With an empty list or none there was no address to read, so a connect after this look-up
        // is refused.
        S().resolved = host.addresses > 0 && !host.nullList;
    }
    list[0] = host.addresses > 0 ? address : NULL;
    list[1] = NULL;
    record.h_name = (char*)found->first.c_str();
    record.h_aliases = NULL;
    record.h_addrtype = AF_INET;
    record.h_length = host.length;
    record.h_addr_list = host.nullList ? NULL : list;
    sim::Succeeded(0);
    return &record;
}

u_short WSAAPI htons(u_short hostshort) {
    // The shift left is done in int and the cast drops what exceeds 16 bits: 0x238C (9100) becomes
    // 0x8C23.
    return (u_short)((hostshort >> 8) | (hostshort << 8));
}

} // namespace win32
