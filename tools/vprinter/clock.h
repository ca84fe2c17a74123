// The printer's clock: milliseconds since start on the monotonic clock, the
// --life limit, and bounded waits.
#pragma once

// Starts the clock and sets the life limit (0: none). Call first in main.
void ClockStart(long long lifeMs);
// Milliseconds since ClockStart.
long long NowMs();
// True once the life limit has passed.
bool LifeOver(long long now);
// A poll() timeout that ends at deadline (-1: none), at the end of life, or
// after a short slice, whichever comes first; the slice makes a signal that
// arrives just before poll() seen soon.
int PollTimeout(long long now, long long deadline);
