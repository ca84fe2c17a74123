// kvcheck's exit status; the help's list is made from the table.
#pragma once

#include "tools/host/exit_status.h"

const int KVC_EXIT_PASSED = HOST_EXIT_SUCCESS;
const int KVC_EXIT_FAILED = 1;
const int KVC_EXIT_CANNOT_RUN = 2;
const int KVC_EXIT_INTERRUPTED = 3;
// Kept apart from KVC_EXIT_PASSED so that a caller can tell a run with something left unchecked
// from a full pass.
const int KVC_EXIT_SKIPPED = 4;

// A new status needs a row here too, or the help leaves it out.
const ExitStatusMeaning KVC_EXIT_STATUSES[] = {
    {KVC_EXIT_PASSED, "every case passed (with --ports: every port)"},
    {KVC_EXIT_FAILED, "a case failed (with --ports: a port)"},
    {KVC_EXIT_CANNOT_RUN,
     "kvcheck could not run (options, the DLL, the host port monitor,\n     the registry)"},
    {KVC_EXIT_INTERRUPTED, "interrupted (Ctrl+C or Ctrl+Break)"},
    {KVC_EXIT_SKIPPED,
     "no case failed, but a case could not run on this machine (SKIP,\n     with the reason)"},
};
