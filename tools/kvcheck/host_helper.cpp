/*
 * Runs kvcheck a second time as a child that writes part of a job through the DLL, and kills it
 * while its document is still open. StartHostHelper makes a named event and passes the name on the
 * child's command line; RunHostHelper, in the child, opens that event, loads the module, writes,
 * and only then sets it. A parent that waits for the event before it calls EndHostHelper knows
 * that the bytes were written when the kill comes.
 */
#include "tools/kvcheck/host_helper.h"

#include "tools/common/job_pattern.h"
#include "tools/host/port_module.h"

#include <cstdio>
#include <vector>

namespace {

// Exit statuses of a child that could not do its part; the parent names them.
const int HELPER_NO_EVENT = 20;
const int HELPER_NO_MODULE = 21;
const int HELPER_NO_DOCUMENT = 22;
const int HELPER_WRITE_FAILED = 23;

} // namespace

int RunHostHelper(const std::string& dll, const std::string& port, const std::string& event) {
    HANDLE written = OpenEventA(EVENT_MODIFY_STATE, FALSE, event.c_str());
    if (written == NULL) {
        return HELPER_NO_EVENT;
    }
    PortModule module;
    if (LoadPortModule(dll, &module) != MODULE_OK) {
        return HELPER_NO_MODULE;
    }
    const PortFunctions* t = module.functions;
    std::string name = port;
    HANDLE handle = NULL;
    if (!t->pfnOpenPort(&name[0], &handle) || !t->pfnStartDocPort(handle)) {
        return HELPER_NO_DOCUMENT;
    }
    std::vector<BYTE> job = MakeJob(HELPER_JOB_BYTES, 41);
    const DWORD block = 65536;
    // Each write passes a full block, so HELPER_JOB_BYTES must stay a multiple of block: 1048576 /
    // 65536 gives 16 writes. A remainder would make the last write read past the job.
    for (DWORD done = 0; done < job.size(); done += block) {
        DWORD count = 0;
        if (!t->pfnWritePort(handle, job.data() + done, block, &count) || count != block) {
            return HELPER_WRITE_FAILED;
        }
    }
    SetEvent(written);
    // The parent ends this process here; the document is never ended.
    Sleep(HELPER_LIFE_MS);
    return 0;
}

bool StartHostHelper(HostHelper* helper, const std::string& dll, const std::string& port,
                     std::string* failure) {
    char eventName[64];
    std::snprintf(eventName, sizeof(eventName), "kvcheck-%lu-helper-%lu",
                  (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
    // Manual reset and not set at first: once the child sets it, it stays set however often the
    // parent waits on it.
    helper->written = CreateEventA(NULL, TRUE, FALSE, eventName);
    if (helper->written == NULL) {
        *failure =
            "no event for the child host (Win32 error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string self = LoadedModulePath(NULL);
    std::string command = "\"" + self + "\" --host-helper --dll \"" + dll + "\" --helper-port \"" +
                          port + "\" --helper-event " + eventName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // Nothing is inherited: the child must hold no socket of this process's printers.
    if (!CreateProcessA(self.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process)) {
        *failure = "kvcheck could not start itself as a child host (Win32 error " +
                   std::to_string(GetLastError()) + ")";
        CloseHandle(helper->written);
        helper->written = NULL;
        return false;
    }
    CloseHandle(process.hThread);
    helper->process = process.hProcess;
    return true;
}

void EndHostHelper(HostHelper* helper) {
    if (helper->process != NULL) {
        TerminateProcess(helper->process, 1);
        // TerminateProcess only asks for the end; the wait lets the process be gone, with its
        // sockets closed, before the caller goes on.
        WaitForSingleObject(helper->process, 10000);
        CloseHandle(helper->process);
        helper->process = NULL;
    }
    if (helper->written != NULL) {
        CloseHandle(helper->written);
        helper->written = NULL;
    }
}
