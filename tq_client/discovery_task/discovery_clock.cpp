/*
 * Two time sources for discovery: SteadyClock passes monotonic real time and waits through
 * unchanged. ScaledClock multiplies the real time elapsed since its construction by its factor,
 * and divides sleeps and socket waits by that factor. Factors below 1 are raised to 1.
 */
#include "tq_client/discovery_task/discovery_clock.h"

#include <chrono>
#include <thread>

namespace discovery {

namespace {

int64_t steadyUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t SteadyClock::nowUs() { return steadyUs(); }

void SteadyClock::sleepUs(int64_t us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

int SteadyClock::realWaitMs(int ms) { return ms; }

ScaledClock::ScaledClock(int factor) : m_factor(factor < 1 ? 1 : factor), m_originUs(steadyUs()) {}

int64_t ScaledClock::nowUs() { return (steadyUs() - m_originUs) * m_factor; }

void ScaledClock::sleepUs(int64_t us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us / m_factor));
}

int ScaledClock::realWaitMs(int ms)
{
    if (ms <= 0)
        return ms;
    // With factor 10, a 5 ms wait gives 0 here and is raised to 1 ms.
    int real = ms / m_factor;
    return real < 1 ? 1 : real;
}

DiscoveryClock& defaultClock()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace discovery
