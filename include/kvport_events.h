// The module's decisions as a host reads them: each decision is one record of a numbered kind
// with named fields. The record is rendered as a trace line (a port key's Trace value) and, for
// the failures, as a System event-log entry (a port key's EventLog value). These numbers and
// names are a public contract: a kind keeps its number and its meaning from release to release,
// and a host reads the fields, never the sentence before them.
//
// A trace line is the sentence, one tab, then the fields:
//
//   kvport PORT: <sentence for a person>\t<field>=<value> <field>=<value> ...\n
//
// The sentence escapes every byte that is not printable ASCII, so the line's only tab is the one
// before the fields. Fields are separated by single spaces; a value holds no space: every byte of
// it outside '!'..'~', and the backslash, is written \xHH. The first field is always event, the
// second always port; the others appear when the kind has them, in the order of KV_FIELD_ below,
// and a reader ignores a field it does not know.
#pragma once

// ---- Event kinds. The event-log entry's event ID is the kind's number.

// A port and its documents (trace only).
constexpr int KV_EVENT_PORT_OPENED = 101;      // hostname (as read; empty when none)
constexpr int KV_EVENT_DOCUMENT_STARTED = 102; //
constexpr int KV_EVENT_BUSY = 103;             // StartDocPort while a document is open
constexpr int KV_EVENT_PORT_CLOSED = 104;      //
// ClosePort with the document not ended: the printer is sent a reset (warning).
constexpr int KV_EVENT_CLOSED_MID_DOCUMENT = 105; // document

// The connection.
constexpr int KV_EVENT_CONNECTED = 201;          // hostname address (trace only)
constexpr int KV_EVENT_HOSTNAME_EMPTY = 202;     // HostName refused: empty (error)
constexpr int KV_EVENT_HOSTNAME_NOT_PLAIN = 203; // hostname address: the dotted form would go to
                                                 // address; refused (error)
constexpr int KV_EVENT_NAME_UNRESOLVED = 204;    // hostname [wsa]: no IPv4 address (warning)
constexpr int KV_EVENT_NO_SOCKET = 205;          // wsa (warning)
constexpr int KV_EVENT_CONNECT_FAILED = 206;     // hostname address wsa: refused, unanswered,
                                                 // unreachable (warning)

// The writes.
constexpr int KV_EVENT_STALLED = 301;       // elapsed taken document timeout (trace only)
constexpr int KV_EVENT_TAKING_AGAIN = 302;  // elapsed (trace only)
constexpr int KV_EVENT_WRITE_TIMEOUT = 303; // elapsed taken document timeout: not ready (warning)
constexpr int KV_EVENT_WRITE_FAULT = 304;   // wsa taken document: the connection is reset (error)
constexpr int KV_EVENT_WRITE_AFTER_FAULT = 305; // document: an earlier fault reset the document's
                                                // connection (trace only)

// The end of a document (EndDocPort). One of these ends every document that had a connection.
constexpr int KV_EVENT_PRINTED = 401; // document elapsed: the printer closed its side after
                                      // the data (trace only)
// The printer closed its side before the end of the data, whether or not it answered first: it
// did not read the whole job (error).
constexpr int KV_EVENT_CLOSED_BEFORE_END = 402; // [wsa] document
// The connection failed before the end of the data: the job is not whole (error).
constexpr int KV_EVENT_FAILED_BEFORE_END = 403; // wsa document
// The printer had closed its side before the end of the data and sent no reset: whether it
// read the whole job cannot be told (warning).
constexpr int KV_EVENT_CLOSED_EARLY_UNTOLD = 404; // document elapsed
// A reset after every byte was taken, with no end of stream from the printer before it:
// whether the printer read the whole job cannot be told (warning).
constexpr int KV_EVENT_RESET_AFTER_END = 405; // wsa document elapsed
// Timeout passed with the printer still sending (warning).
constexpr int KV_EVENT_END_TIMEOUT_SENDING = 406; // document elapsed timeout
// Timeout passed with the printer silent and its side still open (warning).
constexpr int KV_EVENT_END_TIMEOUT_SILENT = 407; // document elapsed timeout
// A read after the end of the data failed with a code that is no reset (warning).
constexpr int KV_EVENT_END_READ_FAILED = 408;   // wsa document elapsed
constexpr int KV_EVENT_ENDED_UNCONNECTED = 409; // no connection was open (trace only)
constexpr int KV_EVENT_ENDED_AFTER_FAULT = 410; // document: the connection had been reset after
                                                // a write fault (trace only)

// Every kind above, in the order of their numbers: for a host or a test that walks them all.
constexpr int KV_EVENT_KINDS[] = {KV_EVENT_PORT_OPENED,
                                  KV_EVENT_DOCUMENT_STARTED,
                                  KV_EVENT_BUSY,
                                  KV_EVENT_PORT_CLOSED,
                                  KV_EVENT_CLOSED_MID_DOCUMENT,
                                  KV_EVENT_CONNECTED,
                                  KV_EVENT_HOSTNAME_EMPTY,
                                  KV_EVENT_HOSTNAME_NOT_PLAIN,
                                  KV_EVENT_NAME_UNRESOLVED,
                                  KV_EVENT_NO_SOCKET,
                                  KV_EVENT_CONNECT_FAILED,
                                  KV_EVENT_STALLED,
                                  KV_EVENT_TAKING_AGAIN,
                                  KV_EVENT_WRITE_TIMEOUT,
                                  KV_EVENT_WRITE_FAULT,
                                  KV_EVENT_WRITE_AFTER_FAULT,
                                  KV_EVENT_PRINTED,
                                  KV_EVENT_CLOSED_BEFORE_END,
                                  KV_EVENT_FAILED_BEFORE_END,
                                  KV_EVENT_CLOSED_EARLY_UNTOLD,
                                  KV_EVENT_RESET_AFTER_END,
                                  KV_EVENT_END_TIMEOUT_SENDING,
                                  KV_EVENT_END_TIMEOUT_SILENT,
                                  KV_EVENT_END_READ_FAILED,
                                  KV_EVENT_ENDED_UNCONNECTED,
                                  KV_EVENT_ENDED_AFTER_FAULT};

// ---- Field names, in the order a trace line gives them and the order of an event-log entry's
// insertion strings (%1 is KV_FIELD_PORT, ..., %9 is KV_FIELD_HELD_BACK). An entry always has all
// nine strings; a field the kind lacks is "-".
#define KV_FIELD_EVENT "event"       // the kind's number (trace lines only)
#define KV_FIELD_PORT "port"         // the port's name
#define KV_FIELD_HOSTNAME "hostname" // HostName as the port's key held it
#define KV_FIELD_ADDRESS                                                                           \
    "address"                        // a.b.c.d: the IPv4 address used, or the one a refused
                                     // dotted form would have gone to (port 9100 always)
#define KV_FIELD_WSA "wsa"           // the Windows Sockets code, decimal
#define KV_FIELD_TAKEN "taken"       // bytes of this write taken
#define KV_FIELD_DOCUMENT "document" // bytes of the document taken, a 64-bit count
#define KV_FIELD_ELAPSED "elapsed"   // ms: the stall, the drain, the wait that ran out
#define KV_FIELD_TIMEOUT "timeout"   // the port's timeout in ms; 4294967295 is no timeout
#define KV_FIELD_HELD_BACK                                                                         \
    "held" // entries of this kind on this port held back by the rate
           // limit since the last one (event-log entries only)

// The event-log source and the value of a port's key that turns the entries on.
#define KV_EVENT_SOURCE "kvport"
#define KV_EVENT_LOG_VALUE "EventLog"
