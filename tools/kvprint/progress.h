// The progress line for long jobs and the summary at the end, both on standard error.
#pragma once

#include <string>

#include "module/kvport.h"

struct Progress {
    bool enabled = false;
    bool totalKnown = false;
    unsigned long long total = 0;
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
    HANDLE thread = NULL; // redraws the line while the job runs
    HANDLE stop = NULL;
};

// A progress line only makes sense where a person watches: a console, not a file or a pipe.
bool StandardErrorIsConsole();

// Starts the clock and, when enabled, a thread that redraws the line from the job's state
// (tools/kvprint/job_state.h) a few times a second, also while a write waits on the printer.
void StartProgress(Progress* progress, bool enabled, bool totalKnown, unsigned long long total);
double SecondsSinceStart(const Progress* progress);

// Stops the redrawing and wipes the line so that messages start on a clean one.
void ClearProgress(Progress* progress);

// Writes "kvprint: TEXT" on a line of its own from any thread; the progress line, if any, is
// wiped first and drawn again below it.
void SayOverProgress(const std::string& text);
// Wipes the line for good, from any thread: kvprint is about to end.
void StopProgressLines();

struct SummaryFigures {
    bool printed = false;
    unsigned long long sent = 0;
    bool totalKnown = false;
    unsigned long long total = 0;
    double seconds = 0;
    unsigned long long received = 0;
    unsigned retries = 0;
    std::string printer; // "HOST:9100"
    std::string portName;
    std::string moduleVersion; // "kvport.dll 1.0.0"; empty: not named
};

void PrintSummary(const SummaryFigures& figures);

// "8.0 MiB" and the like.
std::string FormatSize(unsigned long long bytes);
// "0:42", "1:02:03".
std::string FormatDuration(double seconds);
