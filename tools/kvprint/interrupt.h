// Ctrl+C and Ctrl+Break end the job at the next write instead of killing kvprint, so that the
// document is reset rather than left half-sent and the registry keys are put back.
#pragma once

void WatchForInterrupt();
bool Interrupted();

// Sleeps ms milliseconds, or less when interrupted.
void WaitUnlessInterrupted(unsigned long ms);
