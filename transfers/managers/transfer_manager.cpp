/*
 * Runs a queue of file transfers for one table. Tasks live in memory as shared records indexed by
 * sequence number and key, and each is mirrored by a row in TransferDb. The public calls move
 * tasks through waiting, running, paused, skipped, failed and finished. start() launches a worker
 * that pops the queue one task at a time, and a restore thread that loads the stored rows and
 * requeues those that were moving. Every field change goes through m_fieldLock; the lists, maps
 * and queue each have their own lock, and rows are written from copies under m_rowLock. Cancels of
 * running transfers run on short aside threads, and shutdown() pauses everything in memory, joins
 * all threads and empties the state.
 */
#include "transfers/managers/transfer_manager.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_set>

#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_result.h"
#include "platform/tick.h"
#include "platform/window_messages.h"
#include "tq_client/tq_errors.h"
#include "transfers/managers/task_progress.h"

namespace transfers {
namespace {

// Number of transfer calls a task gets in a row before it fails; runTask restarts this count in
// fresh rounds (see there).
constexpr int kAttempts = 3;
// Progress gives a task fresh attempts, but only so often: progress is what
// the socket accepted, so a box that cuts every stream after taking some
// buffered bytes would otherwise be retried for ever.
constexpr int kFreshAttemptRounds = 64;
constexpr auto kAttemptPause = std::chrono::milliseconds(500);
// Result a task fails with when one of its attempts throws.
constexpr int32_t kExceptionCode = -999;

int elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

bool isRunningStatus(int32_t status) { return status == kTaskRunning || status == kTaskRestartRunning; }

}  // namespace

// Failures with one of these codes are requeued by restartLostTheBox and by restore; all other
// failures stay failed until started by hand.
bool LostTheBox(int rc)
{
    switch (rc) {
        case MSGRET_IO_FAILED:
        case MSGRET_PEER_CLOSED:
        case MSGRET_TIMED_OUT:
        case TQ_ERR_SEND:
        case TQ_ERR_TIMEOUT:
        case TQ_ERR_CLOSED:
            return true;
        default:
            return false;
    }
}

// Any of these results ends the attempts at once. 0 is success; runTask gives 160 and 10216 their
// own handling further on.
bool EndsAttempts(int rc)
{
    return rc == 0 || rc == 160 || rc == 10216 || rc == 20005 || rc == 20006 || rc == 20007;
}

// The sleep inhibitor's command comes from the sleep_inhibit_command setting, with
// "systemd-inhibit" as its default.
TransferManager::TransferManager(Traits traits)
    : m_traits(traits), m_inhibitor(settings::Get("sleep_inhibit_command", "systemd-inhibit"))
{
}

TransferManager::~TransferManager() { shutdown(); }

void TransferManager::setClock(std::function<uint32_t()> clock)
{
    std::lock_guard g(m_clockLock);
    m_clock = std::move(clock);
}

// A clock set through setClock replaces the platform tick. The value is cut to 32 bits, which the
// unsigned differences in ApplyProgress tolerate.
uint32_t TransferManager::now()
{
    {
        std::lock_guard g(m_clockLock);
        if (m_clock)
            return m_clock();
    }
    return static_cast<uint32_t>(platform::GetTickCount64());
}

int TransferManager::start(const std::string& account, const std::string& deviceId)
{
    // Any previous run is shut down first, so start() also serves as a restart.
    shutdown();
    m_account = account;
    m_deviceId = deviceId;
    // New tasks are numbered after the stored ones; a failing query gives -1, and addTasks then
    // clamps the first number to 1.
    m_nextSeq = TransferDb::Current().maxTaskSeq(m_traits.table);
    m_stopping = false;
    {
        std::lock_guard g(m_queueLock);
        // Set under the queue lock so that the worker's wait predicate sees the change.
        m_running = true;
    }
    installHook(true);
    m_worker = std::jthread([this] { workerLoop(); });
    // Restore runs beside the worker, so tasks added meanwhile may already be known when the rows
    // arrive; restore handles that.
    m_restoreThread = std::jthread([this](std::stop_token stop) { restore(stop); });
    return kManagerOk;
}

void TransferManager::shutdown()
{
    // With neither thread running there is nothing to stop, so a second shutdown, such as the
    // destructor's after an explicit one, does nothing.
    if (!m_worker.joinable() && !m_restoreThread.joinable())
        return;
    // Read by runTask so that no fresh attempt rounds are granted once shutdown begins.
    m_stopping = true;
    {
        std::lock_guard g(m_queueLock);
        m_running = false;
    }
    TQ_LOG_M("%s", m_traits.pauseAllName);
    // The restore must not queue anything once the pause below has run.
    if (m_restoreThread.joinable()) {
        m_restoreThread.request_stop();
        m_restoreThread.join();
    }
    // Paused in memory only, so that the transfers stop and their outcome is
    // no failure; the rows keep what the tasks were, and the next start
    // resumes those that ran or waited and leaves the person's pauses.
    pauseAll(false);
    // Wakes the worker, which leaves after its current task; joinAside then waits for the cancel
    // threads that pauseAll started.
    m_queueCv.notify_all();
    TQ_LOG_M("%s", m_traits.wakeLog);
    TQ_LOG_M("%s", m_traits.waitLog);
    if (m_worker.joinable())
        m_worker.join();
    joinAside();
    installHook(false);
    {
        // Callers holding records keep them; only the manager's own references are dropped.
        std::lock_guard g(m_queueLock);
        m_queue.clear();
    }
    {
        std::unique_lock g(m_activeLock);
        m_active.clear();
    }
    {
        std::unique_lock g(m_finishedLock);
        m_finished.clear();
    }
    {
        std::unique_lock g(m_seqLock);
        m_bySeq.clear();
    }
    {
        std::unique_lock g(m_keyLock);
        m_byKey.clear();
    }
    TQ_LOG_M("DeleteCriticalSection");
    TQ_LOG_M("destoryTransModel");
}

TaskPtr TransferManager::taskByKey(const std::string& key)
{
    std::shared_lock g(m_keyLock);
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? nullptr : it->second;
}

TaskPtr TransferManager::taskBySeq(int32_t taskSeq)
{
    std::shared_lock g(m_seqLock);
    auto it = m_bySeq.find(taskSeq);
    return it == m_bySeq.end() ? nullptr : it->second;
}

// All reads of a task's fields take m_fieldLock, so a copy never mixes values from before and
// after a status change or a progress report.
UPLOAD_TASK TransferManager::copyOf(const TaskPtr& task)
{
    std::lock_guard g(m_fieldLock);
    return *task;
}

std::string TransferManager::keyOf(int32_t taskSeq)
{
    TaskPtr t = taskBySeq(taskSeq);
    return t ? TaskKey(*t) : std::string();
}

TaskPtr TransferManager::find(const std::string& key)
{
    TaskPtr t = taskByKey(key);
    // Callers get a detached copy, and changing it has no effect on the manager.
    return t ? std::make_shared<UPLOAD_TASK>(copyOf(t)) : nullptr;
}

void TransferManager::postChanged()
{
    platform::PostMessage(zel_mainWindow(), m_traits.msgChanged, 0, 0);
}

bool TransferManager::writeRow(const TaskPtr& task)
{
    // Copying and writing under one lock keeps row writes in order: an older copy cannot land
    // after a newer one.
    std::lock_guard rows(m_rowLock);
    UPLOAD_TASK copy = copyOf(task);
    return TransferDb::Current().updateTask(m_traits.table, copy);
}

void TransferManager::writeRows(const std::vector<TaskPtr>& tasks)
{
    if (tasks.empty()) return;
    std::lock_guard rows(m_rowLock);
    std::vector<UPLOAD_TASK> copies;
    copies.reserve(tasks.size());
    for (const TaskPtr& t : tasks) copies.push_back(copyOf(t));
    // The batch writes nothing when it fails, so each row is then tried alone, and one bad row
    // does not hold back the others.
    if (!TransferDb::Current().updateTasks(m_traits.table, copies))
        for (const UPLOAD_TASK& c : copies) TransferDb::Current().updateTask(m_traits.table, c);
}

void TransferManager::runAside(std::function<void()> fn)
{
    std::lock_guard g(m_asideLock);
    // The cancels are short; join the earlier ones before keeping another.
    if (m_aside.size() >= 8)
        m_aside.clear();
    m_aside.emplace_back([fn = std::move(fn)] { fn(); });
}

void TransferManager::joinAside()
{
    // Threads are swapped out and joined outside the lock, so runAside stays usable while the
    // joins wait.
    std::vector<std::jthread> threads;
    {
        std::lock_guard g(m_asideLock);
        threads.swap(m_aside);
    }
    threads.clear();
}

bool TransferManager::addTasks(const std::vector<TransferFile>& files, int32_t batch,
                               std::vector<std::string>& failedKeys)
{
    TaskList added;
    added.reserve(files.size());
    for (const TransferFile& f : files) {
        // Takes the next free number. Example: with m_nextSeq at 7 and 8 already in m_bySeq, this
        // task gets 9.
        int32_t seq = m_nextSeq.load() + 1;
        if (seq < 1)
            seq = 1;
        while (taskBySeq(seq))
            ++seq;
        m_nextSeq = seq;
        auto task = std::make_shared<UPLOAD_TASK>();
        task->task_seq = seq;
        task->src = f.src;
        task->dst = f.dst;
        task->fsize = f.size;
        task->listedTime = f.time;
        task->bucked_id = batch;
        task->status = kTaskWaiting;
        {
            std::unique_lock g(m_seqLock);
            m_bySeq[seq] = task;
        }
        {
            std::unique_lock g(m_keyLock);
            // A key already present now maps to this new record.
            m_byKey[TaskKey(*task)] = task;
        }
        added.push_back(task);
    }
    // Records are indexed and listed as active even when their rows failed to store; only their
    // keys are reported in failedKeys.
    TaskList failed;
    bool stored = TransferDb::Current().addTasks(m_traits.table, added, failed);
    for (const TaskPtr& t : failed)
        failedKeys.push_back(TaskKey(*t));
    {
        std::unique_lock g(m_activeLock);
        m_active.insert(m_active.end(), added.begin(), added.end());
    }
    return stored;
}

bool TransferManager::applyStartRule(const TaskPtr& task, bool force)
{
    std::lock_guard g(m_fieldLock);
    // Finished tasks never restart, and running ones restart only with force. Restart waiting,
    // restart paused and skipped become restart waiting; all others become waiting. Example: a
    // failed task becomes kTaskWaiting, a skipped one kTaskRestartWaiting, which runTask does not
    // check for an existing target again.
    if (task->status == kTaskFinished)
        return false;
    if (isRunningStatus(task->status) && !force)
        return false;
    const int32_t s = task->status;
    task->status =
        (s == kTaskRestartWaiting || s == kTaskSkipped || s == kTaskRestartPaused) ? kTaskRestartWaiting : kTaskWaiting;
    return true;
}

bool TransferManager::applyPauseRule(const TaskPtr& task, bool* wasRunning)
{
    std::lock_guard g(m_fieldLock);
    const int32_t s = task->status;
    if (wasRunning)
        *wasRunning = isRunningStatus(s);
    switch (s) {
    case kTaskRunning:
    case kTaskWaiting:
        task->status = kTaskPaused;
        return true;
    case kTaskPaused:
    case kTaskFinished:
    case kTaskFailed:
    case kTaskSkipped:
    case kTaskRestartPaused:
        return false;
    default:
        task->status = kTaskRestartPaused;
        return true;
    }
}

void TransferManager::moveToEnd(const std::vector<TaskPtr>& tasks)
{
    if (tasks.empty())
        return;
    std::unordered_set<const UPLOAD_TASK*> moving;
    for (const TaskPtr& t : tasks)
        moving.insert(t.get());
    std::unique_lock g(m_activeLock);
    // The stable partition keeps the other tasks in their order. The moved tasks go last in the
    // given order, each only once even if listed twice.
    auto kept = std::stable_partition(m_active.begin(), m_active.end(),
                                      [&](const TaskPtr& t) { return moving.count(t.get()) == 0; });
    m_active.erase(kept, m_active.end());
    std::unordered_set<const UPLOAD_TASK*> appended;
    for (const TaskPtr& t : tasks)
        if (appended.insert(t.get()).second)
            m_active.push_back(t);
}

void TransferManager::enqueue(const std::vector<TaskPtr>& tasks)
{
    if (tasks.empty())
        return;
    {
        std::lock_guard g(m_queueLock);
        // A task queued twice runs once: the second pop finds it no longer waiting, and runTask
        // returns.
        m_queue.insert(m_queue.end(), tasks.begin(), tasks.end());
    }
    m_queueCv.notify_all();
}

void TransferManager::removeFromQueue(const std::vector<TaskPtr>& tasks)
{
    std::unordered_set<const UPLOAD_TASK*> gone;
    for (const TaskPtr& t : tasks)
        gone.insert(t.get());
    std::lock_guard g(m_queueLock);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [&](const TaskPtr& t) { return gone.count(t.get()); }),
                  m_queue.end());
}

