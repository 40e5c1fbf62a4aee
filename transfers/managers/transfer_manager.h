// The machinery both transfer managers share: the task lists and maps, the
// work queue and its single worker thread, restore after a restart, the
// status rules for start and pause, the status remap of lists, progress and
// speed, the window messages to the main window and the shutdown at logout.
// UpDownManager (downloads) and UploadManager (uploads) add the transfer
// call, the existence check and their cancels.
//
// Locks: the work queue has its own mutex and condition variable; the active
// list, the finished list, the sequence map and the key map each have a
// reader-writer lock, taken one at a time, never nested. Task fields are
// written under a separate leaf lock that is never held while another lock
// is taken, because progress reports of one task arrive from several part
// threads at once. Row writes hold a lock of their own around the copy of
// the fields and the write, taken before the field lock.
//
// While a task runs the worker holds a sleep inhibitor (platform/
// sleep_inhibit.h); its command is the setting "sleep_inhibit_command"
// (default "systemd-inhibit", empty for none).
//
// Records handed out (snapshots, done messages) are copies the caller owns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sleep_inhibit.h"
#include "transfers/db/transfer_db.h"
#include "transfers/upload_task.h"

namespace transfers {

// One file to queue: source, destination folder, size (and for downloads
// the box's time of the file) from the listing.
struct TransferFile {
    std::string src;
    std::string dst;
    int64_t size = 0;
    int64_t time = 0;
};

// Result codes of the managers' own operations.
inline constexpr int kManagerOk = 0;
inline constexpr int kManagerNoTask = -1;  // unknown task, or the rule leaves it as it is
inline constexpr int kManagerNotRunning = -2;

// Transfer results that end the attempts at once (besides 0).
bool EndsAttempts(int rc);
// Results that say the box was out of reach (the link failed or timed out),
// not that it refused the file.
bool LostTheBox(int rc);

class TransferManager {
public:
    virtual ~TransferManager();
    TransferManager(const TransferManager&) = delete;
    TransferManager& operator=(const TransferManager&) = delete;

    // Starts the worker and the restore thread for the account on the box
    // whose transfer database is open (TransferDb::Current()).
    int start(const std::string& account, const std::string& deviceId);
    // Logout: stops every transfer and the worker, forgets every task in
    // memory. The rows keep each task's status, so the next start resumes
    // the ones that ran or waited and leaves paused ones paused.
    void shutdown();
    bool running() const { return m_running.load(); }

    // New tasks in status 3, stored in one transaction and appended to the
    // active list; the keys of tasks whose row was not stored go to
    // `failedKeys` (they still run). The caller starts them.
    bool addTasks(const std::vector<TransferFile>& files, int32_t batch, std::vector<std::string>& failedKeys);
    // Start a list: the status rule per task, one remap, one queue append.
    void startTasks(const std::vector<std::string>& keys, bool force);
    void startAll();
    // Starts again the tasks that failed because the box was out of reach;
    // the box's own refusals stay failed. Returns how many were started.
    int restartLostTheBox();
    // Pause a list: the status rule per task, removal from the queue, one remap.
    void pauseTasks(const std::vector<std::string>& keys);
    // Empties the queue, pauses every active task, cancels transfers.
    void pauseAll();
    // Mode 0: forget every unfinished task; else the finished ones.
    void clear(int mode);
    // Deletes the tasks with these keys as a delete of each would (a running
    // one is paused first), their rows in one transaction.
    void deleteTasks(const std::vector<std::string>& keys);
    // Tasks running or waiting to run (no copies made).
    int movingCount();
    // Tasks in the active list (no copies made).
    size_t activeCount();
    // Copies of the active (or finished) list, in display order.
    TaskList snapshot(bool finished);
    // A progress report (from the facade's hook).
    void reportProgress(int32_t taskSeq, int64_t total, int64_t done);

    // Key of the task with this sequence number, empty when unknown.
    std::string keyOf(int32_t taskSeq);
    // Copy of one task, null when unknown.
    TaskPtr find(const std::string& key);

