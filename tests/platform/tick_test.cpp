// Guards the request stamps and the worker sleeps built on the tick count.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/thread_util.h"
#include "platform/tick.h"

namespace {

TEST(TickTest, TickCountNeverGoesBackAndCoversASleep)
{
    const uint64_t before = platform::GetTickCount64();
    platform::SleepMs(30);
    const uint64_t after = platform::GetTickCount64();
    // The tick count must grow by at least the 30 ms slept, so a start of 1000 needs an end of
    // 1030 or more.
    EXPECT_GE(after, before + 30);
    uint64_t last = after;
    // A thousand back-to-back reads must each be no smaller than the one before.
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = platform::GetTickCount64();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(TickTest, ThreadIdsDifferBetweenThreads)
{
    const uint64_t mine = platform::CurrentThreadId();
    uint64_t other = mine;
    // The spawned thread writes `other`, and join makes that write visible before the checks.
    std::thread([&] { other = platform::CurrentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, mine);
}

TEST(ThreadUtilTest, StopEndsTheSleepEarlyAndSaysSo)
{
    std::stop_source stop;
    bool fullSleep = true;
    // The sleeper asks for a full minute; the stop after about 20 ms must cut it short, and the
    // false result reports that.
    std::jthread sleeper([&] { fullSleep = platform::SleepUnlessStopped(stop.get_token(), 60000); });
    platform::SleepMs(20);
    stop.request_stop();
    sleeper.join();  // would block for a minute if the stop were ignored
    EXPECT_FALSE(fullSleep);
}

TEST(ThreadUtilTest, UnstoppedSleepRunsItsTime)
{
    std::stop_source stop;
    const uint64_t before = platform::GetTickCount64();
    // With no stop requested, the call returns true only after the whole 20 ms have passed by the
    // tick count.
    EXPECT_TRUE(platform::SleepUnlessStopped(stop.get_token(), 20));
    EXPECT_GE(platform::GetTickCount64(), before + 20);
}

}  // namespace