// Drops only the manager's references; callers delete the rows. A transfer still running keeps its
// record, and runTask checks taskBySeq before storing its outcome.
void TransferManager::forget(const std::vector<TaskPtr>& tasks)
{
    std::unordered_set<const UPLOAD_TASK*> gone;
    for (const TaskPtr& t : tasks)
        gone.insert(t.get());
    auto drop = [&](std::vector<TaskPtr>& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const TaskPtr& t) { return gone.count(t.get()); }),
                   list.end());
    };
    {
        std::unique_lock g(m_activeLock);
        drop(m_active);
    }
    {
        std::unique_lock g(m_finishedLock);
        drop(m_finished);
    }
    {
        std::unique_lock g(m_seqLock);
        for (const TaskPtr& t : tasks)
            m_bySeq.erase(t->task_seq);
    }
    {
        std::unique_lock g(m_keyLock);
        for (const TaskPtr& t : tasks)
            m_byKey.erase(TaskKey(*t));
    }
}

bool TransferManager::startOne(const TaskPtr& task, bool force)
{
    if (!task || !applyStartRule(task, force))
        return false;
    // Status, list position and row change before the task is queued, so the worker never pops a
    // task whose row still shows the old status.
    moveToEnd({task});
    writeRow(task);
    enqueue({task});
    postChanged();
    return true;
}

