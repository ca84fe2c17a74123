// The kinds of decision, their fields and levels, and the fields' values as hosts read them.
#include "port/decision.h"

namespace {

// One row of KINDS: the FIELD_ bits a kind carries and its event-log level. DecisionKind looks
// rows up by Kind, so the rows need not follow the numbers, but the order of those with a level
// decides their slots.
struct KindInfo {
    int Kind;
    DWORD Fields;
    WORD Level;
};

const WORD WARNING = EVENTLOG_WARNING_TYPE;
const WORD ERROR_LEVEL = EVENTLOG_ERROR_TYPE;
// This is 0, the same value as EVENTLOG_SUCCESS, so no row can ask for an entry at that level.
const WORD TRACE_ONLY = DECISION_TRACE_ONLY;

// The fields each kind has, as include/kvport_events.h lists them, and whether an administrator
// is told of it in the event log.
const KindInfo KINDS[] = {
    {KV_EVENT_PORT_OPENED, FIELD_HOSTNAME, TRACE_ONLY},
    {KV_EVENT_DOCUMENT_STARTED, 0, TRACE_ONLY},
    {KV_EVENT_BUSY, 0, TRACE_ONLY},
    {KV_EVENT_PORT_CLOSED, 0, TRACE_ONLY},
    {KV_EVENT_CLOSED_MID_DOCUMENT, FIELD_DOCUMENT, WARNING},
    {KV_EVENT_CONNECTED, FIELD_HOSTNAME | FIELD_ADDRESS, TRACE_ONLY},
    {KV_EVENT_HOSTNAME_EMPTY, 0, ERROR_LEVEL},
    {KV_EVENT_HOSTNAME_NOT_PLAIN, FIELD_HOSTNAME | FIELD_ADDRESS, ERROR_LEVEL},
    {KV_EVENT_NAME_UNRESOLVED, FIELD_HOSTNAME | FIELD_WSA | FIELD_WSA_IF_ANY, WARNING},
    {KV_EVENT_NO_SOCKET, FIELD_WSA, WARNING},
    {KV_EVENT_CONNECT_FAILED, FIELD_HOSTNAME | FIELD_ADDRESS | FIELD_WSA, WARNING},
    {KV_EVENT_STALLED, FIELD_ELAPSED | FIELD_TAKEN | FIELD_DOCUMENT | FIELD_TIMEOUT, TRACE_ONLY},
    {KV_EVENT_TAKING_AGAIN, FIELD_ELAPSED, TRACE_ONLY},
    {KV_EVENT_WRITE_TIMEOUT, FIELD_ELAPSED | FIELD_TAKEN | FIELD_DOCUMENT | FIELD_TIMEOUT, WARNING},
    {KV_EVENT_WRITE_FAULT, FIELD_WSA | FIELD_TAKEN | FIELD_DOCUMENT, ERROR_LEVEL},
    {KV_EVENT_WRITE_AFTER_FAULT, FIELD_DOCUMENT, TRACE_ONLY},
    {KV_EVENT_PRINTED, FIELD_DOCUMENT | FIELD_ELAPSED, TRACE_ONLY},
    {KV_EVENT_CLOSED_BEFORE_END, FIELD_WSA | FIELD_WSA_IF_ANY | FIELD_DOCUMENT, ERROR_LEVEL},
    {KV_EVENT_FAILED_BEFORE_END, FIELD_WSA | FIELD_DOCUMENT, ERROR_LEVEL},
    {KV_EVENT_CLOSED_EARLY_UNTOLD, FIELD_DOCUMENT | FIELD_ELAPSED, WARNING},
    {KV_EVENT_RESET_AFTER_END, FIELD_WSA | FIELD_DOCUMENT | FIELD_ELAPSED, WARNING},
    {KV_EVENT_END_TIMEOUT_SENDING, FIELD_DOCUMENT | FIELD_ELAPSED | FIELD_TIMEOUT, WARNING},
    {KV_EVENT_END_TIMEOUT_SILENT, FIELD_DOCUMENT | FIELD_ELAPSED | FIELD_TIMEOUT, WARNING},
    {KV_EVENT_END_READ_FAILED, FIELD_WSA | FIELD_DOCUMENT | FIELD_ELAPSED, WARNING},
    {KV_EVENT_ENDED_UNCONNECTED, 0, TRACE_ONLY},
    {KV_EVENT_ENDED_AFTER_FAULT, FIELD_DOCUMENT, TRACE_ONLY},
};

// The header's order after event and port.
const DWORD FIELD_BITS[DECISION_FIELD_COUNT] = {FIELD_HOSTNAME, FIELD_ADDRESS,  FIELD_WSA,
                                                FIELD_TAKEN,    FIELD_DOCUMENT, FIELD_ELAPSED,
                                                FIELD_TIMEOUT};
// Parallel to FIELD_BITS: index i must mean the same field in both, since a field's name and its
// value are fetched separately by that index.
const char* const FIELD_NAMES[DECISION_FIELD_COUNT] = {
    KV_FIELD_HOSTNAME, KV_FIELD_ADDRESS, KV_FIELD_WSA,    KV_FIELD_TAKEN,
    KV_FIELD_DOCUMENT, KV_FIELD_ELAPSED, KV_FIELD_TIMEOUT};

void PutHexByte(TextSink* sink, BYTE b) {
    static const char HEX[] = "0123456789ABCDEF";
    PutChar(sink, '\\');
    PutChar(sink, 'x');
    PutChar(sink, HEX[b >> 4]);
    PutChar(sink, HEX[b & 0xF]);
}

} // namespace

