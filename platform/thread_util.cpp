/*
 * Thread naming and a sleep that a stop request can end early, for worker threads.
 */
#include "platform/thread_util.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace platform {

void SetCurrentThreadName(const char* name)
{
    if (name == nullptr) {
        return;
    }
    std::string cut(name);
    // Names longer than 15 bytes are cut, leaving room for the NUL within the 16-byte kernel
    // limit.
    cut.resize(std::min<size_t>(cut.size(), 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

bool SleepUnlessStopped(std::stop_token stop, uint32_t ms)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate is always false, so the wait ends only on time-out or stop.
    cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
}

}  // namespace platform
