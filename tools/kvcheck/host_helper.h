// kvcheck as a child host: a second kvcheck process that loads the same DLL, starts a document on
// a port the parent made and writes part of a job, so that the parent can end the process in the
// middle of the job, as a crash or a killed spooler would.
#pragma once

#include "include/kvport.h"

#include <string>

// The bytes the child writes before it says so.
const DWORD HELPER_JOB_BYTES = 1024 * 1024;
// How long the child waits to be ended before it ends itself, the document still open.
const DWORD HELPER_LIFE_MS = 120000;

// The child's side (kvcheck --host-helper): loads dll, opens port, writes HELPER_JOB_BYTES of the
// job, sets the named event, and waits to be ended. Returns its exit status when it cannot.
int RunHostHelper(const std::string& dll, const std::string& port, const std::string& event);

// The parent's side: starts this program as a child host on port, with the named event made
// here. False with *failure when the process could not be started.
struct HostHelper {
    HANDLE process = NULL;
    HANDLE written = NULL; // set by the child once its bytes are written
};
bool StartHostHelper(HostHelper* helper, const std::string& dll, const std::string& port,
                     std::string* failure);
// Ends the child (if it still runs) and releases the handles.
void EndHostHelper(HostHelper* helper);
