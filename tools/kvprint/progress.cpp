// The progress line and the summary.
#include "tools/kvprint/progress.h"

#include <cstdio>

namespace {

const double REDRAW_SECONDS = 0.25;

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

std::string Plural(unsigned long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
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

void StartProgress(Progress* progress, bool enabled, bool totalKnown, unsigned long long total) {
    progress->enabled = enabled;
    progress->totalKnown = totalKnown;
    progress->total = total;
    QueryPerformanceFrequency(&progress->frequency);
    QueryPerformanceCounter(&progress->start);
    progress->lastDrawn = -1.0;
    progress->drawnWidth = 0;
}

double SecondsSinceStart(const Progress* progress) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (progress->frequency.QuadPart == 0) {
        return 0.0;
    }
    return (double)(now.QuadPart - progress->start.QuadPart) / (double)progress->frequency.QuadPart;
}

void ShowProgress(Progress* progress, unsigned long long sent) {
    if (!progress->enabled) {
        return;
    }
    double seconds = SecondsSinceStart(progress);
    if (progress->lastDrawn >= 0.0 && seconds - progress->lastDrawn < REDRAW_SECONDS) {
        return;
    }
    progress->lastDrawn = seconds;
    std::string line = "kvprint: " + FormatSize(sent);
    if (progress->totalKnown && progress->total > 0) {
        line += " of " + FormatSize(progress->total) +
                Printf(" (%.0f%%)", 100.0 * (double)sent / (double)progress->total);
    }
    line += ", " + FormatRate(sent, seconds);
    if (progress->totalKnown && sent > 0 && seconds > 0.0 && sent <= progress->total) {
        double left = (double)(progress->total - sent) * seconds / (double)sent;
        line += ", " + FormatDuration(left) + " left";
    }
    size_t width = line.size();
    if (width < progress->drawnWidth) {
        line.append(progress->drawnWidth - width, ' ');
    }
    progress->drawnWidth = width;
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
}

void ClearProgress(Progress* progress) {
    if (!progress->enabled || progress->drawnWidth == 0) {
        return;
    }
    fprintf(stderr, "\r%s\r", std::string(progress->drawnWidth, ' ').c_str());
    fflush(stderr);
    progress->drawnWidth = 0;
    progress->lastDrawn = -1.0;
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
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}
