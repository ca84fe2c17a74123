// Messages, the progress line and the summary.
#include "tools/kvprint/console.h"

#include <cstdio>

#include "include/kvport.h"
#include "tools/host/error_names.h"
#include "tools/host/escaped.h"
#include "tools/kvprint/interrupt.h"

namespace {

const DWORD REDRAW_MS = 250;
const DWORD WAIT_SHOWN_MS = 1000; // a call that has waited this long is shown as a wait

std::string Printf(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Seconds(DWORD ms) {
    return std::to_string((ms + 500) / 1000) + " s";
}

// One line on screen at a time, drawn by the progress thread and wiped by whoever writes a
// message, possibly from the Ctrl+C handler's thread.
struct Screen {
    CRITICAL_SECTION lock;
    size_t drawnWidth = 0; // characters on screen, so that a shorter line covers them
    bool silent = false;   // after the last message
    bool totalKnown = false;
    unsigned long long total = 0;
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
    HANDLE thread = NULL;
    HANDLE stop = NULL;
    Screen() { InitializeCriticalSection(&lock); }
};

Screen& TheScreen() {
    static Screen screen;
    return screen;
}

struct OutputLock {
    OutputLock() { EnterCriticalSection(&TheScreen().lock); }
    ~OutputLock() { LeaveCriticalSection(&TheScreen().lock); }
};

// With the output lock held.
void WipeLine() {
    Screen& screen = TheScreen();
    if (screen.drawnWidth != 0) {
        fprintf(stderr, "\r%s\r", std::string(screen.drawnWidth, ' ').c_str());
        fflush(stderr);
        screen.drawnWidth = 0;
    }
}

// With the output lock held.
void DrawLine(std::string line) {
    Screen& screen = TheScreen();
    if (screen.silent) {
        return;
    }
    size_t width = line.size();
    if (width < screen.drawnWidth) {
        line.append(screen.drawnWidth - width, ' ');
    }
    screen.drawnWidth = width;
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
}

// A line of its own, with the progress line wiped first (the progress thread draws it again at
// its next turn).
void PrintLine(const std::string& line) {
    std::string text = Escaped(line);
    OutputLock lock;
    WipeLine();
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
}

// While a write waits: how long, since when the printer has taken nothing when the module's trace
// has said so, and the timeout.
std::string WriteWaitText(DWORD now) {
    DWORD timeout = g_job.timeoutMs;
    DWORD stalled = g_job.stalledSince;
    std::string text = stalled != 0 ? ", nothing taken for " + Seconds(now - stalled)
                                    : ", waiting " + Seconds(now - g_job.callStarted);
    return text + (timeout == INFINITE_TIMEOUT ? ", no timeout" : ", timeout " + Seconds(timeout));
}

std::string ProgressLine(double seconds) {
    Screen& screen = TheScreen();
    unsigned long long sent = g_job.sent;
    DWORD now = GetTickCount();
    int call = g_job.call;
    DWORD waited = call == CALL_NONE ? 0 : now - g_job.callStarted;
    DWORD repeat = g_job.repeat;
    bool waiting = waited >= WAIT_SHOWN_MS || repeat > 0;
    std::string line = "kvprint: " + FormatSize(sent);
    if (screen.totalKnown && screen.total > 0) {
        if (!waiting) { // while waiting the line has more to say; the total is left out
            line += " of " + FormatSize(screen.total);
        }
        line += Printf(" (%.0f%%)", 100.0 * (double)sent / (double)screen.total);
    }
    line += ", " + FormatRate(sent, seconds);
    if (repeat > 0) {
        line += g_job.refused ? ", not ready: no connection" : ", not ready";
        line += ", repeat " + std::to_string(repeat) + " of " + std::to_string(g_job.retries);
    }
    if (waited >= WAIT_SHOWN_MS) {
        if (call == CALL_WRITE && !(repeat > 0 && g_job.refused)) {
            return line + WriteWaitText(now);
        }
        return line + ", waiting " + Seconds(waited) +
               (call == CALL_END ? " for the printer to close" : " for the printer");
    }
    if (!waiting && screen.totalKnown && sent > 0 && seconds > 0.0 && sent <= screen.total) {
        double left = (double)(screen.total - sent) * seconds / (double)sent;
        line += ", " + FormatDuration(left) + " left";
    }
    return line;
}

DWORD WINAPI RedrawLoop(LPVOID) {
    // The first line only once the job has run a moment: a short job shows none.
    while (WaitForSingleObject(TheScreen().stop, REDRAW_MS) == WAIT_TIMEOUT) {
        std::string line = ProgressLine(SecondsSinceStart());
        OutputLock lock;
        DrawLine(line);
    }
    return 0;
}

} // namespace

void Say(const std::string& text) {
    PrintLine("kvprint: " + text);
}

void Warn(const std::string& text) {
    PrintLine("kvprint: warning: " + text);
}

void ShowTraceLine(const std::string& line) {
    PrintLine(line);
}

void StopProgressLines() {
    OutputLock lock;
    WipeLine();
    TheScreen().silent = true;
}

std::string ErrorInBrackets(DWORD code, bool withMeaning) {
    std::string text = "(Win32 error " + std::to_string(code);
    const ErrorName* entry = FindErrorName(code);
    if (entry != nullptr) {
        text += std::string(", ") + entry->Name;
        if (withMeaning) {
            text += std::string(": ") + entry->Meaning;
        }
    }
    return text + ")";
}

std::string Plural(unsigned long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string FormatRate(unsigned long long bytes, double seconds) {
    return seconds <= 0.0 ? std::string("-")
                          : FormatSize((unsigned long long)((double)bytes / seconds)) + "/s";
}

std::string Bytes(unsigned long long count) {
    return Plural(count, "byte", "bytes");
}

std::string FormatSize(unsigned long long bytes) {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return Bytes(bytes);
    }
    double value = (double)bytes / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        unit++;
    }
    return Printf(value < 10.0 ? "%.2f " : "%.1f ", value) + units[unit];
}

std::string FormatDuration(double seconds) {
    unsigned long long whole = (unsigned long long)(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        snprintf(text, sizeof(text), "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                 whole % 60);
    } else {
        snprintf(text, sizeof(text), "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

bool StandardErrorIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void StartProgress(bool enabled, bool totalKnown, unsigned long long total) {
    Screen& screen = TheScreen();
    screen.totalKnown = totalKnown;
    screen.total = total;
    QueryPerformanceFrequency(&screen.frequency);
    QueryPerformanceCounter(&screen.start);
    if (enabled) {
        screen.stop = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (screen.stop != NULL) {
            screen.thread = CreateThread(NULL, 0, RedrawLoop, NULL, 0, NULL);
        }
    }
}

double SecondsSinceStart() {
    Screen& screen = TheScreen();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - screen.start.QuadPart) / (double)screen.frequency.QuadPart;
}

void ClearProgress() {
    Screen& screen = TheScreen();
    if (screen.thread != NULL) {
        SetEvent(screen.stop);
        WaitForSingleObject(screen.thread, INFINITE);
        CloseHandle(screen.thread);
        screen.thread = NULL;
    }
    if (screen.stop != NULL) {
        CloseHandle(screen.stop);
        screen.stop = NULL;
    }
    OutputLock lock;
    WipeLine();
}
