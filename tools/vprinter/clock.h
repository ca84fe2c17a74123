// The printer's clock and its own end: milliseconds since start on the
// monotonic clock, the --life limit, and a stop asked for by a signal.
#pragma once

// Starts the clock and sets the life limit (0: none). Call first in main.
void clock_start(long long life_ms);
// Milliseconds since clock_start.
long long now_ms();
// True once the life limit has passed.
bool life_over(long long now);
// True once SIGINT or SIGTERM has arrived.
bool stop_requested();
// Installs the handlers that make stop_requested true.
void catch_stop_signals();
// A poll() timeout that ends at deadline (-1: none), at the end of life, or
// after a short slice, whichever comes first; the slice makes a signal that
// arrives just before poll() seen soon.
int poll_timeout(long long now, long long deadline);
