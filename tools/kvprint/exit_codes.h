// kvprint's exit status, one value per kind of outcome, so that scripts can tell a printer that
// does not answer from one that broke off the job. The help's list is made from this table.
#pragma once

#include "tools/host/exit_status.h"

enum ExitCode {
    KVP_EXIT_PRINTED = HOST_EXIT_SUCCESS,
    KVP_EXIT_USAGE = 1,
    KVP_EXIT_MODULE = 2,
    KVP_EXIT_PORT = 3,
    KVP_EXIT_NOT_READY = 4,
    KVP_EXIT_BROKEN = 5,
    KVP_EXIT_INPUT = 6,
    KVP_EXIT_BACK_CHANNEL = 7,
    KVP_EXIT_INTERRUPTED = 8,
    KVP_EXIT_UNTOLD = 9,
};

const ExitStatusMeaning EXIT_STATUSES[] = {
    {KVP_EXIT_PRINTED, "printed: every byte was taken and the document was ended"},
    {KVP_EXIT_USAGE, "usage error"},
    {KVP_EXIT_MODULE, "the module could not be loaded or initialised"},
    {KVP_EXIT_PORT, "the port could not be set up, opened or started"},
    {KVP_EXIT_NOT_READY, "printer not ready (refused, unresolvable or silent) after the retries"},
    {KVP_EXIT_BROKEN, "connection broken while sending (never retried)"},
    {KVP_EXIT_INPUT, "the input could not be read"},
    {KVP_EXIT_BACK_CHANNEL, "the back channel could not be created or written"},
    {KVP_EXIT_INTERRUPTED, "interrupted before the document was ended (Ctrl+C, Ctrl+Break)"},
    {KVP_EXIT_UNTOLD, "sent, but whether the printer read all of it cannot be told (it reset the "
                      "connection, or closed its side early, after every byte was taken)"},
};
