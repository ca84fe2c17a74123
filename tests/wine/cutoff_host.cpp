// A host that prints one file through a port, for the tests of how a document ends when its
// process is ended in the middle (cutoff_test.sh). The port operations are the module's own, in
// this process, as a spooler holds them.
//   cutoff_host prepare                        prints 1 if the monitor's key exists, else 0
//   cutoff_host cleanup WAS_THERE PORT         removes the port's key (and the monitor's, if 0)
//   cutoff_host write PORT ADDRESS FILE MARK   prints FILE to ADDRESS; creates MARK once the
//                                              first write was taken
//   cutoff_host terminate PORT ADDRESS FILE MARK GO  runs "write" as a child and ends it
//                                              with TerminateProcess once MARK exists and then
//                                              GO
#include "module/module.h"
#include "wine_support.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const DWORD WRITE_SIZE = 65536;
const DWORD MARK_WAIT_MS = 90000;

int Write(const std::string& portName, const std::string& address, const std::string& file,
          const std::string& mark) {
    std::vector<BYTE> job = ReadUnixFile(file);
    if (job.empty() || !SetPortString(portName, "HostName", address)) {
        std::fprintf(stderr, "cutoff_host: no job or no port key\n");
        return 2;
    }
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        return 2;
    }
    const PortFunctions* t = &PortFunctionTable;
    std::string name = portName;
    HANDLE port = NULL;
    if (!t->pfnOpenPort(&name[0], &port) || !t->pfnStartDocPort(port)) {
        return 2;
    }
    bool marked = false;
    for (size_t at = 0; at < job.size();) {
        DWORD size = (DWORD)std::min<size_t>(WRITE_SIZE, job.size() - at);
        DWORD written = 0;
        BOOL ok = t->pfnWritePort(port, job.data() + at, size, &written);
        at += written;
        if (!ok && GetLastError() != ERROR_NOT_READY) {
            std::fprintf(stderr, "cutoff_host: write failed (%lu)\n", GetLastError());
            return 1;
        }
        if (at > 0 && !marked) {
            FILE* f = std::fopen(WinePath(mark).c_str(), "wb");
            if (f != NULL) {
                std::fclose(f);
            }
            marked = true;
        }
    }
    t->pfnEndDocPort(port);
    t->pfnClosePort(port);
    return 0;
}

// True once FILE exists, false when waitMs pass first or the child ends.
bool AppearsWhileRunning(const std::string& file, HANDLE child, DWORD waitMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < waitMs) {
        if (GetFileAttributesA(WinePath(file).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        if (WaitForSingleObject(child, 10) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return false;
}

int Terminate(char** argv) {
    std::string mark = argv[5];
    std::string command = "\"" + OwnProgramPath() + "\" write " + argv[2] + " " + argv[3] + " " +
                          argv[4] + " " + mark;
    PROCESS_INFORMATION child;
    if (!StartProcess(command, &child)) {
        return 2;
    }
    CloseHandle(child.hThread);
    // As long as the test's own wait for a host's first write: Wine starts a process slowly on
    // two busy cores. Then the test says when the document is far enough along.
    int result = 3; // the child never got its first write taken
    if (AppearsWhileRunning(mark, child.hProcess, MARK_WAIT_MS)) {
        result = 5; // no word from the test
        if (AppearsWhileRunning(argv[6], child.hProcess, MARK_WAIT_MS)) {
            result = 0;
            TerminateProcess(child.hProcess, 9);
            if (WaitForSingleObject(child.hProcess, 20000) != WAIT_OBJECT_0) {
                result = 4;
            }
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    std::printf("child exit code %lu\n", code);
    CloseHandle(child.hProcess);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 2) {
        std::printf("%d\n", MonitorKeyExists() ? 1 : 0);
        return 0;
    }
    if (mode == "cleanup" && argc == 4) {
        DeletePortKey(argv[3]);
        if (std::strcmp(argv[2], "0") == 0) {
            RemoveMonitor(KV_MONITOR_NAME);
        }
        return 0;
    }
    if (mode == "write" && argc == 6) {
        return Write(argv[2], argv[3], argv[4], argv[5]);
    }
    if (mode == "terminate" && argc == 7) {
        return Terminate(argv);
    }
    std::fprintf(stderr, "cutoff_host: usage: see the head of cutoff_host.cpp (%d arguments", argc);
    for (int i = 0; i < argc; i++) {
        std::fprintf(stderr, " [%s]", argv[i]);
    }
    std::fprintf(stderr, ")\n");
    return 2;
}
