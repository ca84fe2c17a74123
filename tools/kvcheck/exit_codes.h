// kvcheck's exit status.
#pragma once

const int KVC_EXIT_PASSED = 0;
const int KVC_EXIT_FAILED = 1;
const int KVC_EXIT_CANNOT_RUN = 2;
const int KVC_EXIT_INTERRUPTED = 3;
