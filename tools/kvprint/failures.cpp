// Failures described in a person's words.
#include "tools/kvprint/failures.h"

#include "tools/kvprint/messages.h"
#include "tools/kvprint/name_lookup.h"
#include "tools/kvprint/options.h"
#include "tools/kvprint/registry_setup.h"

namespace {

const DWORD INFINITE_TIMEOUT_MS = 0xFFFFFFFF;

// "(Win32 error 2, ERROR_FILE_NOT_FOUND: the file does not exist)"
std::string ErrorInBrackets(DWORD error, bool withMeaning) {
    std::string text = "(" + Win32ErrorText(error);
    const char* meaning = Win32ErrorMeaning(error);
    if (withMeaning && meaning[0] != 0) {
        text += ": " + std::string(meaning);
    }
    return text + ")";
}

std::string Bytes(unsigned long long count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Retried(unsigned retries) {
    if (retries == 0) {
        return "; not retried (--retries 0)";
    }
    return "; gave up after " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
}

std::string TimeoutText(DWORD timeoutMs) {
    return timeoutMs == INFINITE_TIMEOUT_MS ? std::string("infinite")
                                            : std::to_string(timeoutMs) + " ms";
}

// Why the port names no printer, or "" when it names one.
std::string NoPrinterReason(const FailureContext& context) {
    const PortHostName& host = context.host;
    if (host.state == HOST_NAME_WRONG_TYPE) {
        return "the HostName value of port " + context.portName + " has the wrong type (" +
               RegistryTypeName(host.type) + "; it must be a string, REG_SZ)";
    }
    if (host.state == HOST_NAME_MISSING) {
        return "port " + context.portName + " has no HostName value";
    }
    if (host.text.empty()) {
        return "the HostName value of port " + context.portName + " is empty";
    }
    return "";
}

// Why the printer was not ready, as far as kvprint can tell from the outside.
std::string NotReadyReason(const RunResult& result, const FailureContext& context) {
    const std::string& host = context.host.text;
    std::string printer = PrinterLabel(context);
    std::string noPrinter = NoPrinterReason(context);
    if (!noPrinter.empty()) {
        return noPrinter + ", so the module has no printer to connect to";
    }
    if (host.size() > MAX_HOST_NAME_LENGTH) {
        return "the HostName '" + host + "' of port " + context.portName +
               " is longer than 16 characters, so the module ignores it";
    }
    bool timedOut = context.timeoutMs != INFINITE_TIMEOUT_MS &&
                    result.lastWriteMs >= context.timeoutMs - context.timeoutMs / 10;
    // The module may wait longer than the timeout before it checks it, so say both.
    std::string waited = "; the last write gave up after " + std::to_string(result.lastWriteMs) +
                         " ms (document timeout " + TimeoutText(context.timeoutMs) + ")";
    if (result.sent > 0) {
        // The module's writes end when the system's buffers take the bytes, not the printer.
        return printer + " stopped taking data after " + Bytes(result.sent) +
               " (taken into the network buffers, not necessarily read by the printer)" + waited;
    }
    if (!IsDottedAddress(host) && !HostNameResolves(host)) {
        return "the host name " + host + " does not resolve to an address";
    }
    if (timedOut) {
        return printer + " did not answer or took no data" + waited;
    }
    return "nothing listens at " + printer +
           ": the connection was refused or the address cannot be reached";
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

std::string PrinterLabel(const FailureContext& context) {
    const PortHostName& host = context.host;
    if (host.text.empty()) {
        return "no printer (port " + context.portName + " has no host name)";
    }
    for (char c : host.text) {
        if (c <= ' ' || c > '~') {
            return "no printer (the HostName of port " + context.portName + " is not a name)";
        }
    }
    return host.text + ":9100";
}

std::string DescribeInputOpenFailure(const std::string& path, DWORD error) {
    if (path != "-" && IsDirectory(path)) {
        return "cannot print " + Quoted(path) + ": it is a directory, not a file";
    }
    return "cannot open " + Quoted(path) + " to print " + ErrorInBrackets(error, true);
}

std::string DescribeBackChannelOpenFailure(const std::string& path, DWORD error) {
    std::string why =
        IsDirectory(path) ? std::string(": it is a directory") : " " + ErrorInBrackets(error, true);
    return "cannot create back channel file " + Quoted(path) + why +
           "; nothing was sent to the printer";
}

std::string DescribeBackChannelWriteFailure(const std::string& name, DWORD error) {
    return "cannot write the back channel to " + name + " " + ErrorInBrackets(error, true) +
           "; what came later was not saved";
}

std::string EndOfDocumentNote(const RunResult& result, const FailureContext& context) {
    DWORD timeout = context.timeoutMs;
    if (result.outcome != RUN_PRINTED || !result.documentEnded || result.sent == 0 ||
        timeout == INFINITE_TIMEOUT_MS) {
        return "";
    }
    // GetTickCount may step by some 16 ms.
    DWORD slack = timeout / 10 < 50 ? timeout / 10 : 50;
    if (result.endDocMs + slack < timeout) {
        return "";
    }
    return "the printer did not close its side within the timeout after the end of the "
           "document; kvprint waited the full " +
           TimeoutText(timeout) + " (the end took " + std::to_string(result.endDocMs) +
           " ms). If the printer reads slowly, part of the job may still have been in the "
           "network buffers: choose a timeout that covers the time the printer needs to read "
           "what the buffers hold";
}

std::string EmptyInputSummary(const FailureContext& context) {
    std::string text = "nothing printed: " + context.inputName +
                       " was empty, so nothing was sent through port " + context.portName;
    std::string noPrinter = NoPrinterReason(context);
    if (!noPrinter.empty()) {
        return text + "; " + noPrinter;
    }
    return text + " and the printer " + PrinterLabel(context) + " was never contacted";
}

std::string DescribeModuleFailure(ModuleStatus status, DWORD error, const FailureContext& context) {
    switch (status) {
    case MODULE_OK:
        return "";
    case MODULE_LOAD_FAILED:
        return "cannot load module " + context.modulePath + " " + ErrorInBrackets(error, true);
    case MODULE_NO_INITIALISER:
        return "module " + context.modulePath + " has no export named " KV_INITIALISER_NAME " " +
               ErrorInBrackets(error, false);
    case MODULE_NO_MONITOR:
        if (context.hostFromCommandLine) {
            return "the module found no installed monitor named \"" KV_MONITOR_NAME
                   "\", although kvprint has set up " +
                   MonitorKeyDisplayName() + " with a Driver value";
        }
        return "the module found no installed monitor named \"" KV_MONITOR_NAME "\" (" +
               MonitorKeyDisplayName() +
               " with a Driver value); give --host to set one up for this run";
    case MODULE_BAD_TABLE:
        return "module " + context.modulePath + " returned an incomplete table of port functions";
    }
    return "";
}

std::string DescribeRunFailure(const RunResult& result, const FailureContext& context,
                               ExitCode* code) {
    std::string printer = PrinterLabel(context);
    switch (result.outcome) {
    case RUN_PRINTED:
        *code = KVP_EXIT_PRINTED;
        return "";
    case RUN_OPEN_FAILED:
        *code = KVP_EXIT_PORT;
        if (!context.portKeyFound) {
            return "no port named " + context.portName + " in the registry (" +
                   PortKeyDisplayName(context.portName) + "); give --host to set one up";
        }
        return "the module could not open port " + context.portName + " " +
               ErrorInBrackets(result.error, false);
    case RUN_START_FAILED:
        *code = KVP_EXIT_PORT;
        return "the module could not start a document on port " + context.portName + " " +
               ErrorInBrackets(result.error, true);
    case RUN_TIMEOUT_FAILED:
        *code = KVP_EXIT_PORT;
        return "the module refused the document timeout of " + TimeoutText(context.timeoutMs) +
               " " + ErrorInBrackets(result.error, false);
    case RUN_NOT_READY:
        *code = KVP_EXIT_NOT_READY;
        return "printer not ready: " + NotReadyReason(result, context) + " " +
               ErrorInBrackets(result.error, false) + Retried(result.retries);
    case RUN_BROKEN:
        *code = KVP_EXIT_BROKEN;
        if (result.error == ERROR_WRITE_FAULT) {
            return "connection broken: " + printer + " reset or dropped the connection after " +
                   Bytes(result.sent) + " " + ErrorInBrackets(result.error, false) +
                   "; not retried, as the printer already has part of the document";
        }
        return "write failed: the module reported " + ErrorInBrackets(result.error, true) +
               " after " + Bytes(result.sent) + " to " + printer;
    case RUN_INPUT_FAILED:
        *code = KVP_EXIT_INPUT;
        return "cannot read " + context.inputName + " after " + Bytes(result.sent) + " " +
               ErrorInBrackets(result.error, true) +
               "; the connection was reset so the printer does not take the cut-off document "
               "for a whole one";
    case RUN_NO_MEMORY:
        *code = KVP_EXIT_INPUT;
        return "not enough memory for the block buffer; try a smaller --block";
    case RUN_INTERRUPTED:
        *code = KVP_EXIT_INTERRUPTED;
        return "interrupted after " + Bytes(result.sent) + " had been sent to " + printer +
               "; the connection was reset";
    }
    *code = KVP_EXIT_PRINTED;
    return "";
}
