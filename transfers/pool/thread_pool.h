// A small thread pool for long jobs (opening a box file, watching the
// editing cache). Idle workers wait for a job; a job is bound to one idle
// worker at a time. The pool grows when fewer than the low mark are idle,
// shrinks when more than the high mark are idle, and never lets more than
// 30 jobs run at once: a further job waits until one ends.
//
// Ownership: the pool owns its workers and joins every one of them when it
// is destroyed. A job is shared with the pool while it is queued or running;
// the data pointer stays the caller's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CThreadMutex {
public:
    virtual ~CThreadMutex() = default;
    virtual void Lock() { m_mutex.lock(); }
    virtual void Unlock() { m_mutex.unlock(); }
    // For std::unique_lock and the condition variables.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::mutex m_mutex;
};

class CWorkerThreadLQ;

class CJob {
public:
    CJob() = default;
    virtual ~CJob() = default;
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    virtual void Run(void* data) = 0;
    // Asks a running job to end early; jobs that cannot stop ignore it.
    virtual void Stop() {}

    int32_t GetJobNo() const { return m_jobNo; }
    void SetJobNo(int32_t no) { m_jobNo = no; }
    std::string GetJobName() const;
    void SetJobName(const std::string& name);
    // The worker the job is bound to; null while queued or finished.
    CWorkerThreadLQ* GetWorkThread() const { return m_workThread.load(); }
    void SetWorkThread(CWorkerThreadLQ* thread) { m_workThread.store(thread); }

private:
    int32_t m_jobNo = 0;
    mutable std::mutex m_nameLock;
    std::string m_jobName;
    std::atomic<CWorkerThreadLQ*> m_workThread{nullptr};
};

using CJobPtr = std::shared_ptr<CJob>;

class CThread {
public:
    virtual ~CThread() = default;
    virtual void Run() = 0;
};

class CThreadPool;

class CWorkerThreadLQ : public CThread {
public:
    explicit CWorkerThreadLQ(CThreadPool* pool);
    ~CWorkerThreadLQ() override;

    void Start();
    void Run() override;
    // Binds a job (the caller moved this worker to the busy list).
    void SetJob(CJobPtr job, void* data);
    // Exit flag set, running job asked to stop, worker woken; no join.
    void RequestExit();
    void Join();
    bool Finished() const { return m_finished.load(); }
    bool ExitRequested() const { return m_exitRequested.load(); }
    uint64_t ThreadId() const { return m_threadId.load(); }
    std::thread::id NativeId() const { return m_thread.get_id(); }

private:
    CThreadPool* m_pool;
    std::thread m_thread;
    std::atomic<uint64_t> m_threadId{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_exitRequested{false};

    CThreadMutex m_varLock;  // guards the fields below
    std::condition_variable_any m_jobEvent;
    bool m_exitFlag = false;
    CJobPtr m_job;
    CJobPtr m_running;  // the job being run, for RequestExit
    void* m_data = nullptr;
};

class CThreadPool {
public:
    static constexpr int kMaxNum = 30;

    explicit CThreadPool(int initNum);
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Binds the job to an idle worker, waiting while 30 jobs run or no
    // worker is idle. False when the pool is being destroyed.
    bool Run(CJobPtr job, void* data);
    // Ends every worker: running jobs are asked to stop, then all are joined.
    void TerminateAll();

    int GetInitNum() const { return m_initNum; }
    int GetLowMark() const { return m_lowMark; }
    int GetHighMark() const { return m_highMark; }
    // Workers alive (not told to exit), busy and idle, read under the lock.
    int GetThreadNum();
    int GetBusyNum();
    int GetIdleNum();
    int GetAvailNum();

private:
    friend class CWorkerThreadLQ;

    // Worker side: the job ended, back to the idle list; may shrink the pool.
    void MoveToIdleList(CWorkerThreadLQ* worker);
    // Under m_lock.
    void CreateIdleThread(int num);
    void DeleteIdleThread(int num);
    int LiveCount() const;
    void ReapExited();

    const int m_initNum;
    const int m_lowMark;
    const int m_highMark;
    int m_availNum = 0;

    // One lock over the lists and counters, with the two events as
    // condition variables so that no wake-up is lost between check and wait.
    CThreadMutex m_lock;
    std::condition_variable_any m_idleCond;
    std::condition_variable_any m_busyCond;
    bool m_terminating = false;

    std::vector<std::unique_ptr<CWorkerThreadLQ>> m_threadList;
    std::vector<CWorkerThreadLQ*> m_busyList;
    std::vector<CWorkerThreadLQ*> m_idleList;
};

// The owner of one pool; online editing keeps one process-wide instance.
class CThreadManage {
public:
    static constexpr int kPoolSize = 10;

    explicit CThreadManage(int num = kPoolSize);
    ~CThreadManage();

    bool Run(CJobPtr job, void* data);
    void TerminateAll();
    CThreadPool& Pool() { return *m_pool; }

private:
    std::unique_ptr<CThreadPool> m_pool;
};
