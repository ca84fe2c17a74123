#include "clock.h"

#include <ctime>

namespace {

const long long SLICE_MS = 100;

struct timespec g_startTime;
long long g_lifeLimitMs = 0;
} // namespace

void ClockStart(long long lifeMs) {
    clock_gettime(CLOCK_MONOTONIC, &g_startTime);
    g_lifeLimitMs = lifeMs;
}

long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(now.tv_sec - g_startTime.tv_sec) * 1000000000 +
                   (now.tv_nsec - g_startTime.tv_nsec);
    return ns / 1000000;
}

bool LifeOver(long long now) {
    return g_lifeLimitMs > 0 && now >= g_lifeLimitMs;
}

int PollTimeout(long long now, long long deadline) {
    long long wait = SLICE_MS;
    if (deadline >= 0 && deadline - now < wait)
        wait = deadline - now;
    if (g_lifeLimitMs > 0 && g_lifeLimitMs - now < wait)
        wait = g_lifeLimitMs - now;
    return wait < 0 ? 0 : (int)wait;
}
