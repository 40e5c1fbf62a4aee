#include "platform/tick.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

uint64_t GetTickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms)
{
    timespec req{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // Signals must not shorten the sleep: callers use it for retry pacing.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

uint64_t CurrentThreadId()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

}  // namespace platform