void TransferManager::startTasks(const std::vector<std::string>& keys, bool force)
{
    auto t0 = std::chrono::steady_clock::now();
    std::vector<TaskPtr> started;
    for (const std::string& key : keys) {
        TaskPtr t = taskByKey(key);
        if (t && applyStartRule(t, force))
            started.push_back(t);
    }
    moveToEnd(started);
    int collectMs = elapsedMs(t0);
    auto t1 = std::chrono::steady_clock::now();
    // Only the rows of the tasks started: the others keep their own status.
    writeRows(started);
    int remapMs = elapsedMs(t1);
    auto t2 = std::chrono::steady_clock::now();
    enqueue(started);
    int queueMs = elapsedMs(t2);
    if (m_traits.startListLog)
        TQ_LOG_M(m_traits.startListLog, collectMs, remapMs, queueMs);
    if (!started.empty())
        postChanged();
}

int TransferManager::restartLostTheBox()
{
    const std::vector<TaskPtr> active = activeTasks();
    std::vector<std::string> keys;
    {
        std::lock_guard f(m_fieldLock);
        for (const TaskPtr& t : active)
            if (t->status == kTaskFailed && LostTheBox(t->over_time)) keys.push_back(TaskKey(*t));
    }
    if (!keys.empty()) TQ_LOG_M("box reached again: restarting %zu tasks", keys.size());
    startTasks(keys, false);
    return static_cast<int>(keys.size());
}

