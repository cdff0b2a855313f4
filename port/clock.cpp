/*
 * Counts microseconds on the kernel's monotonic clock from the moment of construction, and sleeps
 * until absolute points on that same scale.
 */
#include "port/clock.h"

#include <cerrno>
#include <ctime>

#include "port/signals.h"

namespace {
std::int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

SteadyClock::SteadyClock() : base_ns_(monotonic_ns()) {}

std::int64_t SteadyClock::now_us() { return (monotonic_ns() - base_ns_) / 1000; }

void SteadyClock::sleep_until_us(std::int64_t t)
{
    // A signal that came while no wait was under way ends this one.
    throw_if_terminating();
    // Back on the kernel's own scale: with an absolute target, a wait resumed after a signal
    // doesn't grow longer.
    const std::int64_t target = base_ns_ + t * 1000;
    timespec ts{static_cast<time_t>(target / 1'000'000'000), static_cast<long>(target % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) throw_if_terminating();
}
