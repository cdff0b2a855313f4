// Monotonic time for time-outs, note lengths and wire pacing.
#pragma once

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the clock was made; never goes back.
    virtual std::int64_t now_us() = 0;
    // Blocks (sleeping, not spinning) until now_us() >= t.
    virtual void sleep_until_us(std::int64_t t) = 0;

    // Milliseconds since the clock was made.
    std::int64_t clock_ms() { return now_us() / 1000; }
};

class SteadyClock final : public Clock {
public:
    SteadyClock();
    std::int64_t now_us() override;
    void sleep_until_us(std::int64_t t) override;

private:
    std::int64_t base_ns_;
};

// Test time: it moves only when somebody sleeps, so a 5 s time-out costs no
// real time.
class VirtualClock final : public Clock {
public:
    std::int64_t now_us() override { return now_; }
    void sleep_until_us(std::int64_t t) override
    {
        if (t > now_) now_ = t;
    }
    void advance_us(std::int64_t d) { now_ += d; }

private:
    std::int64_t now_ = 0;
};