void TransferManager::startAll()
{
    std::vector<std::string> keys;
    {
        std::shared_lock g(m_activeLock);
        for (const TaskPtr& t : m_active)
            keys.push_back(TaskKey(*t));
    }
    startTasks(keys, false);
}

bool TransferManager::pauseOne(const TaskPtr& task)
{
    if (!task || !applyPauseRule(task, nullptr))
        return false;
    removeFromQueue({task});
    writeRow(task);
    const int32_t seq = task->task_seq;
    // Unlike pauseTasks, this requests a cancel whether or not the task was running.
    runAside([this, seq] { cancelOne(seq); });
    return true;
}

void TransferManager::pauseTasks(const std::vector<std::string>& keys)
{
    std::vector<TaskPtr> paused;
    std::vector<int32_t> running;
    for (const std::string& key : keys) {
        TaskPtr t = taskByKey(key);
        bool wasRunning = false;
        if (t && applyPauseRule(t, &wasRunning)) {
            paused.push_back(t);
            if (wasRunning)
                running.push_back(t->task_seq);
        }
    }
    removeFromQueue(paused);
    writeRows(paused);
    // A paused task must stop sending, not run on to its end.
    if (!running.empty())
        runAside([this, running] {
            for (int32_t seq : running)
                cancelOne(seq);
        });
}

void TransferManager::pauseAll() { pauseAll(true); }

