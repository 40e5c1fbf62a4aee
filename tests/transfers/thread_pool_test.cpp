// The job pool: growth when idle workers run short, the limit of 30 running
// jobs, shrinking when too many are idle, and a destroy that ends every
// thread (also checked under LeakSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "transfers/pool/thread_pool.h"

namespace {

using namespace std::chrono_literals;

// Threads of this process, from /proc.
int processThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Jobs that hold their worker until the gate opens (or Stop is called).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int openSlots = 0;
    bool allOpen = false;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

    void releaseOne()
    {
        std::lock_guard g(m);
        ++openSlots;
        cv.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard g(m);
        allOpen = true;
        cv.notify_all();
    }
};

class GateJob : public CJob {
public:
    GateJob(Gate& gate, int no) : m_gate(gate) { SetJobNo(no); }
    void Run(void*) override
    {
        ++m_gate.started;
        std::unique_lock lk(m_gate.m);
        // Bounded, so a broken pool cannot hang the suite.
        m_gate.cv.wait_for(lk, 60s, [&] { return m_stop || m_gate.allOpen || m_gate.openSlots > 0; });
        if (m_gate.openSlots > 0 && !m_gate.allOpen && !m_stop)
            --m_gate.openSlots;
        ++m_gate.ended;
    }
    void Stop() override
    {
        std::lock_guard g(m_gate.m);
        m_stop = true;
        m_gate.cv.notify_all();
    }

private:
    Gate& m_gate;
    bool m_stop = false;
};

void runJobs(CThreadPool& pool, Gate& gate, int from, int count)
{
    for (int i = from; i < from + count; ++i)
        ASSERT_TRUE(pool.Run(std::make_shared<GateJob>(gate, i), nullptr));
}

TEST(ThreadPool, MarksFollowTheInitialSize)
{
    struct Case {
        int init, low, high;
    };
    for (Case c : {Case{10, 3, 20}, Case{5, 3, 15}, Case{15, 5, 25}}) {
        CThreadPool pool(c.init);
        EXPECT_EQ(pool.GetLowMark(), c.low) << c.init;
        EXPECT_EQ(pool.GetHighMark(), c.high) << c.init;
        EXPECT_EQ(pool.GetThreadNum(), c.init);
        EXPECT_EQ(pool.GetIdleNum(), c.init);
    }
}

// Fault guarded: an eleventh job waiting forever because ten are busy, or
// growth beyond the initial size per step or beyond 30 threads. Below the
// low mark (3 idle) the pool adds (initial - idle) workers, capped at 30.
TEST(ThreadPool, BusyJobsGrowThePoolInSteps)
{
    Gate gate;
    CThreadManage manage;
    CThreadPool& pool = manage.Pool();
    // Threads in the pool after job n was bound (busy workers never return).
    std::vector<int> expected(31, 0);
    for (int n = 1; n <= 30; ++n)
        expected[n] = n <= 8 ? 10 : n <= 16 ? 18 : n <= 24 ? 26 : 30;
    for (int n = 1; n <= 30; ++n) {
        runJobs(pool, gate, n, 1);
        EXPECT_EQ(pool.GetThreadNum(), expected[n]) << "after job " << n;
        EXPECT_EQ(pool.GetBusyNum(), n);
        if (n == 10) {
            // Ten busy workers: the eleventh job still gets one at once.
            ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 10; }, 20s));
            runJobs(pool, gate, ++n, 1);
            ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 11; }, 20s));
            EXPECT_GT(pool.GetThreadNum(), 10);
        }
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 30; }, 30s));
    gate.releaseAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.ended.load() == 30; }, 20s));
}

// Fault guarded: more than 30 jobs running at once, or the 31st lost.
TEST(ThreadPool, ThirtyFirstJobWaitsUntilOneEnds)
{
    Gate gate;
    CThreadPool pool(10);
    runJobs(pool, gate, 1, 30);
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 30; }, 30s));
    EXPECT_EQ(pool.GetThreadNum(), 30);
    EXPECT_EQ(pool.GetBusyNum(), 30);

    std::atomic<bool> accepted{false};
    std::thread submitter([&] {
        accepted = pool.Run(std::make_shared<GateJob>(gate, 31), nullptr);
    });
    // It must still be waiting a while later: nothing has ended.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gate.started.load(), 30);
    EXPECT_FALSE(accepted.load());

    gate.releaseOne();
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 31; }, 20s));
    submitter.join();
    EXPECT_TRUE(accepted.load());
    EXPECT_EQ(pool.GetThreadNum(), 30);

    gate.releaseAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.ended.load() == 31; }, 20s));
    // Idle above the high mark (20) shrinks back towards the initial size.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pool.GetBusyNum() == 0; }, 20s));
    EXPECT_LE(pool.GetIdleNum(), pool.GetHighMark());
    EXPECT_EQ(pool.GetThreadNum(), pool.GetIdleNum());
}

// Fault guarded: threads (or their memory) left behind after the pool goes,
// with idle workers waiting, running jobs and a submitter blocked on the limit.
TEST(ThreadPool, DestroyEndsEveryThread)
{
    const int before = processThreads();
    Gate gate;
    std::atomic<bool> lateResult{true};
    std::thread late;
    {
        CThreadManage manage;
        runJobs(manage.Pool(), gate, 1, 30);
        ASSERT_TRUE(testsupport::waitUntil([&] { return gate.started.load() == 30; }, 30s));
        late = std::thread([&] { lateResult = manage.Run(std::make_shared<GateJob>(gate, 31), nullptr); });
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(processThreads(), before + 31);
        manage.TerminateAll();
        late.join();
        EXPECT_FALSE(lateResult.load());
        EXPECT_EQ(gate.ended.load(), 30);  // running jobs were asked to stop
        EXPECT_EQ(manage.Pool().GetThreadNum(), 0);
        EXPECT_FALSE(manage.Run(std::make_shared<GateJob>(gate, 32), nullptr));
    }
    EXPECT_EQ(processThreads(), before);

    // A pool whose workers only ever waited.
    {
        CThreadPool idle(10);
        EXPECT_EQ(processThreads(), before + 10);
    }
    EXPECT_EQ(processThreads(), before);
}

}  // namespace
