// Small helpers for the worker threads of every layer.
#pragma once

#include <cstdint>
#include <stop_token>

namespace platform {

// Names the calling thread for debuggers and ps (cut to 15 bytes).
void SetCurrentThreadName(const char* name);

// Sleeps up to `ms` milliseconds and returns early when a stop is requested.
// Returns false when it was stopped, true when the full time passed.
bool SleepUnlessStopped(std::stop_token stop, uint32_t ms);

}  // namespace platform
