// The module's decisions, each made one record (port/decision.h) where it is taken: where a
// connection goes and how it ended, why a write was not ready or failed, a stall and its end, the
// end of a document. A port whose key holds Trace (REG_DWORD, not 0) writes each record as one
// line through OutputDebugStringA, for a debug viewer; one whose key holds EventLog reports the
// failures to the System event log. Every routine returns at once when both are off. None makes a
// socket call, allocates, changes a field that the module's logic reads, or leaves the thread's
// last error changed.
#pragma once

#include "port/port_context.h"

// A line: the sentence's part (with "..." when cut, and the tab), then the fields, never cut.
constexpr int TRACE_SENTENCE_SIZE = 320;
constexpr int TRACE_FIELDS_SIZE = 440;
constexpr int TRACE_LINE_SIZE = TRACE_SENTENCE_SIZE + TRACE_FIELDS_SIZE; // with newline and 0

// How the end of a document ended, each with the event kind (include/kvport_events.h) it is.
constexpr int TRACE_DRAIN_CLOSED = 1;         // the printer closed its side: KV_EVENT_PRINTED
constexpr int TRACE_DRAIN_ERROR = 2;          // a read failed: KV_EVENT_END_READ_FAILED
constexpr int TRACE_DRAIN_TIMEOUT_SILENT = 3; // Timeout passed, the printer silent with its side
                                              // open: KV_EVENT_END_TIMEOUT_SILENT
constexpr int TRACE_DRAIN_CLOSED_EARLY = 4; // its side had been closed before the end of the data,
                                            // and no reset came: KV_EVENT_CLOSED_EARLY_UNTOLD
constexpr int TRACE_DRAIN_RESET = 5; // a reset after every byte was taken, with no end of stream
                                     // before it: KV_EVENT_RESET_AFTER_END
constexpr int TRACE_DRAIN_TIMEOUT_SENDING = 6; // Timeout passed, the printer still sending:
                                               // KV_EVENT_END_TIMEOUT_SENDING

// OpenPort: reads Trace and EventLog from the port's key (each a REG_DWORD of 4 bytes; anything
// else is off) and, when either is on, keeps the port's name for the records and says what the
// key held.
void ReadTraceSetting(HKEY key, PortContext* port, LPCSTR portName);

void TraceDocumentStart(PortContext* port);
void TraceBusy(const PortContext* port);
void TracePortClosed(const PortContext* port);

// The connection: each reads the last error itself where it names one.
// readAs: what inet_addr read HostName as, INADDR_NONE when it is not dotted.
void TraceUnresolved(const PortContext* port, DWORD readAs);
void TraceNoSocket(const PortContext* port);
void TraceConnected(PortContext* port, const sockaddr_in* remote);
void TraceConnectFailed(const PortContext* port, const sockaddr_in* remote, int error);

// The send loop; written is what this write got taken so far.
void TraceStall(PortContext* port, DWORD progressMark, LONG written);
void TraceProgress(PortContext* port, int taken);
void TraceTimeout(PortContext* port, DWORD progressMark, LONG written);
void TraceSocketError(PortContext* port, const char* call, LONG written);

// The end of a document: how the drain ended (start: its first tick; error: the failed read's
// code), then the line for it.
void TraceDrainEnd(PortContext* port, DWORD start, int how, int error);
// The end of a document found the connection broken before the end of the data: a write fault
// that only the end of the document saw. early: the printer had ended its side first, and then
// refused the data (KV_EVENT_CLOSED_BEFORE_END); otherwise a read failed with a code that is no
// reset (KV_EVENT_FAILED_BEFORE_END).
void TraceBrokenBeforeTheEnd(PortContext* port, BOOL early, int error);
void TraceDocumentEnd(PortContext* port);
