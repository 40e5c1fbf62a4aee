// How long the window thread went without processing events: a 5 ms timer on
// that thread; each gap between two ticks, less the interval, is split with
// the kernel's figures for the thread (/proc/thread-self/schedstat) into
// time it ran, time it sat ready waiting for a CPU (the loaded machine's
// share, not the program's) and the rest: time it slept or waited, on the
// box, a lock or the disk. A window that never waits on the box keeps that
// rest small however late the box answers.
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
    // Measures from now: a wait before the first tick counts too.
    void start()
    {
        m_worstWait = m_worstStall = 0;
        m_started = false;
        tick();
        m_timer.start(5);
    }
    void stop() { m_timer.stop(); }
    // Longest gap spent waiting (neither running nor ready to run).
    long long worstWaitMs() const { return m_worstWait / 1000000; }
    // Longest gap less the time spent ready for a CPU: waiting plus work.
    long long worstStallMs() const { return m_worstStall / 1000000; }

private:
    struct Sched {
        long long run = 0;
        long long ready = 0;
    };
    static Sched sched()
    {
        Sched s;
        if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            if (std::fscanf(f, "%lld %lld", &s.run, &s.ready) != 2) s = {};
            std::fclose(f);
        }
        return s;
    }
    void tick()
    {
        const long long now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const Sched s = sched();
        if (m_started) {
            const long long stall = (now - m_last) - 5000000 - (s.ready - m_lastSched.ready);
            const long long wait = stall - (s.run - m_lastSched.run);
            if (stall > m_worstStall) m_worstStall = stall;
            if (wait > m_worstWait) m_worstWait = wait;
        }
        m_started = true;
        m_last = now;
        m_lastSched = s;
    }

    QTimer m_timer;
    bool m_started = false;
    long long m_last = 0;
    Sched m_lastSched;
    long long m_worstWait = 0;
    long long m_worstStall = 0;
};

}  // namespace viewstest