void TransferManager::pauseAll(bool storeRows)
{
    TQ_LOG_M("%s Start", m_traits.pauseAllName);
    {
        // The queue is emptied first, so the worker pops nothing more while statuses change.
        std::lock_guard g(m_queueLock);
        m_queue.clear();
    }
    const std::vector<TaskPtr> active = activeTasks();
    std::vector<TaskPtr> paused;
    for (const TaskPtr& t : active)
        if (applyPauseRule(t, nullptr)) paused.push_back(t);
    // With storeRows false, as in shutdown, the rows keep the status they had before the pause.
    if (storeRows) writeRows(paused);
    runAside([this] { cancelAll(); });
    TQ_LOG_M("%s End", m_traits.pauseAllName);
}

void TransferManager::deleteOne(const TaskPtr& task)
{
    if (!task)
        return;
    // pauseOne returns early for tasks it cannot pause, such as finished or failed ones; that is
    // why the task is removed from the queue again here.
    pauseOne(task);
    removeFromQueue({task});
    forget({task});
    TransferDb::Current().deleteTask(m_traits.table, task->task_seq);
    postChanged();
}

void TransferManager::deleteTasks(const std::vector<std::string>& keys)
{
    std::vector<TaskPtr> gone;
    std::vector<int32_t> seqs;
    for (const std::string& key : keys) {
        TaskPtr t = taskByKey(key);
        if (!t)
            continue;
        pauseOne(t);
        gone.push_back(t);
        seqs.push_back(t->task_seq);
    }
    if (gone.empty())
        return;
    removeFromQueue(gone);
    forget(gone);
    // The batch deletes nothing when it fails, so each row is then deleted alone.
    if (!TransferDb::Current().deleteTasks(m_traits.table, seqs)) {
        for (int32_t seq : seqs)
            TransferDb::Current().deleteTask(m_traits.table, seq);
    }
    postChanged();
}

void TransferManager::clear(int mode)
{
    std::vector<TaskPtr> gone;
    // Mode 0 drops every unfinished task; any other mode drops the finished ones.
    if (mode == 0) {
        {
            std::shared_lock g(m_activeLock);
            gone = m_active;
        }
        // Forgotten tasks must not keep running or come back from the queue.
        removeFromQueue(gone);
        std::vector<int32_t> running;
        for (const TaskPtr& t : gone) {
            std::lock_guard g(m_fieldLock);
            if (isRunningStatus(t->status))
                running.push_back(t->task_seq);
        }
        forget(gone);
        if (!running.empty())
            runAside([this, running] {
                for (int32_t seq : running)
                    cancelOne(seq);
            });
        // Rows are removed by status, covering every unfinished status, including running rows
        // whose transfers are only now being cancelled.
        for (int32_t status : {kTaskWaiting, kTaskRestartWaiting, kTaskRunning, kTaskRestartRunning, kTaskPaused,
                               kTaskRestartPaused, kTaskSkipped, kTaskFailed})
            TransferDb::Current().deleteTasksByStatus(m_traits.table, status);
    } else {
        {
            std::shared_lock g(m_finishedLock);
            gone = m_finished;
        }
        forget(gone);
        TransferDb::Current().deleteTasksByStatus(m_traits.table, kTaskFinished);
    }
    postChanged();
}

std::vector<TaskPtr> TransferManager::activeTasks()
{
    std::shared_lock g(m_activeLock);
    return m_active;
}

int TransferManager::movingCount()
{
    const std::vector<TaskPtr> active = activeTasks();
    int n = 0;
    std::lock_guard f(m_fieldLock);
    for (const TaskPtr& t : active)
        if (isRunningStatus(t->status) || t->status == kTaskWaiting || t->status == kTaskRestartWaiting) ++n;
    return n;
}

size_t TransferManager::activeCount()
{
    std::shared_lock g(m_activeLock);
    return m_active.size();
}

TaskList TransferManager::snapshot(bool finished)
{
    TaskList list;
    if (finished) {
        std::shared_lock g(m_finishedLock);
        list = m_finished;
    } else {
        std::shared_lock g(m_activeLock);
        list = m_active;
    }
    TaskList copies;
    copies.reserve(list.size());
    for (const TaskPtr& t : list)
        copies.push_back(std::make_shared<UPLOAD_TASK>(copyOf(t)));
    return copies;
}

void TransferManager::reportProgress(int32_t taskSeq, int64_t total, int64_t done)
{
    TaskPtr task = taskBySeq(taskSeq);
    if (!task)
        return;
    // The tick is read before m_fieldLock is taken, so the clock is never called under the field
    // lock.
    uint32_t tick = now();
    std::lock_guard g(m_fieldLock);
    ApplyProgress(*task, total, done, tick);
}

