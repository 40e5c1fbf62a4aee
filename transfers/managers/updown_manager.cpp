/*
 * Download side of the shared transfer machinery. The constructor gives the base its table, window
 * messages and log texts. The overrides turn a task's sequence number into the facade handle used
 * for the download, its cancel and its progress hook; reports come back through the hook, are
 * mapped from handle to sequence number and go to reportProgress. Before a new task runs, its
 * local folder is created, and a regular file of the same name there makes the task a skip.
 */
#include "transfers/managers/updown_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "facade/zel_transfers.h"
#include "platform/window_messages.h"

namespace transfers {

UpDownManager::UpDownManager()
    : TransferManager({TaskTable::Download, UM_DOWNLOAD_CHANGED, UM_DOWNLOAD_DONE, UM_DOWNLOAD_LOADING,
                       UM_DOWNLOAD_LOADED, "stopAllDownloadTask", "WakeAllConditionVariable",
                       "WaitForMultipleObjects downloadThreadHandles", nullptr})
{
}

UpDownManager::~UpDownManager() { shutdown(); }

UpDownManager& UpDownManager::Instance()
{
    // The database first, so it outlives the manager's shutdown at exit.
    TransferDb::Current();
    static UpDownManager manager;
    return manager;
}

const void* UpDownManager::HandleOf(int32_t taskSeq)
{
    // The handle carries the sequence number widened through uint32_t, not an address. For
    // example, seq 5 gives handle 0x5, and -1 gives 0xFFFFFFFF, which SeqOf casts back to -1.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(static_cast<uint32_t>(taskSeq)));
}

int32_t UpDownManager::SeqOf(const void* handle)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

int UpDownManager::startTask(const std::string& key, bool force)
{
    return startOne(taskByKey(key), force) ? kManagerOk : kManagerNoTask;
}

int UpDownManager::pauseTask(const std::string& key)
{
    return pauseOne(taskByKey(key)) ? kManagerOk : kManagerNoTask;
}

int UpDownManager::deleteTask(const std::string& key)
{
    TaskPtr task = taskByKey(key);
    if (!task)
        return kManagerNoTask;
    deleteOne(task);
    return kManagerOk;
}

int UpDownManager::transfer(const UPLOAD_TASK& task)
{
    // The listing's size and time hold only for the task as queued; a task
    // restored from its row starts from a size query.
    if (task.listedTime != 0)
        return zel_syncDownloadFileN(task.src, task.dst, HandleOf(task.task_seq), task.fsize, task.listedTime);
    return zel_syncDownloadFileN(task.src, task.dst, HandleOf(task.task_seq));
}

bool UpDownManager::targetExists(const UPLOAD_TASK& task)
{
    std::error_code ec;
    // Errors are ignored here: a folder that cannot be made only leaves the stat below failing, so
    // the task is not skipped.
    std::filesystem::create_directories(task.dst, ec);
    const size_t slash = task.src.find_last_of('/');
    const std::string name = slash == std::string::npos ? task.src : task.src.substr(slash + 1);
    // A source ending in '/' has no file name, so such a task is never skipped.
    if (name.empty())
        return false;
    struct stat st {};
    return ::stat((task.dst + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void UpDownManager::cancelOne(int32_t taskSeq) { zel_cancelDownloadFile(HandleOf(taskSeq)); }

void UpDownManager::cancelAll() { zel_cancelAllDownload(); }

void UpDownManager::installHook(bool on)
{
    if (!on) {
        zel_setDownloadProgressHook({});
        return;
    }
    zel_setDownloadProgressHook([this](const ZelProgress& p) { reportProgress(SeqOf(p.handle), p.total, p.done); });
}

}  // namespace transfers
