/*
 * Runs jobs on a pool of worker threads that grows and shrinks between marks set by the starting
 * size. Run takes an idle worker, moves it to the busy list and hands it the job. The worker's
 * thread runs the job without its lock held, then returns itself through MoveToIdleList. Workers
 * asked to exit leave both lists but stay owned by m_threadList until ReapExited or TerminateAll
 * joins them. m_lock guards the pool's lists and counts, and each worker's m_varLock guards its
 * pending job.
 */
#include "transfers/pool/thread_pool.h"

#include <algorithm>

#include "base/easy_log.h"
#include "platform/thread_util.h"
#include "platform/tick.h"

namespace {

void eraseFrom(std::vector<CWorkerThreadLQ*>& list, CWorkerThreadLQ* worker)
{
    list.erase(std::remove(list.begin(), list.end(), worker), list.end());
}

int tid(const CWorkerThreadLQ* worker) { return static_cast<int>(worker->ThreadId()); }

}  // namespace

std::string CJob::GetJobName() const
{
    std::lock_guard g(m_nameLock);
    return m_jobName;
}

void CJob::SetJobName(const std::string& name)
{
    std::lock_guard g(m_nameLock);
    m_jobName = name;
}

CWorkerThreadLQ::CWorkerThreadLQ(CThreadPool* pool) : m_pool(pool) {}

CWorkerThreadLQ::~CWorkerThreadLQ()
{
    RequestExit();
    Join();
}

void CWorkerThreadLQ::Start()
{
    // The thread id is stored before Run, so log lines from Run carry it.
    m_thread = std::thread([this] {
        platform::SetCurrentThreadName("ombrix-pool");
        m_threadId.store(platform::CurrentThreadId());
        Run();
    });
}

void CWorkerThreadLQ::Run()
{
    m_started.store(true);
    TQ_LOG_M("Enter CWorkerThread::Run\n");
    for (;;) {
        std::unique_lock lk(m_varLock);
        // Waits in a loop so a wakeup with no job and no exit request sleeps again.
        while (!m_job && !m_exitFlag) {
            TQ_LOG_M("thread [%d] wait for job \n", tid(this));
            m_jobEvent.wait(lk);
        }
        if (m_exitFlag) {
            TQ_LOG_M("thread [%d] exitFlag [%d]\n", tid(this), 1);
            break;
        }
        if (!m_job) {
            TQ_LOG_M("m_pJob [%p] exitFlag [%d]\n", static_cast<void*>(nullptr), 0);
            continue;
        }
        // The job is taken out so a later SetJob starts fresh, and m_running keeps it reachable
        // for RequestExit to Stop.
        CJobPtr job = std::move(m_job);
        void* data = m_data;
        m_data = nullptr;
        m_running = job;
        TQ_LOG_M("thread [%d] accept the job [%d]\n", tid(this), job->GetJobNo());
        // Unlocked while the job runs, so SetJob and RequestExit from other threads are not held
        // up for the job's length.
        lk.unlock();

        job->Run(data);

        lk.lock();
        job->SetWorkThread(nullptr);
        m_running.reset();
        lk.unlock();
        job.reset();
        // Called with no worker lock held; it takes the pool's m_lock.
        m_pool->MoveToIdleList(this);
    }
    TQ_LOG_M("thread [%d] exit\n", tid(this));
    m_finished.store(true);
}

void CWorkerThreadLQ::SetJob(CJobPtr job, void* data)
{
    std::lock_guard g(m_varLock);
    job->SetWorkThread(this);
    TQ_LOG_M("Job [%d] bind to thread [%d] \n", job->GetJobNo(), tid(this));
    m_job = std::move(job);
    m_data = data;
    TQ_LOG_M("job [%d] add to the pool\n", m_job->GetJobNo());
    m_jobEvent.notify_all();
}

// Drops a job not yet started and stops the running one, so the worker leaves its loop after the
// job returns.
void CWorkerThreadLQ::RequestExit()
{
    CJobPtr running;
    {
        std::lock_guard g(m_varLock);
        m_job.reset();
        m_data = nullptr;
        m_exitFlag = true;
        m_exitRequested.store(true);
        running = m_running;
        TQ_LOG_M("thread [%d] ready to exit\n", tid(this));
        m_jobEvent.notify_all();
    }
    // Stop is called after m_varLock is released, because the worker must take that lock again
    // after the job ends; a Stop that waits for the job would otherwise never return.
    if (running)
        running->Stop();
}

