#include "clock.h"

#include <csignal>
#include <ctime>

namespace {

const long long SLICE_MS = 100;

struct timespec start_time;
long long life_limit_ms = 0;
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int) {
    stop_signal = 1;
}

} // namespace

void clock_start(long long life_ms) {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    life_limit_ms = life_ms;
}

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(now.tv_sec - start_time.tv_sec) * 1000000000 +
                   (now.tv_nsec - start_time.tv_nsec);
    return ns / 1000000;
}

bool life_over(long long now) {
    return life_limit_ms > 0 && now >= life_limit_ms;
}

bool stop_requested() {
    return stop_signal != 0;
}

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: poll() returns with EINTR so the loop sees the stop.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int poll_timeout(long long now, long long deadline) {
    long long wait = SLICE_MS;
    if (deadline >= 0 && deadline - now < wait)
        wait = deadline - now;
    if (life_limit_ms > 0 && life_limit_ms - now < wait)
        wait = life_limit_ms - now;
    return wait < 0 ? 0 : (int)wait;
}
