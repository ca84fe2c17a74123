#include "tools/kvcheck/event_log.h"

namespace {

// An entry as ReadEventLogA leaves it: the fixed record, then the source's name, the computer's,
// and the strings at StringOffset.
LogEntry ParseEntry(const EVENTLOGRECORD* r) {
    LogEntry entry;
    entry.record = r->RecordNumber;
    entry.eventId = r->EventID & 0xFFFF;
    entry.type = r->EventType;
    const char* base = (const char*)r;
    const char* end = base + r->Length;
    const char* source = base + sizeof(EVENTLOGRECORD);
    entry.source.assign(source, strnlen(source, (size_t)(end - source)));
    const char* s = base + r->StringOffset;
    for (WORD i = 0; i < r->NumStrings && s < end; i++) {
        size_t length = strnlen(s, (size_t)(end - s));
        entry.strings.emplace_back(s, length);
        s += length + 1;
    }
    return entry;
}

} // namespace

bool ReadNewestEntries(const char* log, size_t limit, std::vector<LogEntry>* entries,
                       DWORD* error) {
    entries->clear();
    HANDLE handle = OpenEventLogA(NULL, log);
    if (handle == NULL) {
        *error = GetLastError();
        return false;
    }
    std::vector<BYTE> buffer(64 * 1024);
    bool ok = true;
    while (entries->size() < limit) {
        DWORD read = 0;
        DWORD needed = 0;
        if (!ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                           buffer.data(), (DWORD)buffer.size(), &read, &needed)) {
            DWORD code = GetLastError();
            if (code == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
                buffer.resize(needed);
                continue;
            }
            if (code != ERROR_HANDLE_EOF) {
                *error = code;
                ok = false;
            }
            break;
        }
        for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read && entries->size() < limit;) {
            const EVENTLOGRECORD* r = (const EVENTLOGRECORD*)(buffer.data() + at);
            if (r->Length < sizeof(EVENTLOGRECORD) || at + r->Length > read) {
                break;
            }
            entries->push_back(ParseEntry(r));
            at += r->Length;
        }
        if (read == 0) {
            break;
        }
    }
    CloseEventLog(handle);
    return ok;
}

bool WriteOwnEntry(const std::string& text, DWORD* error) {
    HANDLE source = RegisterEventSourceA(NULL, KVCHECK_EVENT_SOURCE);
    if (source == NULL) {
        *error = GetLastError();
        return false;
    }
    LPCSTR strings[1] = {text.c_str()};
    BOOL written = ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, NULL, 1, 0, strings, NULL);
    *error = written ? 0 : GetLastError();
    DeregisterEventSource(source);
    return written != FALSE;
}
