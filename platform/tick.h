// Monotonic time and small thread helpers every layer uses.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since boot (CLOCK_MONOTONIC), 64-bit.
uint64_t GetTickCount64();

// Sleeps the calling thread for `ms` milliseconds.
void SleepMs(uint32_t ms);

// Kernel id of the calling thread, for log lines.
uint64_t CurrentThreadId();

}  // namespace platform
