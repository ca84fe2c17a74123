// Failures described in a person's words.
#include "tools/kvprint/diagnosis.h"

#include <cstdio>

#include "include/kvport_events.h"
#include "tools/host/escaped.h"
#include "tools/kvprint/console.h"
#include "tools/kvprint/module_trace.h"

namespace {

std::string PrinterPort() {
    return std::to_string(PRINTER_TCP_PORT);
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string TimeoutText(DWORD timeoutMs) {
    return timeoutMs == INFINITE_TIMEOUT ? std::string("infinite")
                                         : std::to_string(timeoutMs) + " ms";
}

std::string Retried(unsigned retries) {
    if (retries == 0) {
        return "; not retried (--retries 0)";
    }
    return "; gave up after " + Plural(retries, "retry", "retries");
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why the port names no printer, or "" when it names one: the module's own sentence when its
// records gave one, else what the registry holds. One explanation for each case, used by the
// printer's label and the failure alike.
std::string NoPrinterReason(const Diagnosis& d) {
    if (!g_trace.noPrinter.empty()) {
        return "the module: " + g_trace.noPrinter;
    }
    if (g_trace.on && g_trace.hostName.empty()) {
        return "the module: " + g_trace.openedSaid;
    }
    // A name that gave the module no address names no printer, unless a connection was made.
    if (!g_trace.noAddress.empty() && g_trace.address.empty()) {
        return "the module: " + g_trace.noAddress;
    }
    if (!d.port.hostName.present) {
        return "port " + d.options->portName + " has no HostName value";
    }
    if (!g_trace.on && StoredText(d.port.hostName).empty()) {
        return "the HostName value of port " + d.options->portName + " is empty";
    }
    return "";
}

// The HostName the module read (its record of the port's opening), else the registry's text.
std::string HostNameShown(const Diagnosis& d) {
    return g_trace.on ? g_trace.hostName : StoredText(d.port.hostName);
}

// Where the trace had nothing to say: what the write returned, and where the reason is to be had.
std::string WithoutTrace(const RunResult& result, const Diagnosis& d, const char* returned) {
    std::string why = !g_trace.unavailable.empty()
                          ? "; kvprint cannot read the module's trace (" + g_trace.unavailable + ")"
                      : result.traceOn ? "; the module's trace gave no reason"
                                       : "; the port's trace would say why: give --trace, which "
                                         "switches it on for the run";
    return std::string("WritePort returned ") + returned + " after " + Bytes(result.sent) +
           " had been sent to " + PrinterLabel(d) + why;
}

// kvprint's own hint on a HostName that no name server can know, beside the module's word that
// it gives no address.
std::string NameHint(const RunResult& result) {
    std::string wrong = result.moduleSaidKind == KV_EVENT_NAME_UNRESOLVED
                            ? HostNameCharacterProblem(g_trace.hostName)
                            : "";
    return wrong.empty() ? "" : " (the name " + wrong + ")";
}

// The module's record of a write that was not ready carries its own "not ready" word, so
// kvprint's words before it name only the port and the printer. A line without a kind (a module
// of an older release) and kvprint's own reasons follow kvprint's "printer not ready".
std::string NotReadyText(const RunResult& result, const Diagnosis& d) {
    if (!result.moduleSaid.empty() && result.moduleSaidKind != 0) {
        if (result.moduleSaidStall) {
            // The module's counts are what the system's buffers took, not what the printer read.
            return PrinterLabel(d) + " through port " + d.options->portName + ": " +
                   result.moduleSaid +
                   " (taken into the network buffers, not necessarily read by the printer)";
        }
        return "port " + d.options->portName + ": " + result.moduleSaid + NameHint(result);
    }
    if (!result.moduleSaid.empty()) {
        return "printer not ready: " + result.moduleSaid;
    }
    std::string noPrinter = NoPrinterReason(d);
    if (!noPrinter.empty()) {
        return "printer not ready: the module has no printer to connect to: " + noPrinter;
    }
    return "printer not ready: " + WithoutTrace(result, d, "ERROR_NOT_READY");
}

} // namespace

std::string HostNameCharacterProblem(const std::string& text) {
    for (char c : text) {
        if (c == ':') {
            return "holds a port number; the module always connects to port " + PrinterPort() +
                   ", give the name or address alone";
        }
        if ((unsigned char)c <= ' ' || (unsigned char)c > '~') {
            return "holds a space or a control character, which no host name or address has";
        }
    }
    return "";
}

std::string PrinterLabel(const Diagnosis& d) {
    std::string noPrinter = NoPrinterReason(d);
    if (!noPrinter.empty()) {
        return "no printer (" + noPrinter + ")";
    }
    // The address is the one the module's record of the connection names: the module looks a
    // name up anew for each connection, so no other look-up can stand for it.
    std::string host = Escaped(HostNameShown(d));
    const std::string& address = g_trace.address;
    if (!address.empty() && address != host) {
        return host + " (" + address + "):" + PrinterPort();
    }
    return host + ":" + PrinterPort();
}

std::string DescribeInputOpenFailure(const std::string& path, DWORD error) {
    if (path != "-" && IsDirectory(path)) {
        return "cannot print " + Quoted(path) + ": it is a directory, not a file";
    }
    return "cannot open " + Quoted(path) + " to print " + ErrorInBrackets(error);
}

std::string DescribeBackChannelOpenFailure(const std::string& path, DWORD error) {
    std::string why =
        IsDirectory(path) ? std::string(": it is a directory") : " " + ErrorInBrackets(error);
    return "cannot create back channel file " + Quoted(path) + why +
           "; nothing was sent to the printer";
}

std::string DescribeBackChannelWriteFailure(const std::string& name, DWORD error) {
    return "cannot write the back channel to " + name + " " + ErrorInBrackets(error) +
           "; what came later was not saved";
}

std::string EndOfDocumentNote(const RunResult& result, const Diagnosis& d) {
    DWORD timeout = DocumentTimeout(*d.options);
    if (result.outcome != RUN_PRINTED || !result.documentEnded || result.sent == 0) {
        return "";
    }
    // The module's record of how the end went, when the trace is on: any end but the
    // printer's close is worth a word, also one this kvprint does not know.
    if (result.moduleEndedKind != 0) {
        if (result.moduleEndedKind == KV_EVENT_PRINTED) {
            return "";
        }
        // The module's sentence says what it saw; kvprint's words say only what that means.
        if (result.moduleEndedKind == KV_EVENT_END_TIMEOUT_SENDING ||
            result.moduleEndedKind == KV_EVENT_END_TIMEOUT_SILENT) {
            return "the end of the document took the whole timeout, with the printer " +
                   std::string(result.moduleEndedKind == KV_EVENT_END_TIMEOUT_SENDING
                                   ? "still sending"
                                   : "silent and its side open") +
                   " (the module: " + result.moduleEnded + ")";
        }
        return "the end of the document did not end with the printer's close (the module: " +
               result.moduleEnded + ")";
    }
    if (timeout == INFINITE_TIMEOUT) {
        return "";
    }
    DWORD slack = timeout / 10 < 50 ? timeout / 10 : 50; // GetTickCount may step by some 16 ms
    if (result.endDocMs + slack < timeout) {
        return "";
    }
    return "the printer did not close its side within the timeout after the end of the "
           "document; kvprint waited the full " +
           TimeoutText(timeout) + " (the end took " + std::to_string(result.endDocMs) + " ms)";
}

std::string Summary(const RunResult& result, const Stream& input, const Diagnosis& d) {
    bool printed = result.outcome == RUN_PRINTED;
    if (!printed || result.sent > 0) {
        std::string line =
            printed ? "printed " + Bytes(result.sent)
                    : "sent " + std::to_string(result.sent) +
                          (input.sizeKnown ? " of " + Bytes(input.size) : std::string(" bytes"));
        if (result.sent >= 1024) {
            line += " (" + FormatSize(result.sent) + ")";
        }
        char seconds[32];
        snprintf(seconds, sizeof(seconds), " in %.2f s (", result.seconds);
        return line + " to " + PrinterLabel(d) + " through port " + d.options->portName + seconds +
               FormatRate(result.sent, result.seconds) + "); " + Bytes(result.received) +
               " received back; " + Plural(result.retries, "retry", "retries") +
               (d.moduleVersion.empty() ? "" : "; " + d.moduleVersion);
    }
    // Not "printed 0 bytes to" a printer never met.
    std::string text = "nothing printed: " + d.inputName +
                       " was empty: nothing was sent through port " + d.options->portName;
    std::string noPrinter = NoPrinterReason(d);
    if (!noPrinter.empty()) {
        return text + "; " + noPrinter;
    }
    return text + " and the printer " + PrinterLabel(d) + " was never contacted";
}

std::string DescribeModuleFailure(ModuleStatus status, const PortModule& module,
                                  const Diagnosis& d) {
    switch (status) {
    case MODULE_OK:
        return "";
    case MODULE_NOT_FOUND:
    case MODULE_NOT_AN_IMAGE:
    case MODULE_OTHER_ARCHITECTURE:
        return ModuleFailureText(status, module) + " " + ErrorInBrackets(module.error, false);
    case MODULE_LOAD_FAILED:
        return "cannot load module " + module.path + " " + ErrorInBrackets(module.error);
    case MODULE_NO_INITIALISER:
        return "module " + module.path + " has no export at ordinal 1 (" KV_INITIALISER_NAME ") " +
               ErrorInBrackets(module.error, false);
    case MODULE_NO_MONITOR:
        if (!d.options->host.empty()) {
            return "the module found no installed monitor named \"" KV_MONITOR_NAME
                   "\", although kvprint has set up " +
                   MonitorKeyDisplayName() + " with a Driver value";
        }
        return "the module found no installed monitor named \"" KV_MONITOR_NAME "\" (" +
               MonitorKeyDisplayName() +
               " with a Driver value); give --host to set one up for this run";
    case MODULE_BAD_TABLE:
        return "module " + module.path + " returned an incomplete table of port functions";
    }
    return "";
}

std::string DescribeRunFailure(const RunResult& result, const Diagnosis& d, ExitCode* code) {
    std::string printer = PrinterLabel(d);
    // A cut-off document is reset only where a connection was made.
    std::string cutOff = result.connected
                             ? "; the connection was reset, so the printer does not take the "
                               "cut-off document for a whole one"
                             : "; no connection had been made";
    switch (result.outcome) {
    case RUN_PRINTED:
        *code = KVP_EXIT_PRINTED;
        return "";
    case RUN_OPEN_FAILED: {
        *code = KVP_EXIT_PORT;
        if (d.port.opened) {
            return "the module could not open port " + d.options->portName + " " +
                   ErrorInBrackets(result.error, false);
        }
        std::string text = "no port named " + d.options->portName + " in the registry (" +
                           PortKeyDisplayName(d.options->portName) + ")";
        std::vector<std::string> ports = ListPorts();
        if (ports.empty()) {
            return text + "; there is no port at all: give --host to set one up";
        }
        text += "; the ports there are ";
        for (size_t i = 0; i < ports.size(); i++) {
            text += (i > 0 ? ", " : "") + ports[i];
        }
        return text + ": give -p NAME to print through one, or --host to set one up";
    }
    case RUN_START_FAILED:
        *code = KVP_EXIT_PORT;
        return "the module could not start a document on port " + d.options->portName + " " +
               ErrorInBrackets(result.error);
    case RUN_TIMEOUT_FAILED:
        *code = KVP_EXIT_PORT;
        return "the module refused the document timeout of " +
               TimeoutText(DocumentTimeout(*d.options)) + " " +
               ErrorInBrackets(result.error, false);
    case RUN_NOT_READY:
        *code = KVP_EXIT_NOT_READY;
        return NotReadyText(result, d) + " " + ErrorInBrackets(result.error, false) +
               Retried(result.retries);
    case RUN_BROKEN:
        *code = KVP_EXIT_BROKEN;
        if (result.error == ERROR_WRITE_FAULT && result.documentEnded) {
            // The module's sentence says what the printer did not read and that it reset.
            return "connection broken at the end of the document: " + printer + ": " +
                   result.moduleSaid + " " + ErrorInBrackets(result.error, false) +
                   "; print it again";
        }
        if (result.error == ERROR_WRITE_FAULT) {
            // The module's sentence says that it reset the connection; without it kvprint does.
            std::string why = !result.moduleSaid.empty()
                                  ? printer + ": " + result.moduleSaid
                                  : WithoutTrace(result, d, "ERROR_WRITE_FAULT") +
                                        "; the module reset the connection";
            return "connection broken: " + why + " " + ErrorInBrackets(result.error, false) +
                   (result.sent > 0 ? "; kvprint does not retry, as the printer may already have "
                                      "part of the document"
                                    : "; kvprint does not retry a connection the printer broke "
                                      "before it had a byte of the document");
        }
        return "write failed: the module reported " + ErrorInBrackets(result.error) + " after " +
               Bytes(result.sent) + " to " + printer;
    case RUN_INPUT_FAILED:
        *code = KVP_EXIT_INPUT;
        return "cannot read " + d.inputName + " after " + Bytes(result.sent) + " " +
               ErrorInBrackets(result.error) + cutOff;
    case RUN_NO_MEMORY:
        *code = KVP_EXIT_INPUT;
        return "not enough memory for the block buffer; try a smaller --block";
    case RUN_UNTOLD:
        *code = KVP_EXIT_UNTOLD;
        // The module's sentence says why the end tells nothing; kvprint says what to do.
        return "the document was sent, but not confirmed: " + printer + ": " + result.moduleEnded +
               "; check the printer's output before sending it again";
    case RUN_INTERRUPTED:
        *code = KVP_EXIT_INTERRUPTED;
        if (!result.connected && result.traceOn) {
            return "interrupted before " + printer + " accepted a connection; nothing was sent";
        }
        if (!result.connected) {
            return "interrupted before " + printer + " took a byte; nothing was sent";
        }
        return "interrupted after " + Bytes(result.sent) + " had been sent to " + printer +
               "; the connection was reset";
    }
    *code = KVP_EXIT_PRINTED;
    return "";
}
