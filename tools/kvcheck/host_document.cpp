#include "tools/kvcheck/host_document.h"

bool OpenDocument(HostPort* port, const PortFunctions* table, const std::string& name,
                  DWORD timeoutMs, std::string* failure) {
    port->table = table;
    port->name = name;
    port->handle = NULL;
    if (!table->pfnOpenPort(&port->name[0], &port->handle)) {
        *failure = "OpenPort failed on the temporary port " + name;
        return false;
    }
    if (!table->pfnStartDocPort(port->handle)) {
        *failure = "StartDocPort failed (" + ErrorCodeLabel(GetLastError()) + ")";
        table->pfnClosePort(port->handle);
        port->handle = NULL;
        return false;
    }
    if (timeoutMs != 0) {
        COMMTIMEOUTS timeouts = {0, 0, 0, 0, timeoutMs};
        if (!table->pfnSetPortTimeOuts(port->handle, &timeouts, 0)) {
            *failure = "SetPortTimeOuts failed";
            EndAndClose(port);
            return false;
        }
    }
    return true;
}

WriteRecord WriteTimed(HostPort* port, const BYTE* data, size_t size) {
    WriteRecord w;
    w.count = 0xDEADBEEF;
    SetLastError(0);
    DWORD start = GetTickCount();
    w.result = port->table->pfnWritePort(port->handle, (LPBYTE)data, (DWORD)size, &w.count);
    w.error = w.result ? 0 : GetLastError();
    w.ms = GetTickCount() - start;
    return w;
}

DWORD ReadTimed(HostPort* port, BYTE* buffer, DWORD size, DWORD* ms) {
    DWORD count = 0xDEADBEEF;
    DWORD start = GetTickCount();
    port->table->pfnReadPort(port->handle, buffer, size, &count);
    *ms = GetTickCount() - start;
    return count;
}

DWORD EndAndClose(HostPort* port) {
    if (port->handle == NULL) {
        return 0;
    }
    DWORD start = GetTickCount();
    port->table->pfnEndDocPort(port->handle);
    DWORD took = GetTickCount() - start;
    port->table->pfnClosePort(port->handle);
    port->handle = NULL;
    return took;
}

void WriteJob(HostPort* port, const std::vector<BYTE>& job, size_t block, int maxNotReady,
              JobRun* run) {
    DWORD start = GetTickCount();
    while (run->accepted < job.size()) {
        size_t size = job.size() - run->accepted < block ? job.size() - run->accepted : block;
        WriteRecord w = WriteTimed(port, job.data() + run->accepted, size);
        run->writes.push_back(w);
        run->accepted += w.count <= size ? w.count : size;
        if (!w.result && w.error == ERROR_WRITE_FAULT) {
            run->writeFaults++;
            run->writes.push_back(WriteTimed(port, job.data(), 1000));
            break;
        }
        if (!w.result && ++run->notReady > maxNotReady) {
            break;
        }
    }
    run->writeMs = GetTickCount() - start;
}
