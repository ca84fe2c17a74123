#include "tools/kvcheck/port_survey.h"

#include "tools/host/escaped.h"
#include "tools/host/port_reading.h"
#include "tools/host/scratch_keys.h"
#include "tools/kvcheck/connect_probe.h"
#include "tools/kvcheck/exit_codes.h"
#include "tools/kvcheck/lines.h"

#include <vector>

namespace {

// A few seconds: a printer on the same network answers in milliseconds.
const DWORD CONNECT_BOUND_MS = 3000;

// As the module finds it: by the spooler's list of installed monitors (level 1), by exact name.
bool MonitorInstalled(DWORD* error) {
    DWORD needed = 0;
    DWORD returned = 0;
    EnumMonitorsA(NULL, 1, NULL, 0, &needed, &returned);
    std::vector<BYTE> block(needed > 0 ? needed : 1);
    if (!EnumMonitorsA(NULL, 1, block.data(), (DWORD)block.size(), &needed, &returned)) {
        *error = GetLastError();
        return false;
    }
    *error = 0;
    const MONITOR_INFO_1A* monitors = (const MONITOR_INFO_1A*)block.data();
    for (DWORD i = 0; i < returned; i++) {
        if (lstrcmpA(monitors[i].pName, KV_MONITOR_NAME) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int RunPortSurvey() {
    DWORD enumError = 0;
    if (!MonitorInstalled(&enumError)) {
        Refuse(enumError != 0 ? "cannot list the installed print monitors (error " +
                                    std::to_string(enumError) + ")"
                              : "the host port monitor \"" KV_MONITOR_NAME
                                "\" is not installed on this machine, so it has no ports to "
                                "check (see the deployment guide)");
        return KVC_EXIT_CANNOT_RUN;
    }
    LONG listError = 0;
    std::vector<std::string> names = SubkeyNames(KV_PORTS_KEY_PATH, &listError);
    std::string location = KeyDisplayName(KV_PORTS_KEY_PATH);
    if (listError != ERROR_SUCCESS && listError != ERROR_FILE_NOT_FOUND) {
        Refuse("cannot read " + location + " (error " + std::to_string(listError) + ")");
        return KVC_EXIT_CANNOT_RUN;
    }
    Say("kvcheck --ports: " + std::to_string(names.size()) +
        (names.size() == 1 ? " port key under " : " port keys under ") + location +
        "; a connect to port 9100 of each address, within " +
        std::to_string(CONNECT_BOUND_MS / 1000) + " s, nothing sent, reset at its close");

    std::vector<PortReading> ports;
    std::vector<Probe> probes;
    for (const std::string& name : names) {
        ports.push_back(ReadPortAsModule(name));
        if (ports.back().use != HOST_NAME_NO_PRINTER) {
            probes.push_back(Probe{ports.back().address});
        }
    }
    RunProbes(&probes, CONNECT_BOUND_MS);

    int passed = 0;
    int failed = 0;
    size_t next = 0;
    for (const PortReading& port : ports) {
        std::string line = Escaped(port.name, true) + ": ";
        bool ok = false;
        if (!port.opened) {
            line += port.notOpened;
        } else {
            line += HostNameText(port) + "; " + port.timeout + "; " + port.trace + "; ";
            if (port.use == HOST_NAME_NO_PRINTER) {
                line += "no connect";
            } else {
                const Probe& probe = probes[next++];
                ok = probe.outcome == PROBE_CONNECTED;
                line += "connect: " + ProbeText(probe, CONNECT_BOUND_MS);
            }
        }
        (ok ? passed : failed)++;
        Say((ok ? "PASS " : "FAIL ") + line);
    }
    Say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    return failed == 0 ? KVC_EXIT_PASSED : KVC_EXIT_FAILED;
}
