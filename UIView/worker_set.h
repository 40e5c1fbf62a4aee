// Short-lived workers of a view or a flow: each runs on its own thread, the
// set joins the ended ones when a new one starts and all of them when it
// goes. Safe from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerSet {
public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    ~WorkerSet() { JoinAll(); }

    void Run(std::function<void()> work)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard g(m_lock);
        // Joining an ended thread returns at once.
        std::erase_if(m_workers, [](const Worker& w) { return w.ended->load(); });
        m_workers.push_back({ended, std::jthread([ended, work = std::move(work)] {
                                 work();
                                 *ended = true;
                             })});
    }

    void JoinAll()
    {
        std::vector<Worker> all;
        {
            std::lock_guard g(m_lock);
            all.swap(m_workers);
        }
        all.clear();
    }

    size_t Count()
    {
        std::lock_guard g(m_lock);
        return m_workers.size();
    }

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::mutex m_lock;
    std::vector<Worker> m_workers;
};