    // Tick source of progress and run times (tests replace it).
    void setClock(std::function<uint32_t()> clock);

protected:
    struct Traits {
        TaskTable table;
        uint32_t msgChanged;
        uint32_t msgDone;
        uint32_t msgLoading;
        uint32_t msgLoaded;
        const char* pauseAllName;  // "stopAllDownloadTask" / "stopAllUploadTask"
        const char* wakeLog;
        const char* waitLog;
        const char* startListLog;  // timing line of a list start, or null
    };
    explicit TransferManager(Traits traits);

    // The transfer of one task; runs on the worker thread.
    virtual int transfer(const UPLOAD_TASK& task) = 0;
    // Status-3 check before a run: true when the task is to be skipped (7).
    virtual bool targetExists(const UPLOAD_TASK& task) = 0;
    // After a failed attempt that is followed by another one.
    virtual void afterFailedAttempt(int /*rc*/) {}
    // After the attempts ended with rc (logging).
    virtual void attemptsEnded(int /*rc*/, bool /*byEndCode*/) {}
    virtual void cancelOne(int32_t taskSeq) = 0;
    virtual void cancelAll() = 0;
    virtual void installHook(bool on) = 0;

    // Single-task operations for the subclasses' public forms.
    TaskPtr taskByKey(const std::string& key);
    TaskPtr taskBySeq(int32_t taskSeq);
    // Step-4 rule for one task; false when nothing was done.
    bool startOne(const TaskPtr& task, bool force);
    // Step-5 rule; false when nothing was done.
    bool pauseOne(const TaskPtr& task);
    void deleteOne(const TaskPtr& task);
    void postChanged();
    uint32_t now();
    // Runs `fn` on a short-lived thread joined by shutdown.
    void runAside(std::function<void()> fn);
    // A consistent copy of a task's fields.
    UPLOAD_TASK copyOf(const TaskPtr& task);

    std::mutex m_fieldLock;  // leaf lock over every task's fields

private:
    // Held from the copy of a task's fields to the end of its row's write:
    // a copy taken before a change (a pause-all's copy of a task that then
    // finishes) must not land after the row of that change, or the row keeps
    // the older status and a restart brings the task back as paused.
    std::mutex m_rowLock;

private:
    void restore(std::stop_token stop);
    void workerLoop();
    void runTask(const TaskPtr& task);
    // Status rules without row writes or queueing; true when changed.
    bool applyStartRule(const TaskPtr& task, bool force);
    bool applyPauseRule(const TaskPtr& task, bool* wasRunning);
    // A copy of the active list (the records shared, not copied).
    std::vector<TaskPtr> activeTasks();
    void moveToEnd(const std::vector<TaskPtr>& tasks);
    void enqueue(const std::vector<TaskPtr>& tasks);
    void removeFromQueue(const std::vector<TaskPtr>& tasks);
    void forget(const std::vector<TaskPtr>& tasks);
    bool writeRow(const TaskPtr& task);
    // The rows of these tasks in one transaction.
    void writeRows(const std::vector<TaskPtr>& tasks);
    void pauseAll(bool storeRows);
    void joinAside();

    Traits m_traits;

    std::mutex m_queueLock;
    std::condition_variable m_queueCv;
    std::deque<TaskPtr> m_queue;

    std::shared_mutex m_activeLock;  // A
    std::vector<TaskPtr> m_active;
    std::shared_mutex m_finishedLock;  // B
    std::vector<TaskPtr> m_finished;
    std::shared_mutex m_seqLock;  // C
    std::map<int32_t, TaskPtr> m_bySeq;
    std::shared_mutex m_keyLock;  // D
    std::unordered_map<std::string, TaskPtr> m_byKey;

    std::atomic<int32_t> m_nextSeq{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::string m_account;
    std::string m_deviceId;

    std::mutex m_clockLock;
    std::function<uint32_t()> m_clock;

    std::mutex m_asideLock;
    std::vector<std::jthread> m_aside;

    platform::SleepInhibitor m_inhibitor;
    std::jthread m_restoreThread;
    std::jthread m_worker;
};

}  // namespace transfers