void TransferManager::restore(std::stop_token stop)
{
    auto t0 = std::chrono::steady_clock::now();
    platform::PostMessage(zel_mainWindow(), m_traits.msgLoading, 0, 0);
    TaskList rows;
    TransferDb::Current().readAllTasks(m_traits.table, rows);
    // With no rows, loading ends at once and nothing is restarted.
    if (rows.empty()) {
        platform::PostMessage(zel_mainWindow(), m_traits.msgLoaded, 0, 0);
        return;
    }
    std::vector<TaskPtr> active;
    std::vector<TaskPtr> finished;
    std::vector<std::string> restart;
    {
        // Rows of tasks added since the start are already known; their
        // records stay the ones the caller holds.
        std::unique_lock g(m_seqLock);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const TaskPtr& t) { return !m_bySeq.emplace(t->task_seq, t).second; }),
                   rows.end());
    }
    {
        std::unique_lock g(m_keyLock);
        for (const TaskPtr& t : rows)
            m_byKey[TaskKey(*t)] = t;
    }
    // Only rows new to the maps go on from here, so no task is listed twice.
    for (const TaskPtr& t : rows) {
        if (t->status == kTaskFinished) {
            finished.push_back(t);
        } else {
            active.push_back(t);
            // Tasks that ran or waited when the program ended resume by
            // themselves; paused, skipped and failed ones (but see below)
            // stay so until the person starts them.
            // Failures because the box was out of reach are no verdict on
            // the file: the login that led here reached the box again.
            if (t->status == kTaskRunning || t->status == kTaskWaiting || t->status == kTaskRestartRunning ||
                t->status == kTaskRestartWaiting || (t->status == kTaskFailed && LostTheBox(t->over_time)))
                restart.push_back(TaskKey(*t));
        }
    }
    {
        std::unique_lock g(m_finishedLock);
        m_finished.insert(m_finished.end(), finished.begin(), finished.end());
    }
    {
        std::unique_lock g(m_activeLock);
        m_active.insert(m_active.end(), active.begin(), active.end());
    }
    platform::PostMessage(zel_mainWindow(), m_traits.msgLoaded, 0, 0);
    int addMs = elapsedMs(t0);
    auto t1 = std::chrono::steady_clock::now();
    if (m_running.load() && !stop.stop_requested())
        startTasks(restart, true);
    TQ_LOG_M("init upload task, add:%d    start:%d  \n", addMs, elapsedMs(t1));
}

void TransferManager::workerLoop()
{
    while (true) {
        TaskPtr task;
        {
            std::unique_lock lk(m_queueLock);
            // Sleep is allowed while the queue is empty and kept off while a task runs. The queue
            // lock is released around allowSleep, so enqueue is not held up.
            if (m_queue.empty() && m_running) {
                lk.unlock();
                m_inhibitor.allowSleep();
                lk.lock();
            }
            m_queueCv.wait(lk, [this] { return !m_queue.empty() || !m_running; });
            // Shutdown wins over queued tasks; they stay in the queue until shutdown clears it.
            if (!m_running)
                break;
            task = m_queue.front();
            m_queue.pop_front();
        }
        m_inhibitor.keepAwake();
        runTask(task);
    }
    m_inhibitor.allowSleep();
}

