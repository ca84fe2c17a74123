// A record as a trace line: "kvport PORT: <sentence>\t<fields>\n", built on the stack, the
// sentence bounded and escaped, the fields whole, and written through OutputDebugStringA.
#include "include/socket_codes.h"
#include "port/decision.h"
#include "port/trace.h"

namespace {

// The room for the sentence: the rest of its part holds "..." when it is cut.
const int SENTENCE_LIMIT = TRACE_SENTENCE_SIZE - 5;

// PutTraceByte takes its output as a function; this one sends the characters on to PutChar, so
// escaped text goes through the same sink as the rest.
void PutTraceChar(TextSink* sink, char c) {
    PutChar(sink, c);
}

// Bytes as they came from the registry: printable ASCII stays, a backslash or a quote is
// escaped, and anything else becomes \xHH, so that no byte of a name can end or forge a line.
void PutEscaped(TextSink* sink, const char* bytes, DWORD size) {
    // The size bound matters as much as the 0: a HostName value may fill its whole field with no
    // terminator.
    for (DWORD i = 0; i < size && bytes[i] != 0; i++) {
        // Without the cast, a byte above 0x7F would be negative wherever char is signed.
        BYTE b = (BYTE)bytes[i];
        // Only the extra backslash is written here, and the byte itself follows below, so a\b
        // comes out as a\\b.
        if (b == '\\' || b == '"') {
            PutChar(sink, '\\');
        }
        PutTraceByte(sink, PutTraceChar, b);
    }
}

void PutAddress(TextSink* sink, DWORD address) {
    // The address stays in network byte order, as it was copied from sin_addr or came from
    // inet_addr. The port is a constant, since the record carries none.
    PutDotted(sink, address);
    PutChar(sink, ':');
    PutNumber(sink, PRINTER_TCP_PORT);
}

void PutSocketCode(TextSink* sink, int code) {
    for (const ErrorName& known : SOCKET_CODES) {
        // A listed code gives its name, then the number and meaning in brackets. One not in the
        // table still shows its number through the lines after the loop.
        if (known.Code == code) {
            Put(sink, known.Name);
            Put(sink, " (");
            PutSigned(sink, code);
            Put(sink, ": ");
            Put(sink, known.Meaning);
            PutChar(sink, ')');
            return;
        }
    }
    Put(sink, "Windows Sockets code ");
    PutSigned(sink, code);
}

void PutHostName(TextSink* sink, const Decision* d) {
    Put(sink, "HostName \"");
    // Quotes inside the name are escaped, so the closing quote can be told from one that belongs
    // to the name.
    PutEscaped(sink, d->HostName, HOST_NAME_SIZE);
    PutChar(sink, '"');
}

// This write's bytes and the document's, for the lines of the send loop.
void PutCounts(TextSink* sink, const Decision* d) {
    // The two numbers overlap, because the document's count already includes this write: 200 taken
    // after 1000 earlier shows as 200 and 1200.
    PutSigned(sink, d->Taken);
    Put(sink, " bytes of this write taken, ");
    PutNumber(sink, d->Document);
    Put(sink, " in the document");
}

void PutTimeout(TextSink* sink, DWORD timeout) {
    // INFINITE_TIMEOUT is a marker and not a length of time, so it must not be printed as a number
    // of ms.
    if (timeout == INFINITE_TIMEOUT) {
        Put(sink, "no timeout");
    } else {
        Put(sink, "timeout ");
        PutNumber(sink, timeout);
        Put(sink, " ms");
    }
}

// This is only the opening of a sentence and ends in "; ", so the caller has to add how the
// document ended. DocumentMs is filled in by TraceDocumentEnd, so the text suits the kinds chosen
// there.
void PutDocumentEnded(TextSink* sink, const Decision* d) {
    Put(sink, "document ended: ");
    PutNumber(sink, d->Document);
    Put(sink, " bytes in ");
    PutNumber(sink, d->DocumentMs);
    Put(sink, " ms; ");
}

void PutBrokenBeforeTheEnd(TextSink* sink, const Decision* d) {
    // The text starts with the code because both callers have just written "failed with ".
    PutSocketCode(sink, d->Wsa);
    Put(sink, "; ");
    PutNumber(sink, d->Document);
    Put(sink, " bytes in the document, not all of them read; the connection is reset");
}

void PutEndTimeout(TextSink* sink, const Decision* d) {
    PutDocumentEnded(sink, d);
    Put(sink, d->Kind == KV_EVENT_END_TIMEOUT_SENDING ? "the printer was still sending and "
                                                      : "the printer was silent and ");
    Put(sink, "had not closed its side when the timeout passed (");
    // The time that passed and the limit are both shown. Elapsed is the length of the drain as
    // kept by TraceDrainEnd, not the age of the document.
    PutNumber(sink, d->Elapsed);
    Put(sink, " ms, ");
    PutTimeout(sink, d->Timeout);
    Put(sink, "); the connection is closed, and whether the printer gets the rest cannot be "
              "told: what it sends from now on is answered with a reset");
}

// The sentence for a person; the words are the module's, the numbers the record's.
void PutSentence(TextSink* sink, const Decision* d) {
    // Each case may use only the fields that the routine recording that kind fills in. A new kind
    // needs its own case, or it falls to the default and reads as a document that ended with no
    // connection.
    switch (d->Kind) {
    case KV_EVENT_PORT_OPENED:
        Put(sink, "port opened with trace on; ");
        if (!d->HostNameRead) {
            Put(sink, "HostName is empty (missing, empty, or a value of more than 17 bytes)");
        } else {
            PutHostName(sink, d);
        }
        if (d->PortNameCut) {
            Put(sink, "; the port name is longer than these lines show");
        }
        break;
    case KV_EVENT_DOCUMENT_STARTED:
        Put(sink, "document started");
        break;
    case KV_EVENT_BUSY:
        Put(sink, "busy (ERROR_BUSY 170): a document was started while one is open; it goes on");
        break;
    case KV_EVENT_PORT_CLOSED:
        Put(sink, "port closed");
        break;
    case KV_EVENT_CLOSED_MID_DOCUMENT:
        Put(sink, "port closed with its document not ended: the connection is reset");
        break;
    case KV_EVENT_CONNECTED:
        Put(sink, "connected to ");
        PutAddress(sink, d->Address);
        Put(sink, " (");
        PutHostName(sink, d);
        PutChar(sink, ')');
        break;
    case KV_EVENT_HOSTNAME_EMPTY:
        Put(sink, "not ready: HostName is empty, so there is no printer to connect to");
        break;
    case KV_EVENT_HOSTNAME_NOT_PLAIN:
        Put(sink, "not ready: ");
        PutHostName(sink, d);
        Put(sink, " would go to ");
        // Address is what inet_addr made of the name, shown beside it so that the difference is
        // plain: "10.1" would go to 10.0.0.1.
        PutAddress(sink, d->Address);
        Put(sink, " (a part with a leading zero reads as octal, 0x as hex, fewer parts fill up);"
                  " refused: write the address as four plain decimal numbers");
        break;
    case KV_EVENT_NAME_UNRESOLVED:
        Put(sink, "not ready: ");
        PutHostName(sink, d);
        Put(sink, " gives no IPv4 address");
        // TraceUnresolved keeps a code only when it is one of the resolver's own. With 0 the
        // sentence gives no reason rather than a stale one.
        if (d->Wsa != 0) {
            Put(sink, ": ");
            PutSocketCode(sink, d->Wsa);
        }
        Put(sink, "; the next write looks it up again");
        break;
    case KV_EVENT_NO_SOCKET:
        Put(sink, "not ready: no socket could be made: ");
        PutSocketCode(sink, d->Wsa);
        break;
    case KV_EVENT_CONNECT_FAILED:
        Put(sink, "not ready: cannot connect to ");
        PutAddress(sink, d->Address);
        Put(sink, " (");
        PutHostName(sink, d);
        Put(sink, "): ");
        PutSocketCode(sink, d->Wsa);
        Put(sink, "; the next write tries again");
        break;
    case KV_EVENT_STALLED:
        Put(sink, "printer stalled: it took nothing for ");
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms; ");
        PutCounts(sink, d);
        Put(sink, "; waiting, ");
        PutTimeout(sink, d->Timeout);
        break;
    case KV_EVENT_TAKING_AGAIN:
        Put(sink, "printer takes data again after ");
        // This counts from the last progress before the stall, so it includes the time already
        // given in the stall's own line.
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms without taking any");
        break;
    case KV_EVENT_WRITE_TIMEOUT:
        Put(sink, "not ready: the printer took nothing for ");
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms (");
        PutTimeout(sink, d->Timeout);
        Put(sink, "); ");
        PutCounts(sink, d);
        Put(sink, "; the connection stays open for the host's repeat");
        break;
    case KV_EVENT_WRITE_FAULT:
        Put(sink, "write fault: ");
        // Call goes in without escaping, so it must be the module's own text and never bytes from
        // outside.
        Put(sink, d->Call);
        Put(sink, " failed with ");
        PutSocketCode(sink, d->Wsa);
        Put(sink, "; ");
        PutCounts(sink, d);
        Put(sink, "; the connection is reset");
        break;
    case KV_EVENT_WRITE_AFTER_FAULT:
        Put(sink, "write fault: the document's connection was reset by an earlier fault, so "
                  "nothing more of it is sent");
        break;
    case KV_EVENT_CLOSED_BEFORE_END:
        // The code is 0 when the printer's early close was found with no failed call behind it.
        // Naming a code would then be wrong, so the sentence has a second form.
        if (d->Wsa != 0) {
            Put(sink, "write fault: the printer closed its side before the end of the data, and "
                      "the connection then failed with ");
            PutBrokenBeforeTheEnd(sink, d);
        } else {
            Put(sink, "write fault: the printer closed its side before the end of the data; ");
            PutNumber(sink, d->Document);
            Put(sink, " bytes in the document, not all of them read; the connection is reset");
        }
        break;
    case KV_EVENT_FAILED_BEFORE_END:
        Put(sink, "write fault: before the end of the data the connection failed with ");
        PutBrokenBeforeTheEnd(sink, d);
        break;
    case KV_EVENT_PRINTED:
        PutDocumentEnded(sink, d);
        Put(sink, "the printer closed its side ");
        // Two spans meet in this line. If the document starts at tick 1000, its drain starts at
        // 5000 and both end at 5300, it shows 4300 ms for the document and 300 ms here.
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms after the end of the data");
        break;
    case KV_EVENT_CLOSED_EARLY_UNTOLD:
        PutDocumentEnded(sink, d);
        Put(sink, "the printer had closed its side before the end of the data and sent no reset; "
                  "whether it read the whole job cannot be told");
        break;
    case KV_EVENT_RESET_AFTER_END:
        PutDocumentEnded(sink, d);
        Put(sink, "reset after the end of the data: whether the printer read the whole job cannot "
                  "be told (");
        PutSocketCode(sink, d->Wsa);
        Put(sink, ", ");
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms after the end of the data)");
        break;
    case KV_EVENT_END_TIMEOUT_SENDING:
    case KV_EVENT_END_TIMEOUT_SILENT:
        PutEndTimeout(sink, d);
        break;
    case KV_EVENT_END_READ_FAILED:
        PutDocumentEnded(sink, d);
        Put(sink, "a read after the end of the data failed after ");
        PutNumber(sink, d->Elapsed);
        Put(sink, " ms with ");
        PutSocketCode(sink, d->Wsa);
        break;
    case KV_EVENT_ENDED_AFTER_FAULT:
        PutDocumentEnded(sink, d);
        Put(sink, "its connection had been reset after a write fault");
        break;
    default:
        // KV_EVENT_ENDED_UNCONNECTED has no case of its own and is worded here.
        PutDocumentEnded(sink, d);
        Put(sink, "no connection was open");
        break;
    }
}

// The fields in the header's form. Their room is reserved, so they are never cut.
void PutFields(TextSink* sink, const Decision* d) {
    Put(sink, KV_FIELD_EVENT "=");
    PutNumber(sink, (DWORD)d->Kind);
    Put(sink, " " KV_FIELD_PORT "=");
    PutFieldText(sink, d->PortName, TRACE_NAME_SIZE + 1);
    // FieldName and PutFieldValue are given the same index, so their orders must agree, or values
    // would appear under the wrong names.
    for (int i = 0; i < DECISION_FIELD_COUNT; i++) {
        // The name goes in only once the value is known to be there.
        int mark = sink->Length;
        PutChar(sink, ' ');
        Put(sink, FieldName(i));
        PutChar(sink, '=');
        if (!PutFieldValue(sink, d, i)) {
            // Going back to the mark drops the space, the name and the equals sign together, so an
            // absent value leaves no empty "name=" behind.
            sink->Length = mark;
        }
    }
}

} // namespace

