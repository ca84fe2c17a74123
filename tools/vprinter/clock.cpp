#include "clock.h"

#include <chrono>

namespace {

const long long SLICE_MS = 100;

std::chrono::steady_clock::time_point g_startTime;
long long g_lifeLimitMs = 0;
} // namespace

void ClockStart(long long lifeMs) {
    g_startTime = std::chrono::steady_clock::now();
    g_lifeLimitMs = lifeMs;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_startTime)
        .count();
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
