/*
 * Runs file operations on the current box: paged listings, storage roots and space, create,
 * rename, move, existence, deletion of path lists, search and copy. Library listings become shared
 * ZelFile records through zel_filesOf, which fills in missing paths from the parent. Search and
 * copy use the shared operation id as their sequence number. Their tasks report through hooks:
 * search batches go to a caller's sink, and copy progress is posted to the copy window. Deletion
 * honours a stop flag between paths.
 */
#include "facade/zel_files.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/easy_log.h"
#include "facade/zel_result.h"
#include "platform/tick.h"
#include "tq_client/file_task/file_ops.h"
#include "tq_client/file_types.h"
#include "tq_client/tq_errors.h"

namespace {

// Keyword and folder are cut to 127 bytes on a character boundary before the search.
constexpr size_t kSearchTextMax = 127;
constexpr int kDeleteTries = 3;

// Set by the views. It is passed to tqFSearch and tqFCopy as the task's sequence number, and used
// again by zel_cancelTask to name the copy to cancel.
std::atomic<uint32_t> g_operationId{0};
std::atomic<bool> g_deleteStop{false};
std::atomic<platform::HWND> g_copyWindow{nullptr};

// State 0 posts progress (bytes done, total); state 2 posts completion with the task's sequence
// number; every other state posts nothing.
void copyHook(tq_task* task)
{
    const int s = task->state.load();
    if (s == 0) {
        platform::PostMessage(g_copyWindow.load(), kZelMsgCopyProgress, static_cast<platform::WPARAM>(task->curProgress),
                              static_cast<platform::LPARAM>(task->totalSize));
    } else if (s == 2) {
        platform::PostMessage(g_copyWindow.load(), kZelMsgCopyDone, task->seq, 0);
    }
}

// Lives on zel_searchFilesN's stack and reaches searchHook through the task's user pointer.
struct SearchContext {
    std::string folder;
    const ZelSearchSink* sink = nullptr;
};

// Does nothing without a context or with no new results; otherwise hands the batch to the sink as
// records under the searched folder.
void searchHook(tq_task* task)
{
    auto* ctx = static_cast<SearchContext*>(task->user);
    if (!ctx || !task->hasResults) {
        return;
    }
    // The task's list is moved out, reset and flagged empty so the same batch is never delivered
    // twice and the next batch starts clean.
    file_list batch = std::move(task->results);
    task->results = file_list{};
    task->hasResults = false;
    if (*ctx->sink) {
        (*ctx->sink)(zel_filesOf(ctx->folder, batch));
    }
}

}  // namespace

void zel_setOperationId(uint32_t id) { g_operationId = id; }
uint32_t zel_operationId() { return g_operationId.load(); }

ZelFileList zel_filesOf(const std::string& parent, const file_list& list)
{
    ZelFileList out;
    out.reserve(list.entries.size());
    // One tick reading, truncated to 32 bits, stamps every record of the listing.
    const uint32_t now = static_cast<uint32_t>(platform::GetTickCount64());
    for (const file_entry& e : list.entries) {
        auto f = std::make_shared<ZelFile>();
        f->name = e.name;
        // A library path wins; otherwise parent and name are joined, so parent "/" and name "a"
        // give "/a", and parent "/disk1" gives "/disk1/a".
        f->path = !e.path.empty() ? e.path : (parent == "/" ? "/" + e.name : parent + "/" + e.name);
        f->createdAt = now;
        f->kind = e.isFolder ? kZelKindFolder : kZelKindUnclassified;
        f->date = e.time;
        // Folders always get size 0, whatever the library reports.
        f->size = e.isFolder ? 0 : e.size;
        out.push_back(std::move(f));
    }
    return out;
}

int zel_getFiles(const std::string& path, int offset, int count, int sortCode, ZelFileList& out, int& total,
                 size_t maxEntries)
{
    file_list list;
    // Pages are appended to `out`, and `total` changes only on success; an expired session turns
    // into the logout message and TQ_CANCELLED.
    const int rc = TQ_FileGetListByPage(offset, path, count, sortCode, list, maxEntries);
    if (rc == 0) {
        ZelFileList page = zel_filesOf(path, list);
        out.insert(out.end(), page.begin(), page.end());
        total = list.totalCount;
    }
    return zel::checkedRelogin("zel_getFiles", rc);
}

int zel_getDeviceFolderN(ZelFileList& out)
{
    std::vector<disk_entry> disks;
    int dir = 0;
    const int rc = TQ_FileGetStorage(disks, dir);
    // A failure is logged but whatever `disks` holds is still turned into records before the code
    // is returned.
    if (rc != 0) {
        TQ_LOG_E("TQ_FileGetStorage error");
    }
    const uint32_t now = static_cast<uint32_t>(platform::GetTickCount64());
    for (const disk_entry& d : disks) {
        auto f = std::make_shared<ZelFile>();
        f->name = d.displayName;
        // The box's own path: the name is for showing and has no leading
        // slash, so paths built from it lost their first character.
        f->path = !d.path.empty() ? d.path : "/" + d.displayName;
        f->createdAt = now;
        f->kind = kZelKindStorage;
        f->size = d.size;
        f->available = d.avSize;
        out.push_back(std::move(f));
    }
    return zel::checkedRelogin("zel_getDeviceFolderN", rc);
}

