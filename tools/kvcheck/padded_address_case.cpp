// A dotted HostName whose part has a leading zero reads as octal to the system (127.0.0.041 is
// 127.0.0.33): the module refuses such a port, so that the job reaches neither the machine the
// system would turn it into nor the one the administrator meant.
#include "tools/kvcheck/case_bench.h"
#include "tools/kvcheck/case_functions.h"

#include "tools/common/job_pattern.h"

namespace {

// The padded last part, and the address each reading gives.
const char PADDED_PART[] = "041";
const int OCTAL_HOST = 33;
const int DECIMAL_HOST = 41;

} // namespace

void PaddedAddress(const CaseContext& context, int host, CaseResult* result) {
    (void)host;
    std::string octal = Address(context, OCTAL_HOST);
    std::string decimal = Address(context, DECIMAL_HOST);
    std::string hostName = context.network + "." + PADDED_PART;
    std::string failure;
    // Listeners that take no connection: one the module made would wait in their queues.
    SOCKET atOctal = ListenAt(octal, 0, &failure);
    SOCKET atDecimal = atOctal == INVALID_SOCKET ? INVALID_SOCKET : ListenAt(decimal, 0, &failure);
    if (!Check(result, atOctal != INVALID_SOCKET && atDecimal != INVALID_SOCKET, failure,
               "printers of kvcheck's own at " + octal + " and " + decimal)) {
        if (atOctal != INVALID_SOCKET) {
            closesocket(atOctal);
        }
        return;
    }
    std::vector<BYTE> job = MakeJob(1000, 32);
    Bench bench;
    WriteRecord w;
    bool opened = OpenBenchDocument(&bench, context, hostName, 0, result);
    if (opened) {
        w = WriteTimed(&bench.port, job.data(), job.size());
    }
    // A connect that succeeded is complete before the write returns.
    bool reachedOctal = ConnectionWaiting(atOctal);
    bool reachedDecimal = ConnectionWaiting(atDecimal);
    EndBenchDocument(&bench);
    closesocket(atOctal);
    closesocket(atDecimal);
    if (!opened ||
        !Check(result, !reachedOctal,
               "HostName \"" + hostName + "\": the printer at " + octal + " got a connection",
               "no connection to " + octal + ", where the system reads " + hostName + " to go") ||
        !Check(result, !reachedDecimal,
               "HostName \"" + hostName + "\": the printer at " + decimal + " got a connection",
               "no connection to " + decimal + " either") ||
        !Check(result, !w.result && w.count == 0 && w.error == ERROR_NOT_READY && w.ms < 5000,
               w.result ? "the write succeeded"
                        : "the write failed with " + ErrorCodeLabel(w.error) + ", count " +
                              Number(w.count) + ", after " + Ms(w.ms),
               "not ready (21 ERROR_NOT_READY), count 0, within 5 s")) {
        return;
    }
    result->measured = "HostName \"" + hostName + "\": not ready (21), count 0, after " + Ms(w.ms) +
                       "; no connection at " + octal + " or " + decimal;
    result->expected = "refused: no printer reached";
}