void CWorkerThreadLQ::Join()
{
    // A worker never joins its own thread, which could happen when a job ends its own pool.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Example: initNum 10 gives lowMark 3 and highMark 20; initNum 15 gives 5 and 25.
CThreadPool::CThreadPool(int initNum)
    : m_initNum(std::clamp(initNum, 0, kMaxNum)),
      m_lowMark(m_initNum > 10 ? m_initNum - 10 : 3),
      m_highMark(m_initNum + 10)
{
    std::lock_guard g(m_lock);
    CreateIdleThread(m_initNum);
}

CThreadPool::~CThreadPool() { TerminateAll(); }

void CThreadPool::CreateIdleThread(int num)
{
    for (int i = 0; i < num; ++i) {
        auto worker = std::make_unique<CWorkerThreadLQ>(this);
        CWorkerThreadLQ* w = worker.get();
        m_idleList.push_back(w);
        m_threadList.push_back(std::move(worker));
        ++m_availNum;
        w->Start();
        TQ_LOG_M("CThreadPool::CThreadPool: Create Thread [%d] success\n", i);
    }
}

void CThreadPool::DeleteIdleThread(int num)
{
    TQ_LOG_M("Enter into CThreadPool::DeleteIdleThread\n");
    TQ_LOG_M("Delete Num is %dn", num);
    for (int i = 0; i < num; ++i) {
        if (m_idleList.empty()) {
            TQ_LOG_M("no idle thread, no need to delete thread\n");
            break;
        }
        CWorkerThreadLQ* w = m_idleList.front();
        m_idleList.erase(m_idleList.begin());
        --m_availNum;
        TQ_LOG_M("Get Idle thread %dn", tid(w));
        TQ_LOG_M("The idle thread available num:%d n", m_availNum);
        TQ_LOG_M("The idlelist              num:%d n", static_cast<int>(m_idleList.size()));
        // Ended now rather than left waiting until the pool goes: a removed
        // worker can never get a job again, and must not count against the
        // limit. It is joined later, by ReapExited or TerminateAll.
        w->RequestExit();
    }
}

int CThreadPool::LiveCount() const
{
    int n = 0;
    for (auto& w : m_threadList)
        n += w->ExitRequested() ? 0 : 1;
    return n;
}

void CThreadPool::ReapExited()
{
    for (auto it = m_threadList.begin(); it != m_threadList.end();) {
        CWorkerThreadLQ* w = it->get();
        // Only workers whose Run has returned are joined, so this join does not block.
        if (w->ExitRequested() && w->Finished() && w->NativeId() != std::this_thread::get_id()) {
            w->Join();
            it = m_threadList.erase(it);
        } else {
            ++it;
        }
    }
}

bool CThreadPool::Run(CJobPtr job, void* data)
{
    if (!job)
        return false;
    CWorkerThreadLQ* worker = nullptr;
    {
        std::unique_lock lk(m_lock);
        // The caller blocks until a busy worker comes back or the pool is terminating.
        if (static_cast<int>(m_busyList.size()) >= kMaxNum) {
            TQ_LOG_M("busy threads beyond the max threads number in the pool, must wait for idle threads\n");
            m_busyCond.wait(lk, [&] { return m_terminating || static_cast<int>(m_busyList.size()) < kMaxNum; });
        }
        if (m_terminating)
            return false;
        ReapExited();
        const int idle = static_cast<int>(m_idleList.size());
        if (idle < m_lowMark) {
            // Example: initNum 10 and 2 idle creates 8 workers, fewer if that would exceed kMaxNum
            // live workers.
            const int num = std::min(m_initNum - idle, kMaxNum - LiveCount());
            if (num > 0)
                CreateIdleThread(num);
        }
        while (m_idleList.empty() && !m_terminating) {
            TQ_LOG_M("no idle threads, must wait\n");
            m_idleCond.wait(lk);
        }
        if (m_terminating || m_idleList.empty()) {
            TQ_LOG_M("warning: no idle threads return\n");
            TQ_LOG_M("impossible to going here\n");
            return false;
        }
        worker = m_idleList.front();
        m_idleList.erase(m_idleList.begin());
        TQ_LOG_M("get idle thread %d \n", tid(worker));
        m_busyList.push_back(worker);
        --m_availNum;
    }
    worker->SetJob(std::move(job), data);
    return true;
}

void CThreadPool::MoveToIdleList(CWorkerThreadLQ* worker)
{
    std::lock_guard g(m_lock);
    // Both waits in Run are woken, since a worker is now free and busy is below the limit.
    eraseFrom(m_busyList, worker);
    if (!worker->ExitRequested()) {
        m_idleList.push_back(worker);
        ++m_availNum;
    }
    m_idleCond.notify_all();
    m_busyCond.notify_all();
    const int idle = static_cast<int>(m_idleList.size());
    // Example: initNum 10, highMark 20 and 21 idle ends 11 workers, leaving 10.
    if (idle > m_highMark)
        DeleteIdleThread(idle - m_initNum);
}

void CThreadPool::TerminateAll()
{
    std::vector<CWorkerThreadLQ*> all;
    {
        std::lock_guard g(m_lock);
        // Waiters in Run wake, see m_terminating and return false.
        m_terminating = true;
        m_idleCond.notify_all();
        m_busyCond.notify_all();
        for (auto& w : m_threadList)
            all.push_back(w.get());
    }
    for (auto* w : all)
        w->RequestExit();
    // Joined without m_lock held, because a worker finishing a job takes m_lock in MoveToIdleList
    // and would otherwise never finish.
    for (auto* w : all)
        w->Join();
    std::lock_guard g(m_lock);
    m_idleList.clear();
    m_busyList.clear();
    // Destroying the workers calls RequestExit and Join again, which do nothing more once a thread
    // is joined.
    m_threadList.clear();
    m_availNum = 0;
}

int CThreadPool::GetThreadNum()
{
    std::lock_guard g(m_lock);
    // Workers asked to exit but not yet reaped are not counted.
    return LiveCount();
}

int CThreadPool::GetBusyNum()
{
    std::lock_guard g(m_lock);
    return static_cast<int>(m_busyList.size());
}

int CThreadPool::GetIdleNum()
{
    std::lock_guard g(m_lock);
    return static_cast<int>(m_idleList.size());
}

int CThreadPool::GetAvailNum()
{
    std::lock_guard g(m_lock);
    // Counts idle workers: it rises as workers are created or return, and falls as they are handed
    // a job or ended.
    return m_availNum;
}

CThreadManage::CThreadManage(int num) : m_pool(std::make_unique<CThreadPool>(num)) {}

CThreadManage::~CThreadManage() { TerminateAll(); }

bool CThreadManage::Run(CJobPtr job, void* data) { return m_pool->Run(std::move(job), data); }

void CThreadManage::TerminateAll() { m_pool->TerminateAll(); }