bool zel_getDeviceFolder(ZelFileList& out) { return zel_getDeviceFolderN(out) == 0; }

bool getDeviceSpace(ZelDeviceList& out)
{
    std::vector<disk_entry> disks;
    int dir = 0;
    const int rc = TQ_FileGetStorage(disks, dir);
    if (rc != 0) {
        TQ_LOG_E("TQ_FileGetStorage error");
        zel::checked("getDeviceSpace", rc);
        return false;
    }
    for (const disk_entry& d : disks) {
        auto s = std::make_shared<ZelDevice>();
        s->name = d.displayName;
        s->totalSpace = d.size;
        s->availableSpace = d.avSize;
        // Used space is derived: a storage of 1000 KiB with 400 available reports 600 used.
        s->usedSpace = d.size - d.avSize;
        out.push_back(std::move(s));
    }
    return true;
}

ZelSpaceTotals zel_sumSpace(const ZelDeviceList& storages)
{
    // Example: storages of 1000/400 and 500/100 KiB give total 1500, available 500 and used 1000.
    ZelSpaceTotals t;
    for (const ZelDevicePtr& s : storages) {
        t.total += s->totalSpace;
        t.available += s->availableSpace;
    }
    t.used = t.total - t.available;
    return t;
}

bool zel_createDir(const std::string& path) { return zel::checked("zel_createDir", TQ_FileMkdir(path)) == 0; }

bool zel_renameFile(const std::string& oldPath, const std::string& newPath)
{
    return zel::checked("zel_renameFile", tqFRename(oldPath, newPath)) == 0;
}

int zel_moveFile(const std::string& oldPath, const std::string& newPath)
{
    // The same rename command as zel_renameFile, returning the code instead of a flag.
    return zel::checked("zel_moveFile", tqFRename(oldPath, newPath));
}

bool zel_isFileExist(const std::string& path, int& flag)
{
    // On success sets flag 1; on failure logs, leaves flag unchanged and returns false, since
    // checked returns the nonzero code.
    const int rc = TQ_FileIsExist(path);
    if (rc != 0) {
        TQ_LOG_E("TQ_FileIsExist error");
        return zel::checked("zel_isFileExist", rc) == 0;
    }
    flag = 1;
    return true;
}

int zel_delFileN(const std::vector<std::string>& paths, ZelDeleteProgress* progress)
{
    if (progress) {
        progress->started();
    }
    // Reset at each start, so a stop requested before the call has no effect; the flag is read
    // only between paths, and the current path finishes its tries.
    g_deleteStop = false;
    int rc = 0;
    int done = 0;
    for (const std::string& path : paths) {
        if (g_deleteStop.load()) {
            break;
        }
        // Up to three tries with no pause; a path that is already gone counts as deleted.
        for (int i = 0; i < kDeleteTries; ++i) {
            rc = TQ_FileDelete(path);
            if (rc == 0 || rc == TQ_PATH_NOT_EXIST) {
                break;
            }
            TQ_LOG_E("TQ_FileDelete error");
        }
        // The first path whose tries all fail ends the loop, and later paths are not attempted;
        // `done` counts only completed paths.
        if (rc != 0 && rc != TQ_PATH_NOT_EXIST) {
            break;
        }
        ++done;
        if (progress) {
            progress->pathDone(done, path);
        }
    }
    // finished() runs after a stop or failure too, so the progress window always closes.
    if (progress) {
        progress->finished();
    }
    // An empty list returns 0; otherwise the last command's code is returned, so a final path that
    // was already gone yields TQ_PATH_NOT_EXIST.
    return zel::checked("zel_delFileN", rc);
}

void zel_stopDelete() { g_deleteStop = true; }

int zel_searchFilesN(const std::string& keyword, const std::string& folder, const ZelSearchSink& sink)
{
    SearchContext ctx{zel::cutText(folder, kSearchTextMax), &sink};
    // ctx.folder holds the cut folder, so the search and the records built in searchHook use the
    // same parent path.
    const int rc = tqFSearch(nullptr, g_operationId.load(), zel::cutText(keyword, kSearchTextMax), ctx.folder, 0, searchHook, &ctx);
    return zel::checked("zel_searchFilesN", rc);
}

void zel_setCopyWindow(platform::HWND hwnd) { g_copyWindow = hwnd; }

int zel_copyFile(const std::string& srcPath, const std::string& desPath)
{
    TQ_LOG_M("zel_copyFile pas:%s", desPath.c_str());
    const int rc = tqFCopy(nullptr, g_operationId.load(), srcPath, desPath, copyHook);
    TQ_LOG_M("zel_copyFile res:%d", rc);
    return zel::checked("zel_copyFile", rc);
}

int zel_cancelTask()
{
    // The cancel call's result is not read; 0 is logged and returned.
    tqFCopyTaskCancel(g_operationId.load());
    TQ_LOG_M("zel_cancelTask copy res:%d", 0);
    return 0;
}

int zel_deleteRecycleFiles(const RecycleFileList& entries) { return zel::checked("zel_deleteRecycleFiles", -1); }
int zel_restoreRecycleFiles(const RecycleFileList& entries) { return zel::checked("zel_restoreRecycleFiles", -1); }
int zel_emptyRecycleFile() { return zel::checked("zel_emptyRecycleFile", -1); }
