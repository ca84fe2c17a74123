// kvcheck as the print host: a document driven through the module's table on one port, each
// call's result, count, last error and time recorded.
#pragma once

#include "include/kvport.h"
#include "tools/host/error_names.h"

#include <string>
#include <vector>

struct WriteRecord {
    BOOL result = FALSE;
    DWORD count = 0;
    DWORD error = 0; // the last error after a failed write
    DWORD ms = 0;    // how long the call took
};

struct HostPort {
    const PortFunctions* table = nullptr;
    std::string name;
    HANDLE handle = NULL;
};

// Opens the port and starts a document; timeoutMs 0 keeps the document's own default.
bool OpenDocument(HostPort* port, const PortFunctions* table, const std::string& name,
                  DWORD timeoutMs, std::string* failure);
WriteRecord WriteTimed(HostPort* port, const BYTE* data, size_t size);
// ReadPort's count, and how long it took.
DWORD ReadTimed(HostPort* port, BYTE* buffer, DWORD size, DWORD* ms);
// Ends the document (returning how long that took) and closes the port.
DWORD EndAndClose(HostPort* port);

// A whole job written as a spooler writes it: block after block, the bytes a timeout left over
// written again, and after a write fault one more write (which must fail alike) and no more.
struct JobRun {
    std::vector<WriteRecord> writes;
    size_t accepted = 0;
    int notReady = 0;
    int writeFaults = 0;
    DWORD writeMs = 0; // from the first write to the end of the last
};
void WriteJob(HostPort* port, const std::vector<BYTE>& job, size_t block, int maxNotReady,
              JobRun* run);
