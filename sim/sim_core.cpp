// The simulated platform's shared state, clock, call log, heap, strings and last error.
#include "sim/sim_state.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sim {

State& S() {
    static State state;
    return state;
}

void Reset() {
    S() = State();
    // Read at every reset, so that a whole suite can run with successful calls clobbering.
    const char* clobber = std::getenv("KV_SIM_CLOBBER_ERROR");
    if (clobber != NULL) {
        S().clobberError = std::atoi(clobber);
    }
}

void SetClobberError(int error) {
    S().clobberError = error;
}

void SetSleepGrain(DWORD ms) {
    S().sleepGrain = ms;
}

void SetSleepShortfall(DWORD ms) {
    S().sleepShortfall = ms;
}

void Log(const std::string& entry) {
    if (S().logCalls) {
        S().calls.push_back(entry);
    }
}

void SetCallLog(bool on) {
    S().logCalls = on;
}

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        c = (char)std::tolower((unsigned char)c);
    }
    return lower;
}

void SetCodePage(UINT codePage) {
    S().codePage = codePage;
}

void SetTick(DWORD tick) {
    S().tick = tick;
}
DWORD Tick() {
    return S().tick;
}

const std::vector<std::string>& Calls() {
    return S().calls;
}

int CountCalls(const std::string& prefix) {
    int count = 0;
    for (const std::string& call : S().calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            count++;
        }
    }
    return count;
}

void ClearCalls() {
    S().calls.clear();
}

const std::vector<std::string>& DebugLines() {
    return S().debugLines;
}
void SetDebugOutputError(DWORD error) {
    S().debugOutputError = error;
}

int LiveBlocks() {
    return S().liveBlocks;
}
void FailAllocation(int nth) {
    S().allocationCountdown = nth;
}

Network& Net() {
    return S().net;
}

} // namespace sim

namespace win32 {

using sim::S;

HLOCAL WINAPI LocalAlloc(UINT uFlags, size_t uBytes) {
    sim::Log("LocalAlloc " + std::to_string(uBytes));
    if (S().allocationCountdown > 0 && --S().allocationCountdown == 0) {
        S().lastError = ERROR_NOT_ENOUGH_MEMORY;
        return NULL;
    }
    // calloc of at least one byte: a zero-size block is still a valid, distinct block.
    void* block = std::calloc(1, uBytes ? uBytes : 1);
    if (block != NULL && (uFlags & LMEM_ZEROINIT) == 0) {
        std::memset(block, 0xCD, uBytes); // not asked to zero: make reliance on zeros visible
    }
    S().liveBlocks++;
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    sim::Log("LocalFree");
    if (hMem != NULL) {
        std::free(hMem);
        S().liveBlocks--;
    }
    return NULL;
}

DWORD WINAPI GetTickCount(void) {
    return S().tick;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (sim::Logging()) {
        sim::Log("Sleep " + std::to_string(dwMilliseconds));
    }
    DWORD slept = dwMilliseconds < S().sleepGrain ? S().sleepGrain : dwMilliseconds;
    DWORD shortfall = S().sleepShortfall;
    if (shortfall > 0 && slept > 0) {
        // Early, but the counter still moves on.
        slept = slept > shortfall ? slept - shortfall : 1;
    }
    S().tick += slept;
    if (++S().net.sleeps > 2000000) {
        // No loop of the module sleeps this often unless it never ends; its next socket call
        // fails, which ends it.
        S().net.blockedForever = true;
    }
}

DWORD WINAPI GetLastError(void) {
    return S().lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    sim::Log("SetLastError " + std::to_string(dwErrCode));
    S().lastError = dwErrCode;
}

int WSAAPI WSAGetLastError(void) {
    return (int)S().lastError;
}
void WSAAPI WSASetLastError(int iError) {
    S().lastError = (DWORD)iError;
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    return std::strcpy(lpString1, lpString2);
}
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    return std::strcat(lpString1, lpString2);
}
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    return std::strcmp(lpString1, lpString2);
}
int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString ? (int)std::strlen(lpString) : 0;
}

// The lead-byte ranges of the double-byte code pages; single-byte pages have none.
BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
    switch (S().codePage) {
    case 932: // Shift JIS
        return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
    case 936: // GBK
    case 949: // Unified Hangul Code
    case 950: // Big5
        return testChar >= 0x81 && testChar <= 0xFE;
    default:
        return FALSE;
    }
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    std::string text = lpOutputString;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    sim::Log("OutputDebugStringA " + text);
    // Kept also with the call log off, so that a benchmark can count them.
    S().debugLines.push_back(lpOutputString);
    if (S().debugOutputError != 0) {
        S().lastError = S().debugOutputError;
    }
}

} // namespace win32
