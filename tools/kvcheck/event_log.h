// The system's event logs as kvcheck reads them: the newest entries of a log, and an entry of
// kvcheck's own that shows whether this machine's logs keep what is written to them.
#pragma once

#include "include/kvport.h"

#include <string>
#include <vector>

struct LogEntry {
    DWORD record = 0;  // the log's record number
    DWORD eventId = 0; // the entry's event ID, without the severity and customer bits
    WORD type = 0;     // EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, ...
    std::string source;
    std::vector<std::string> strings; // the insertion strings
};

// Up to limit entries of log ("System", "Application"), newest first. False, with the Win32
// error, when the log cannot be opened or read.
bool ReadNewestEntries(const char* log, size_t limit, std::vector<LogEntry>* entries, DWORD* error);

// The source under which kvcheck writes its own entry.
#define KVCHECK_EVENT_SOURCE "kvcheck"

// Writes an information entry of kvcheck's own, with text as its one string. False, with the
// Win32 error, when the system refuses it.
bool WriteOwnEntry(const std::string& text, DWORD* error);