// One buffer is filled in two passes under two limits. The sentence stops at 315 characters, and
// three dots and the tab bring it to 319 at most, within its 320. The fields may then run to 758,
// which leaves the last two of the 760 bytes for the newline and the 0.
void WriteTraceLine(const Decision* d) {
    char text[TRACE_LINE_SIZE];
    TextSink line = {text, 0, SENTENCE_LIMIT, FALSE};
    Put(&line, "kvport ");
    PutEscaped(&line, d->PortName, TRACE_NAME_SIZE + 1);
    Put(&line, ": ");
    PutSentence(&line, d);
    if (line.Cut) {
        for (int i = 0; i < 3; i++) {
            // The dots bypass the sink, whose limit is already reached; SENTENCE_LIMIT holds back
            // the room for them.
            text[line.Length++] = '.';
        }
    }
    // Registry bytes were escaped, so they cannot bring in a tab of their own, and this one marks
    // where the sentence stops and the fields begin.
    text[line.Length++] = '\t';
    line.Limit = TRACE_LINE_SIZE - 2;
    // Cut still speaks of the sentence, so it is cleared before the fields start under their own
    // limit.
    line.Cut = FALSE;
    PutFields(&line, d);
    text[line.Length++] = '\n';
    text[line.Length] = 0;
    // This call can change the thread's last error and nothing here restores it, so a caller that
    // still needs the code must save it first.
    OutputDebugStringA(text);
}
