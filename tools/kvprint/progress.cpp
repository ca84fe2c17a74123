// The progress line and the summary.
#include "tools/kvprint/progress.h"

#include <cstdio>

#include "tools/kvprint/job_state.h"

namespace {

const DWORD REDRAW_MS = 250;
// A call that has waited this long is shown as a wait.
const DWORD WAIT_SHOWN_MS = 1000;
const DWORD INFINITE_TIMEOUT_MS = 0xFFFFFFFF;

std::string Printf(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

std::string FormatRate(unsigned long long bytes, double seconds) {
    if (seconds <= 0.0) {
        return "-";
    }
    return FormatSize((unsigned long long)((double)bytes / seconds)) + "/s";
}

std::string Plural(unsigned long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One line on screen at a time, drawn by the progress thread and wiped by whoever writes a
// message, possibly from the Ctrl+C handler's thread.
struct Screen {
    CRITICAL_SECTION lock;
    size_t drawnWidth = 0; // characters on screen, so that a shorter line covers them
    bool silent = false;   // after the last message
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
    if (screen.drawnWidth == 0) {
        return;
    }
    fprintf(stderr, "\r%s\r", std::string(screen.drawnWidth, ' ').c_str());
    fflush(stderr);
    screen.drawnWidth = 0;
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

std::string Seconds(DWORD ms) {
    return std::to_string((ms + 500) / 1000) + " s";
}

// While a call waits: how long, and for a write when the module gives up. The module tests the
// timeout only after each wait for the socket, which lasts up to 15 s, so a write on a printer
// that takes nothing gives up at the first such test at or after the timeout.
std::string WaitText(const JobSnapshot& job, DWORD waitedMs) {
    if (job.call == CALL_END) {
        return ", waiting " + Seconds(waitedMs) + " for the printer to close";
    }
    if (job.call != CALL_WRITE) {
        return ", waiting " + Seconds(waitedMs) + " for the printer";
    }
    std::string text = ", nothing taken for " + Seconds(waitedMs);
    if (job.timeoutMs == INFINITE_TIMEOUT_MS) {
        return text + ", no timeout";
    }
    DWORD giveUp = StalledWriteGivesUpAfterMs(job.timeoutMs);
    if (waitedMs < giveUp) {
        return text + ", gives up in " + Seconds(giveUp - waitedMs);
    }
    return text + ", timeout " + Seconds(job.timeoutMs);
}

std::string ProgressLine(const Progress* progress, const JobSnapshot& job, double seconds) {
    unsigned long long sent = job.sent;
    DWORD waitedMs = job.call == CALL_NONE ? 0 : GetTickCount() - job.callStartedTick;
    bool waiting = waitedMs >= WAIT_SHOWN_MS;
    std::string line = "kvprint: " + FormatSize(sent);
    if (progress->totalKnown && progress->total > 0) {
        // While waiting the line has more to say; the total is left out so that it fits.
        if (!waiting) {
            line += " of " + FormatSize(progress->total);
        }
        line += Printf(" (%.0f%%)", 100.0 * (double)sent / (double)progress->total);
    }
    line += ", " + FormatRate(sent, seconds);
    if (waiting) {
        return line + WaitText(job, waitedMs);
    }
    if (progress->totalKnown && sent > 0 && seconds > 0.0 && sent <= progress->total) {
        double left = (double)(progress->total - sent) * seconds / (double)sent;
        line += ", " + FormatDuration(left) + " left";
    }
    return line;
}

DWORD WINAPI RedrawLoop(LPVOID parameter) {
    Progress* progress = (Progress*)parameter;
    // The first line only once the job has run a moment: a short job shows none.
    while (WaitForSingleObject(progress->stop, REDRAW_MS) == WAIT_TIMEOUT) {
        JobSnapshot job = CurrentJob();
        std::string line = ProgressLine(progress, job, SecondsSinceStart(progress));
        OutputLock lock;
        DrawLine(line);
    }
    return 0;
}

} // namespace

bool StandardErrorIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FormatSize(unsigned long long bytes) {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return Plural(bytes, "byte", "bytes");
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

void StartProgress(Progress* progress, bool enabled, bool totalKnown, unsigned long long total) {
    progress->enabled = enabled;
    progress->totalKnown = totalKnown;
    progress->total = total;
    QueryPerformanceFrequency(&progress->frequency);
    QueryPerformanceCounter(&progress->start);
    if (!enabled) {
        return;
    }
    progress->stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (progress->stop != NULL) {
        progress->thread = CreateThread(NULL, 0, RedrawLoop, progress, 0, NULL);
    }
}

double SecondsSinceStart(const Progress* progress) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (progress->frequency.QuadPart == 0) {
        return 0.0;
    }
    return (double)(now.QuadPart - progress->start.QuadPart) / (double)progress->frequency.QuadPart;
}

void ClearProgress(Progress* progress) {
    if (progress->thread != NULL) {
        SetEvent(progress->stop);
        WaitForSingleObject(progress->thread, INFINITE);
        CloseHandle(progress->thread);
        progress->thread = NULL;
    }
    if (progress->stop != NULL) {
        CloseHandle(progress->stop);
        progress->stop = NULL;
    }
    OutputLock lock;
    WipeLine();
}

void StopProgressLines() {
    OutputLock lock;
    WipeLine();
    TheScreen().silent = true;
}

void SayOverProgress(const std::string& text) {
    OutputLock lock;
    WipeLine();
    fprintf(stderr, "kvprint: %s\n", text.c_str());
    fflush(stderr);
}

void PrintSummary(const SummaryFigures& figures) {
    std::string line = "kvprint: ";
    if (figures.printed) {
        line += "printed " + Plural(figures.sent, "byte", "bytes");
    } else {
        line += "sent " + std::to_string(figures.sent);
        line += figures.totalKnown ? " of " + Plural(figures.total, "byte", "bytes")
                                   : std::string(" bytes");
    }
    if (figures.sent >= 1024) {
        line += " (" + FormatSize(figures.sent) + ")";
    }
    line += " to " + figures.printer + " through port " + figures.portName;
    line += Printf(" in %.2f s", figures.seconds) + " (" +
            FormatRate(figures.sent, figures.seconds) + ")";
    line += "; " + Plural(figures.received, "byte", "bytes") + " received back";
    line += "; " + Plural(figures.retries, "retry", "retries");
    if (!figures.moduleVersion.empty()) {
        line += "; " + figures.moduleVersion;
    }
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}
