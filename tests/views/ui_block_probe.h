// How long the window thread went without processing events for reasons of
// its own: a 5 ms timer on that thread; each gap between two ticks, less the
// interval and less the time the thread sat ready but waiting for a CPU
// (the kernel's run delay), is time it spent working or blocked. On a loaded
// machine the run delay is the machine's share, not the program's.
#pragma once

#include <QTimer>
#include <chrono>
#include <cstdio>

namespace viewstest {

class BlockProbe {
public:
    BlockProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_worst = 0;
        m_started = false;
        m_timer.start(5);
    }
    void stop() { m_timer.stop(); }
    long long worstMs() const { return m_worst / 1000000; }

private:
    // Nanoseconds this thread spent waiting on a run queue.
    static long long runDelayNs()
    {
        long long run = 0;
        long long wait = 0;
        if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            if (std::fscanf(f, "%lld %lld", &run, &wait) != 2) wait = 0;
            std::fclose(f);
        }
        return wait;
    }
    void tick()
    {
        const long long now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const long long wait = runDelayNs();
        if (m_started) {
            const long long blocked = (now - m_last) - 5000000 - (wait - m_lastWait);
            if (blocked > m_worst) m_worst = blocked;
        }
        m_started = true;
        m_last = now;
        m_lastWait = wait;
    }

    QTimer m_timer;
    bool m_started = false;
    long long m_last = 0;
    long long m_lastWait = 0;
    long long m_worst = 0;
};

}  // namespace viewstest