void TransferManager::runTask(const TaskPtr& task)
{
    UPLOAD_TASK before = copyOf(task);
    if (before.status != kTaskWaiting && before.status != kTaskRestartWaiting)
        return;  // paused or deleted meanwhile
    // Only plain waiting tasks are checked for an existing target; restart-waiting ones transfer
    // regardless.
    if (before.status == kTaskWaiting && targetExists(before)) {
        {
            std::lock_guard g(m_fieldLock);
            // Checked again under the lock because a pause may have landed since the copy was
            // taken.
            if (task->status != kTaskWaiting) return;
            task->status = kTaskSkipped;
        }
        // Stored, so a restart shows it skipped; told, so the window can say
        // how many of a batch were left out.
        writeRow(task);
        platform::PostMessage(zel_mainWindow(),
                              m_traits.table == TaskTable::Upload ? UM_UPLOAD_SKIPPED : UM_DOWNLOAD_SKIPPED, 0, 0);
        postChanged();
        return;
    }
    {
        std::lock_guard g(m_fieldLock);
        if (task->status != kTaskWaiting && task->status != kTaskRestartWaiting)
            return;
        // Keeps the restart kind: waiting becomes running, and restart waiting becomes restart
        // running.
        task->status = task->status == kTaskWaiting ? kTaskRunning : kTaskRestartRunning;
        task->start_time = now();
    }
    writeRow(task);

    int rc = -1;
    bool byEndCode = false;
    try {
        int freshRounds = 0;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // A pause or delete that landed between attempts (in the gap or
            // during a session repair) reached no running transfer.
            {
                std::lock_guard g(m_fieldLock);
                if (!isRunningStatus(task->status)) {
                    rc = TQ_CANCELLED;
                    byEndCode = true;
                    break;
                }
            }
            // transfer gets a copy, so it reads the fields without holding the lock while progress
            // reports change the record.
            rc = transfer(copyOf(task));
            if (EndsAttempts(rc)) {
                byEndCode = true;
                break;
            }
            {
                std::lock_guard g(m_fieldLock);
                // ApplyProgress clears interrupted on each report. Finding it clear after a
                // failure sets it and restarts the count at attempt -1, which the loop's increment
                // makes 0. So the first failure and each failure after progress grant a fresh
                // round, up to 64 rounds and never during shutdown. Three failures in a row with
                // no progress end the attempts.
                if (!task->interrupted && !m_stopping && freshRounds < kFreshAttemptRounds) {
                    task->interrupted = 1;
                    attempt = -1;
                    ++freshRounds;
                }
            }
            if (attempt + 1 >= kAttempts || !m_running)
                break;
            afterFailedAttempt(rc);
            std::unique_lock lk(m_queueLock);
            // wait_for returns true as soon as shutdown clears m_running and notifies, which ends
            // the retries at once.
            if (m_queueCv.wait_for(lk, kAttemptPause, [this] { return !m_running.load(); }))
                break;
        }
    } catch (...) {
        // An exception from any attempt fails the task with kExceptionCode.
        rc = kExceptionCode;
        byEndCode = false;
    }
    attemptsEnded(rc, byEndCode);
    {
        // Paused or deleted while the attempts ran (a shutdown pauses every
        // task): that outcome stands, not the failure it caused.
        std::lock_guard g(m_fieldLock);
        if (rc != 0 && !isRunningStatus(task->status))
            rc = TQ_CANCELLED;
    }

    if (rc == 0) {
        {
            std::lock_guard g(m_fieldLock);
            task->status = kTaskFinished;
            task->process = task->fsize;
            // start_time holds the tick of the latest progress report, or the start tick if there
            // was none.
            task->total_time += static_cast<int32_t>(now() - task->start_time);
            // On success over_time holds the finishing time in seconds; on failure it holds the
            // result code.
            task->over_time = static_cast<int32_t>(std::time(nullptr));
        }
        // A task deleted or cleared while it ran stays forgotten.
        if (!taskBySeq(task->task_seq))
            return;
        bool wasActive = false;
        {
            std::unique_lock g(m_activeLock);
            auto it = std::find(m_active.begin(), m_active.end(), task);
            if (it != m_active.end()) {
                m_active.erase(it);
                wasActive = true;
            }
        }
        // Only a task still in m_active moves to m_finished, so it is never listed in both.
        if (wasActive) {
            std::unique_lock g(m_finishedLock);
            m_finished.push_back(task);
        }
        writeRow(task);
        // The receiver owns the copy; it is freed here only when nobody took it.
        auto* record = new UPLOAD_TASK(copyOf(task));
        if (!platform::PostMessage(zel_mainWindow(), m_traits.msgDone, reinterpret_cast<platform::WPARAM>(record), 0))
            delete record;
        return;
    }
    // For 160 the task keeps its running status, and neither its row nor the window is updated.
    if (rc == 160) {
        std::lock_guard g(m_fieldLock);
        task->over_time = 160;
        return;
    }
    {
        std::lock_guard g(m_fieldLock);
        task->over_time = rc;
        task->status = kTaskFailed;
    }
    // The row keeps the failure and its code; left as running, the shutdown
    // would store it as paused and the reason would be lost.
    if (taskBySeq(task->task_seq))
        writeRow(task);
    postChanged();
    // Pauses every task and stores their rows.
    if (rc == 10216)
        pauseAll();
}

}  // namespace transfers
