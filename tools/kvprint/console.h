// What kvprint writes for the person at the console, all on standard error: messages, the
// progress line for long jobs, the summary, and the words for Win32 error codes.
#pragma once

#include <string>

#include "include/kvport.h"

// "kvprint: TEXT" (or "kvprint: warning: TEXT") on a line of its own, from any thread; the
// progress line, if any, is wiped first. Every byte that is not printable ASCII is escaped as the
// trace escapes it (tools/host/escaped.h), so that no text from the registry or a file name can
// drive the terminal.
void Say(const std::string& text);
void Warn(const std::string& text);
// A line of the module's trace as it stands (escaped already), from the thread in the module.
void ShowTraceLine(const std::string& line);
// Wipes the line for good, from any thread: kvprint is about to end.
void StopProgressLines();

// "(Win32 error 2, ERROR_FILE_NOT_FOUND: the file does not exist)"; the meaning only when asked.
std::string ErrorInBrackets(DWORD code, bool withMeaning = true);

// "1 byte", "42 bytes"; "8.0 MiB"; "1.2 MiB/s"; "0:42", "1:02:03".
std::string Plural(unsigned long long count, const char* one, const char* many);
std::string Bytes(unsigned long long count);
std::string FormatSize(unsigned long long bytes);
std::string FormatRate(unsigned long long bytes, double seconds);
std::string FormatDuration(double seconds);

// A progress line only makes sense where a person watches: a console, not a file or a pipe.
bool StandardErrorIsConsole();
// Starts the clock and, when enabled, a thread that redraws the line from the job's state
// (interrupt.h) a few times a second, also while a write waits on the printer.
void StartProgress(bool enabled, bool totalKnown, unsigned long long total);
double SecondsSinceStart();
// Stops the redrawing and wipes the line so that messages start on a clean one.
void ClearProgress();