// Rows with a level are a separate count: it must match EVENT_LOG_KIND_COUNT, now 15, because
// their slots index the port's Limits.
static_assert(sizeof(KINDS) / sizeof(KINDS[0]) == 26, "one row per kind of the header");

// HostName and PortName point into the port rather than being copied, so the record must not
// outlive it. Document is the count at this moment; bytes taken later do not show in the record.
void BeginDecision(Decision* d, const PortContext* port, int kind) {
    BYTE* bytes = (BYTE*)d;
    for (unsigned i = 0; i < sizeof(*d); i++) {
        bytes[i] = 0;
    }
    d->Kind = kind;
    d->PortName = port->Trace.Name;
    d->HostName = port->HostName;
    d->Document = port->DocumentBytes;
    d->Timeout = port->Timeout;
}

// The slot is the number of logged rows above the match: KV_EVENT_HOSTNAME_EMPTY gets 1, as only
// KV_EVENT_CLOSED_MID_DOCUMENT precedes it with a level. The outputs are left untouched when FALSE
// is returned.
BOOL DecisionKind(int kind, DWORD* fields, WORD* level, int* slot) {
    int logged = 0;
    for (const KindInfo& info : KINDS) {
        if (info.Kind == kind) {
            *fields = info.Fields;
            *level = info.Level;
            *slot = info.Level == TRACE_ONLY ? -1 : logged;
            return TRUE;
        }
        if (info.Level != TRACE_ONLY) {
            logged++;
        }
    }
    return FALSE;
}

// Writes no terminator; the caller adds it, in room it kept beyond Limit.
void PutChar(TextSink* sink, char c) {
    if (sink->Length < sink->Limit) {
        sink->Text[sink->Length++] = c;
    } else {
        sink->Cut = TRUE;
    }
}

void Put(TextSink* sink, const char* text) {
    for (const char* c = text; *c != 0; c++) {
        PutChar(sink, *c);
    }
}

void PutNumber(TextSink* sink, ULONGLONG value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    int count = 0;
    // Digits come out lowest first and are put in reverse below. The test comes last so that 0
    // still gives one digit.
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        PutChar(sink, digits[--count]);
    }
}

void PutSigned(TextSink* sink, LONG value) {
    if (value < 0) {
        PutChar(sink, '-');
        // Negated as unsigned, because the lowest LONG has no positive counterpart: -2147483648 is
        // 0x80000000, and 0 minus that is 0x80000000 again, printed as 2147483648.
        PutNumber(sink, (DWORD)0 - (DWORD)value);
    } else {
        PutNumber(sink, (DWORD)value);
    }
}

void PutDotted(TextSink* sink, DWORD address) {
    // Network byte order keeps the first octet at the lowest address, so reading the bytes in
    // memory order needs no swap on any machine.
    const BYTE* a = (const BYTE*)&address;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            PutChar(sink, '.');
        }
        PutNumber(sink, a[i]);
    }
}

void PutFieldText(TextSink* sink, const char* text, DWORD size) {
    for (DWORD i = 0; i < size && text[i] != 0; i++) {
        BYTE b = (BYTE)text[i];
        // A space becomes \x20 and a backslash \x5C, so a value never holds a blank and a
        // backslash in it always starts an escape.
        if (b < '!' || b > '~' || b == '\\') {
            PutHexByte(sink, b);
        } else {
            PutChar(sink, (char)b);
        }
    }
}

const char* FieldName(int i) {
    return FIELD_NAMES[i];
}

// i must be 0 to 6, as it indexes FIELD_BITS unchecked.
BOOL PutFieldValue(TextSink* sink, const Decision* d, int i) {
    DWORD fields = 0;
    WORD level = 0;
    int slot = 0;
    if (!DecisionKind(d->Kind, &fields, &level, &slot) || (fields & FIELD_BITS[i]) == 0) {
        return FALSE;
    }
    switch (FIELD_BITS[i]) {
    case FIELD_HOSTNAME:
        PutFieldText(sink, d->HostName, HOST_NAME_SIZE);
        break;
    case FIELD_ADDRESS:
        PutDotted(sink, d->Address);
        break;
    case FIELD_WSA:
        // Nothing has been put yet, so the caller can still treat the field as absent; the event
        // log then writes "-".
        if ((fields & FIELD_WSA_IF_ANY) != 0 && d->Wsa == 0) {
            return FALSE;
        }
        PutSigned(sink, d->Wsa);
        break;
    case FIELD_TAKEN:
        PutSigned(sink, d->Taken);
        break;
    case FIELD_DOCUMENT:
        PutNumber(sink, d->Document);
        break;
    case FIELD_ELAPSED:
        PutNumber(sink, d->Elapsed);
        break;
    // Only FIELD_TIMEOUT is left here.
    default:
        PutNumber(sink, d->Timeout);
        break;
    }
    return TRUE;
}

void Report(PortContext* port, const Decision* d) {
    DWORD fields = 0;
    WORD level = 0;
    int slot = 0;
    if (!DecisionKind(d->Kind, &fields, &level, &slot)) {
        return;
    }
    // OutputDebugStringA and the event log may change the thread's last error (under Wine they
    // do), and that slot is what the host reads.
    DWORD lastError = GetLastError();
    if (port->Trace.On) {
        WriteTraceLine(d);
    }
    // The level test also keeps the -1 slot of a trace-only kind from being used as an index into
    // Limits.
    if (port->Trace.EventLog && level != DECISION_TRACE_ONLY) {
        WriteEventLogEntry(port, d, level, slot);
    }
    if (GetLastError() != lastError) {
        SetLastError(lastError);
    }
}
