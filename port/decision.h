// One record of each decision the module reports: its kind (KV_EVENT_ of include/kvport_events.h)
// and its fields. The trace line and the event-log entry are both rendered from it, so that a
// person, a host and an administrator are told the same.
#pragma once

#include "include/kvport_events.h"
#include "port/port_context.h"

// The fields a kind has, as bits; their order is the header's field order.
constexpr DWORD FIELD_HOSTNAME = 0x01;
constexpr DWORD FIELD_ADDRESS = 0x02;
constexpr DWORD FIELD_WSA = 0x04;
constexpr DWORD FIELD_TAKEN = 0x08;
constexpr DWORD FIELD_DOCUMENT = 0x10;
constexpr DWORD FIELD_ELAPSED = 0x20;
constexpr DWORD FIELD_TIMEOUT = 0x40;
// With FIELD_WSA: the code is given only when there is one (not 0).
constexpr DWORD FIELD_WSA_IF_ANY = 0x80;

// The fields after event and port, in the order of trace lines and of insertion strings %2..%8.
constexpr int DECISION_FIELD_COUNT = 7;

// The event-log level of a kind; trace-only kinds are never logged.
constexpr WORD DECISION_TRACE_ONLY = 0;

struct Decision {
    int Kind;             // KV_EVENT_
    const char* PortName; // the name the lines show (PortTrace.Name), a string
    const char* HostName; // HostName as the key held it (HOST_NAME_SIZE bytes, may end early)
    DWORD Address;        // IPv4, network byte order: the address used or the one refused
    int Wsa;              // the Windows Sockets code
    LONG Taken;           // bytes of this write taken
    ULONGLONG Document;   // bytes of the document taken
    DWORD Elapsed;        // ms of the stall, the drain or the wait that ran out
    DWORD Timeout;        // the port's timeout, ms
    // For the sentence only, not fields.
    const char* Call;  // KV_EVENT_WRITE_FAULT: the socket call that failed
    DWORD DocumentMs;  // the end of a document: ms since StartDocPort
    BOOL PortNameCut;  // KV_EVENT_PORT_OPENED: the port's name is longer than the lines show
    BOOL HostNameRead; // KV_EVENT_PORT_OPENED: HostName holds a name
};

// A record of kind for port, every field from the port or zero; the caller fills the rest.
void BeginDecision(Decision* d, const PortContext* port, int kind);

// The fields of kind (FIELD_ bits), and its event-log level (EVENTLOG_WARNING_TYPE,
// EVENTLOG_ERROR_TYPE, or DECISION_TRACE_ONLY); slot: its place among the logged kinds, for the
// rate limit (-1 for a trace-only kind). FALSE for a kind the module does not know.
BOOL DecisionKind(int kind, DWORD* fields, WORD* level, int* slot);

// Text under construction in a fixed buffer. Text past Limit is dropped and Cut set.
struct TextSink {
    char* Text;
    int Length;
    int Limit;
    BOOL Cut;
};
void PutChar(TextSink* sink, char c);
void Put(TextSink* sink, const char* text);
void PutNumber(TextSink* sink, ULONGLONG value);
void PutSigned(TextSink* sink, LONG value);
// The dotted form of an address in network byte order.
void PutDotted(TextSink* sink, DWORD address);

// Field i (0 for hostname .. 6 for timeout) of the record as a value: every byte outside '!'..'~',
// and the backslash, as \xHH. FALSE, writing nothing, when the kind lacks it.
BOOL PutFieldValue(TextSink* sink, const Decision* d, int i);
// Field i's name (KV_FIELD_).
const char* FieldName(int i);
// The port name as a field value.
void PutFieldText(TextSink* sink, const char* text, DWORD size);

// Writes the record where the port's settings ask: the trace line (Trace) and, for a failure,
// the event-log entry (EventLog). Leaves the thread's last error as it found it.
void Report(PortContext* port, const Decision* d);

// The two renderings (port/trace_line.cpp, port/event_log.cpp).
void WriteTraceLine(const Decision* d);
void WriteEventLogEntry(PortContext* port, const Decision* d, WORD level, int slot);
