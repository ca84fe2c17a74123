// With EventLog on, a port's failures reach the System log: the module's entry read back with its
// event ID and strings. Where this machine's logs keep nothing (as under Wine), the case says so.
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"
#include "tools/kvcheck/event_log.h"

#include "include/kvport_events.h"
#include "tools/common/job_pattern.h"
#include "tools/host/scratch_keys.h"

#include <cstdio>

namespace {

// How long an entry may take to be readable after it was written.
const DWORD ENTRY_WITHIN_MS = 5000;
// How many of a log's newest entries are searched.
const size_t NEWEST = 500;
// The strings of every entry of the module: port, hostname, address, wsa, taken, document,
// elapsed, timeout, held.
const size_t MODULE_STRINGS = 9;

// The key is compared with an entry's first string, so one search loop serves kvcheck's own
// entries and the module's alike.
typedef bool (*EntryMatch)(const LogEntry& entry, const std::string& key);

bool IsOwnEntry(const LogEntry& entry, const std::string& text) {
    return entry.source == KVCHECK_EVENT_SOURCE && !entry.strings.empty() &&
           entry.strings[0] == text;
}

// The module puts the port name first among its strings, and that name ties the entry to this
// case's temporary port rather than to another port on the machine.
bool IsModuleEntry(const LogEntry& entry, const std::string& portName) {
    return entry.source == KV_EVENT_SOURCE && !entry.strings.empty() &&
           entry.strings[0] == portName;
}

// Looks for the entry in the logs, again and again until withinMs have passed; the log it is in,
// or NULL.
const char* FindEntry(const std::vector<const char*>& logs, EntryMatch match,
                      const std::string& key, DWORD withinMs, LogEntry* found) {
    DWORD start = GetTickCount();
    for (;;) {
        for (const char* log : logs) {
            std::vector<LogEntry> entries;
            DWORD error = 0;
            // A log that cannot be read does not end the search: the other logs are still looked
            // at, and the next round tries again.
            ReadNewestEntries(log, NEWEST, &entries, &error);
            for (const LogEntry& entry : entries) {
                if (match(entry, key)) {
                    *found = entry;
                    return log;
                }
            }
        }
        // The time is checked only after a full pass over the logs, so withinMs 0 still searches
        // each of them once. The unsigned difference holds across a wrap of the tick count: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCount() - start >= withinMs) {
            return NULL;
        }
        Sleep(100);
    }
}

std::string Strings(const LogEntry& entry) {
    std::string text;
    for (const std::string& s : entry.strings) {
        // The separator goes in only once text holds something: "a" and "b" give "a | b", while an
        // empty first string leaves no mark.
        text += (text.empty() ? "" : " | ") + s;
    }
    return text;
}

} // namespace

