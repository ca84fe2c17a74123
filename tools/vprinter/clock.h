// The printer's clock and its own end: milliseconds since start on the
// monotonic clock, the --life limit, and a stop asked for by a signal.
#pragma once

// Starts the clock and sets the life limit (0: none). Call first in main.
void ClockStart(long long lifeMs);
// Milliseconds since ClockStart.
long long NowMs();
// True once the life limit has passed.
bool LifeOver(long long now);
// True once SIGINT or SIGTERM has arrived.
bool StopRequested();
// Installs the handlers that make StopRequested true.
void CatchStopSignals();
// A poll() timeout that ends at deadline (-1: none), at the end of life, or
// after a short slice, whichever comes first; the slice makes a signal that
// arrives just before poll() seen soon.
int PollTimeout(long long now, long long deadline);
