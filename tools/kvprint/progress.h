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
    double lastDrawn = -1.0;
    size_t drawnWidth = 0; // characters on screen, so that a shorter line covers them
};

// A progress line only makes sense where a person watches: a console, not a file or a pipe.
bool StandardErrorIsConsole();

void StartProgress(Progress* progress, bool enabled, bool totalKnown, unsigned long long total);
double SecondsSinceStart(const Progress* progress);

// Redraws the line at most a few times a second.
void ShowProgress(Progress* progress, unsigned long long sent);

// Wipes the line so that messages start on a clean one.
void ClearProgress(Progress* progress);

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
};

void PrintSummary(const SummaryFigures& figures);

// "8.0 MiB" and the like.
std::string FormatSize(unsigned long long bytes);
