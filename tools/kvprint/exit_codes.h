// kvprint's exit status, one value per kind of outcome, so that scripts can tell a printer that
// does not answer from one that broke off the job.
#pragma once

enum ExitCode {
    KVP_EXIT_PRINTED = 0,
    KVP_EXIT_USAGE = 1,
    KVP_EXIT_MODULE = 2,
    KVP_EXIT_PORT = 3,
    KVP_EXIT_NOT_READY = 4,
    KVP_EXIT_BROKEN = 5,
    KVP_EXIT_INPUT = 6,
    KVP_EXIT_BACK_CHANNEL = 7,
    KVP_EXIT_INTERRUPTED = 8,
};
