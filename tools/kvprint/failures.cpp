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

// Why the printer was not ready, as far as kvprint can tell from the outside.
std::string NotReadyReason(const RunResult& result, const FailureContext& context) {
    const std::string& host = context.hostName;
    std::string printer = PrinterLabel(host);
    if (host.empty()) {
        return "port " + context.portName +
               " has no HostName value, so the module has no printer to connect to";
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
        return printer + " stopped taking data after " + Bytes(result.sent) + waited;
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

} // namespace

std::string PrinterLabel(const std::string& hostName) {
    return (hostName.empty() ? std::string("(no host name)") : hostName) + ":9100";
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
    std::string printer = PrinterLabel(context.hostName);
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
