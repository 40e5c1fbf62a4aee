#include "shell/window_jobs.h"

#include <QCoreApplication>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread_util.h"

namespace {

struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Jobs {
    std::mutex lock;
    std::list<Job> list;

    // Joins the ended jobs; the caller holds the lock.
    void reapLocked()
    {
        for (auto it = list.begin(); it != list.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }

    ~Jobs()
    {
        // Reached only when the program ends normally after the bounded wait
        // found every job ended; anything left is let go rather than waited
        // on.
        std::lock_guard g(lock);
        reapLocked();
        for (Job& j : list) j.thread.detach();
    }
};

Jobs& jobs()
{
    static Jobs j;
    return j;
}

}  // namespace

void RunWindowJob(const char* name, std::function<void()> job)
{
    Jobs& js = jobs();
    std::lock_guard g(js.lock);
    js.reapLocked();
    Job& j = js.list.emplace_back();
    j.thread = std::thread([name = std::string(name), job = std::move(job), done = j.done] {
        platform::SetCurrentThreadName(name.c_str());
        job();
        done->store(true);
    });
}

void PostToWindow(ui::HWND window, std::function<void()> fn)
{
    // Queued on the application object, which outlives every window, so the
    // call is freed by Qt whether or not the window is still there.
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp,
        [window, fn = std::move(fn)] {
            if (ui::FromHandle(window)) fn();
        },
        Qt::QueuedConnection);
}

int RunningWindowJobs()
{
    Jobs& js = jobs();
    std::lock_guard g(js.lock);
    js.reapLocked();
    return static_cast<int>(js.list.size());
}

bool WaitForWindowJobs(std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (RunningWindowJobs() == 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
