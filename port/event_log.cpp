// A failure's record as a System event-log entry under the source "kvport": the event ID is the
// kind's number, the insertion strings the record's fields (%1 port .. %8 timeout, %9 the entries
// held back), the words the message table's (module/event_messages.mc). Each kind on each port is
// limited to one entry a minute; the state is the port's own, so no lock is needed.
#include "port/decision.h"
#include "transport/ticks.h"

namespace {

// The insertion strings: each field's longest value is a port name of TRACE_NAME_SIZE bytes all
// written as \xHH, with its terminator.
const int STRING_ROOM = (int)TRACE_NAME_SIZE * 4 + 1;
const int STRINGS_SIZE = STRING_ROOM + (int)HOST_NAME_SIZE * 4 + 1 + 8 * 24;
const int STRING_COUNT = 2 + DECISION_FIELD_COUNT;

struct Strings {
    char Text[STRINGS_SIZE];
    LPCSTR Each[STRING_COUNT];
    TextSink Sink;
};

// Starts the next string; End closes it.
void Begin(Strings* s, int i) {
    s->Each[i] = s->Text + s->Sink.Length;
}
void End(Strings* s) {
    s->Sink.Text[s->Sink.Length++] = 0;
}

// Whether an entry of this kind may go now; if not, it is counted as held back.
BOOL TakeTurn(EventLogLimit* limit, DWORD now) {
    if (limit->Reported && TicksSince(limit->LastEntry, now) < EVENT_LOG_INTERVAL_MS) {
        if (limit->HeldBack != 0xFFFFFFFF) {
            limit->HeldBack++;
        }
        return FALSE;
    }
    return TRUE;
}

} // namespace

void WriteEventLogEntry(PortContext* port, const Decision* d, WORD level, int slot) {
    EventLogLimit* limit = &port->Trace.Limits[slot];
    DWORD now = GetTickCount();
    if (!TakeTurn(limit, now)) {
        return;
    }
    Strings s;
    s.Sink.Text = s.Text;
    s.Sink.Length = 0;
    // Room left for each string's terminator.
    s.Sink.Limit = STRINGS_SIZE - STRING_COUNT;
    s.Sink.Cut = FALSE;
    Begin(&s, 0);
    PutFieldText(&s.Sink, d->PortName, TRACE_NAME_SIZE + 1);
    End(&s);
    for (int i = 0; i < DECISION_FIELD_COUNT; i++) {
        Begin(&s, 1 + i);
        if (!PutFieldValue(&s.Sink, d, i)) {
            PutChar(&s.Sink, '-');
        }
        End(&s);
    }
    Begin(&s, STRING_COUNT - 1);
    PutNumber(&s.Sink, limit->HeldBack);
    End(&s);

    HANDLE source = RegisterEventSourceA(NULL, KV_EVENT_SOURCE);
    if (source == NULL) {
        // Nothing was written: what is held back stays counted for the next entry.
        return;
    }
    if (ReportEventA(source, level, 0, (DWORD)d->Kind, NULL, (WORD)STRING_COUNT, 0, s.Each, NULL)) {
        limit->Reported = TRUE;
        limit->LastEntry = now;
        limit->HeldBack = 0;
    }
    DeregisterEventSource(source);
}
