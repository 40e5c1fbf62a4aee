// Time source of the discovery thread. Every reading and every sleep of the
// schedule goes through one clock, so tests can run the schedule faster than
// real time while the arithmetic (microsecond thresholds) stays the same.
// The caller owns the clock and keeps it alive while discovery runs.
#pragma once

#include <cstdint>

namespace discovery {

class DiscoveryClock {
public:
    virtual ~DiscoveryClock() = default;
    // Microseconds on this clock; only differences are used.
    virtual int64_t nowUs() = 0;
    // Sleeps for `us` microseconds of this clock.
    virtual void sleepUs(int64_t us) = 0;
    // Real milliseconds that make up `ms` milliseconds of this clock, for
    // socket waits (never below 1 ms for a positive wait).
    virtual int realWaitMs(int ms) = 0;
};

// Real time. Monotonic, so a change of the wall clock cannot stall or
// hurry the schedule.
class SteadyClock final : public DiscoveryClock {
public:
    int64_t nowUs() override;
    void sleepUs(int64_t us) override;
    int realWaitMs(int ms) override;
};

// Real time running `factor` times faster: one real millisecond counts as
// `factor` milliseconds of this clock.
class ScaledClock final : public DiscoveryClock {
public:
    explicit ScaledClock(int factor);
    int64_t nowUs() override;
    void sleepUs(int64_t us) override;
    int realWaitMs(int ms) override;
    int factor() const { return m_factor; }

private:
    int m_factor;
    int64_t m_originUs;
};

// The clock used when the caller gives none.
DiscoveryClock& defaultClock();

}  // namespace discovery