// Works in two stages. An entry of kvcheck's own must first make the round trip through the log;
// only then does a missing module entry count as a failure and not as a skip. The module's entry
// is then provoked by a write to an address where nothing listens, looked up by port name and
// compared field by field.
void EventLogEntry(const CaseContext& context, int host, CaseResult* result) {
    std::string address = Address(context, host);
    const std::string wanted = "the module's entry " + std::to_string(KV_EVENT_CONNECT_FAILED) +
                               " (a refused connection) in the System log within " +
                               Ms(ENTRY_WITHIN_MS);
    char text[128];
    // The process ID and tick count set this text apart from entries that earlier runs left in the
    // log, so FindEntry does not take an old one for the new one.
    std::snprintf(text, sizeof(text),
                  "kvcheck %lu-%lu: a check that this machine's event log keeps its entries",
                  (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
    DWORD error = 0;
    bool written = WriteOwnEntry(text, &error);
    LogEntry own;
    // Either log will do here, since the question is only whether entries are kept. When the write
    // was refused, the search and its wait of up to five seconds are left out.
    bool kept = written && FindEntry({"Application", "System"}, IsOwnEntry, text, ENTRY_WITHIN_MS,
                                     &own) != NULL;
    if (!kept) {
        Skip(result,
             "cannot run on this machine: " +
                 (written ? std::string("an entry kvcheck wrote to the event log could not be read "
                                        "back within ") +
                                Ms(ENTRY_WITHIN_MS) + " (this machine's event log keeps nothing)"
                          : "the event log refused an entry of kvcheck's own (" +
                                ErrorCodeLabel(error) + ")"),
             wanted);
        return;
    }

    Bench bench;
    std::string failure;
    // The chain stops at the first failed check, so the value is set only on a port that was made.
    // It is set before OpenDocument, so that it is in place when the module opens the port.
    if (!Check(result, MakeScratchPort("kvcheck", address, &bench.portName, &failure), failure,
               "a temporary port key") ||
        !Check(result, SetPortValue(bench.portName, KV_EVENT_LOG_VALUE, 1),
               "EventLog could not be set", "EventLog 1 on the temporary port")) {
        return Release(&bench);
    }
    std::vector<BYTE> job = MakeJob(1000, 37);
    WriteRecord w;
    bool opened =
        Check(result, OpenDocument(&bench.port, context.table, bench.portName, 0, &failure),
              failure, "OpenPort and StartDocPort to succeed");
    if (opened) {
        w = WriteTimed(&bench.port, job.data(), job.size());
    }
    // Called whether or not the document opened, and ahead of the checks, so that every return
    // below comes after it.
    EndBenchDocument(&bench);
    // Testing opened first keeps an untouched w from being judged: its default error 0 is not
    // ERROR_NOT_READY and would add a second, misleading failure.
    if (!opened ||
        !Check(result, !w.result && w.error == ERROR_NOT_READY,
               w.result ? "the write succeeded: something listens at " + address + ":9100"
                        : "the write failed with " + ErrorCodeLabel(w.error),
               "not ready (21): nothing listens at " + address)) {
        return;
    }
    LogEntry entry;
    if (FindEntry({"System"}, IsModuleEntry, bench.portName, ENTRY_WITHIN_MS, &entry) == NULL) {
        // The full wait has already passed, so one pass with 0 ms is enough. The answer only picks
        // the message; the case fails either way.
        bool inApplication =
            FindEntry({"Application"}, IsModuleEntry, bench.portName, 0, &entry) != NULL;
        Check(result, false,
              inApplication ? "the entry went to the Application log, not System: the source \"" +
                                  std::string(KV_EVENT_SOURCE) +
                                  "\" is not registered for the System log (the package does "
                                  "that)"
                            : "no entry of \"" + std::string(KV_EVENT_SOURCE) + "\" for port " +
                                  bench.portName + " in the System log",
              wanted);
        return;
    }
    std::string seen = "event " + std::to_string(entry.eventId) + " (type " +
                       std::to_string(entry.type) + "): " + Strings(entry);
    // Stops at the first mismatch: event ID, then type, then strings. The number of strings is
    // compared before strings 1 to 3 are read, so a shorter entry fails the check instead of being
    // read past its end. Hostname and address are the same text because the port was made with an
    // address.
    if (!Check(result, entry.eventId == (DWORD)KV_EVENT_CONNECT_FAILED, seen,
               "event " + std::to_string(KV_EVENT_CONNECT_FAILED)) ||
        !Check(result, entry.type == EVENTLOG_WARNING_TYPE, seen, "a warning") ||
        !Check(result,
               entry.strings.size() == MODULE_STRINGS && entry.strings[1] == address &&
                   entry.strings[2] == address && entry.strings[3] == "10061",
               seen,
               std::to_string(MODULE_STRINGS) + " strings: the port, hostname " + address +
                   ", address " + address + ", wsa 10061 (refused)")) {
        return;
    }
    result->measured = "System log: " + seen;
    result->expected = wanted;
}
