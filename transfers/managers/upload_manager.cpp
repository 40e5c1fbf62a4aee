/*
 * Upload side of the shared transfer machinery. Tasks are named by their task_seq, which is also
 * the id that the facade's upload, cancel and progress calls take. The target on the box is the
 * task's destination folder joined with the source's file name. Before a first run the box is
 * asked whether that target exists, unless the source lies in the online-editing cache. A failed
 * attempt has the facade re-establish the session before the next one.
 */
#include "transfers/managers/upload_manager.h"

#include <filesystem>
#include <system_error>

#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_files.h"
#include "facade/zel_session.h"
#include "facade/zel_transfers.h"
#include "platform/tick.h"
#include "platform/window_messages.h"

namespace transfers {

UploadManager::UploadManager()
    : TransferManager({TaskTable::Upload, UM_UPLOAD_CHANGED, UM_UPLOAD_DONE, UM_UPLOAD_LOADING, UM_UPLOAD_LOADED,
                       "stopAllUploadTask", "WakeAllConditionVariable g_uploadCD",
                       "WaitForMultipleObjects uploadThreadHandles", "start upload tasks : %d   %d   %d \n"})
{
}

UploadManager::~UploadManager() { shutdown(); }

UploadManager& UploadManager::Instance()
{
    // The database first, so it outlives the manager's shutdown at exit.
    TransferDb::Current();
    static UploadManager manager;
    return manager;
}

int UploadManager::startTask(int32_t taskSeq)
{
    TaskPtr task = taskBySeq(taskSeq);
    if (!task)
        return kManagerNoTask;
    {
        std::lock_guard g(m_fieldLock);
        // The status is read under the field lock because progress reports from part threads may
        // be writing task fields at the same moment.
        TQ_LOG_M("run start status:%d", task->status);
    }
    // The rule's result is dropped, so a known task that the rule leaves as it is still returns
    // kManagerOk.
    startOne(task, false);
    return kManagerOk;
}

int UploadManager::pauseTask(int32_t taskSeq)
{
    return pauseOne(taskBySeq(taskSeq)) ? kManagerOk : kManagerNoTask;
}

int UploadManager::deleteTask(int32_t taskSeq)
{
    TaskPtr task = taskBySeq(taskSeq);
    if (!task)
        return kManagerNoTask;
    deleteOne(task);
    return kManagerOk;
}

std::string UploadManager::RemotePathOf(const UPLOAD_TASK& task)
{
    const size_t slash = task.src.find_last_of('/');
    const std::string name = slash == std::string::npos ? task.src : task.src.substr(slash + 1);
    // A folder with a trailing slash gets no second one: for source "c/x.txt", both "/a/" and "/a"
    // give "/a/x.txt".
    if (!task.dst.empty() && task.dst.back() == '/')
        return task.dst + name;
    return task.dst + "/" + name;
}

bool UploadManager::InEditCache(const std::string& localPath)
{
    namespace fs = std::filesystem;
    const std::string cache = settings::AppDataSubFolder("cache");
    if (cache.empty())
        return false;
    std::error_code ec;
    // Resolved paths, so "..", links or a look-alike sibling folder cannot pass.
    fs::path root = fs::weakly_canonical(fs::path(cache) / "onlinedit", ec);
    if (ec)
        return false;
    fs::path file = fs::weakly_canonical(fs::path(localPath), ec);
    if (ec)
        return false;
    // Each part of the cache root must equal the file's part at the same place. The file also
    // needs at least one part past the root, so the root folder itself does not count as inside.
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (r->empty())
            continue;  // trailing separator
        if (f == file.end() || *r != *f)
            return false;
    }
    return f != file.end();
}

int UploadManager::transfer(const UPLOAD_TASK& task)
{
    return zel_syncUploadFileN(static_cast<uint32_t>(task.task_seq), task.src, RemotePathOf(task));
}

bool UploadManager::targetExists(const UPLOAD_TASK& task)
{
    if (InEditCache(task.src))
        return false;
    // A task that ran before has left its own partial copy on the box; that
    // copy is resumed, not taken for somebody else's file.
    if (task.start_time != 0)
        return false;
    const std::string remote = RemotePathOf(task);
    int flag = 0;
    // Only a clear answer with flag 1 skips the task; a query that fails lets the upload go ahead.
    bool answered = zel_isFileExist(remote, flag);
    TQ_LOG_M("check device file:%s %d t:%llu", remote.c_str(), answered ? flag : 0,
             static_cast<unsigned long long>(platform::CurrentThreadId()));
    return answered && flag == 1;
}

void UploadManager::afterFailedAttempt(int rc) { zel_reestablishSession(rc); }

void UploadManager::attemptsEnded(int rc, bool byEndCode)
{
    if (byEndCode)
        TQ_LOG_M("upload trans break thread id:%d status:%d", static_cast<int>(platform::CurrentThreadId()), rc);
}

void UploadManager::cancelOne(int32_t taskSeq) { zel_cancelUploadFile(static_cast<uint32_t>(taskSeq)); }

void UploadManager::cancelAll() { zel_cancelAllUploadFile(); }

void UploadManager::installHook(bool on)
{
    if (!on) {
        zel_setUploadProgressHook({});
        return;
    }
    // The facade reports by the uint32_t id given to zel_syncUploadFileN, which is cast back here
    // to the task_seq.
    zel_setUploadProgressHook([this](const ZelProgress& p) {
        reportProgress(static_cast<int32_t>(p.seq), p.total, p.done);
    });
}

}  // namespace transfers
