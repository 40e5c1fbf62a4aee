/*
 * Client calls for the box's file service. Each call builds a client_info record with
 * tqFillClientInfo for the file port, sets its command number and fields, runs one of the
 * transport's process functions, and logs the result by its sign. Multi-page listings are merged
 * by listPages, which enforces an entry bound and a page bound. Copy, decrypt and search run with
 * a tq_task linked into both the router task's list and a separate list of active operations.
 * Pushes from the box reach the task through the first list, and the cancel calls can mark it by
 * seq through the second.
 */
#include "tq_client/file_task/file_ops.h"

#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "base/easy_log.h"
#include "tq_client/file_task/list_prefs.h"
#include "tq_client/file_task/sort_key.h"
#include "tq_client/file_task/sort_page.h"
#include "tq_client/session/session.h"
#include "tq_client/transport/transport.h"

namespace {

// Positive codes are logged as server errors and negative ones as client errors; the code itself
// is returned unchanged.
int logResult(int rc)
{
    if (rc == 0)
        TQ_LOG_M("client server ok");
    else if (rc > 0)
        TQ_LOG_E("server error");
    else
        TQ_LOG_E("client error!");
    return rc;
}

client_info fileRecord(int cmd)
{
    client_info c;
    tqFillClientInfo(c, TqPort::File);
    c.cmd = cmd;
    return c;
}

// A command whose answer carries nothing but the header error.
int simpleCommand(int cmd, const std::string& path, const std::string& desPath = {})
{
    client_info c = fileRecord(cmd);
    c.path = path;
    c.desPath = desPath;
    return logResult(tq_file_prcs_task(&c));
}

void fillSortKeys(file_list& l)
{
    for (file_entry& e : l.entries)
        e.sortKey = filetask::SortKey(e.name);
}

// Adds the page's entries and folder count to `all`; needSort is OR-ed in, so any page asking for
// a sort marks the merged list.
void appendPage(file_list& all, file_list&& page)
{
    all.folderCount += page.folderCount;
    all.needSort |= page.needSort;
    for (file_entry& e : page.entries)
        all.entries.push_back(std::move(e));
    all.count = static_cast<int32_t>(all.entries.size());
}

// Sort keys are filled from each entry's name as soon as a page arrives, so every caller gets
// keyed entries.
int listOnce(int cmd, int pageNum, int64_t offset, int64_t length, const std::string& path, int sortOrder,
             file_list& out)
{
    client_info c = fileRecord(cmd);
    c.path = path;
    c.pageNum = pageNum;
    c.offset = offset;
    c.length = length;
    c.sortType = sortOrder;
    int rc = tq_list_prcs_task(&c);
    if (rc != 0)
        return rc;
    out = std::move(c.fileList);
    fillSortKeys(out);
    return 0;
}

// A listing above its entry bound is refused as it grows, so a box that
// claims endless pages or entries cannot fill the memory.
int entriesWithin(const file_list& l, size_t maxEntries, const std::string& path)
{
    if (l.entries.size() <= maxEntries) return 0;
    TQ_LOG_E("listing of %s holds more than %zu entries", path.c_str(), maxEntries);
    return TQ_ERR_NO_MEMORY;
}

// The four page selections of a listing, by page sign and the mask bit.
int listPages(int cmd, int page, const std::string& path, int length, int sortOrder, bool whole, size_t maxEntries,
              file_list& out)
{
    // Selections: a non-negative page without whole asks for that page with `length`. A
    // non-negative page with whole sends pageNum -1, offset page and length 0. A negative page
    // with whole makes one request with length 0 and is reported as one page. A negative page
    // without whole follows its first request with pages 1 to totalPage-1.
    int rc = 0;
    if (page >= 0 && !whole) {
        rc = listOnce(cmd, page, page, length, path, sortOrder, out);
    } else if (page >= 0) {
        rc = listOnce(cmd, -1, page, 0, path, sortOrder, out);
    } else if (whole) {
        rc = listOnce(cmd, page, page, 0, path, sortOrder, out);
        if (rc == 0)
            out.totalPage = 1;
    } else {
        rc = listOnce(cmd, page, page, length, path, sortOrder, out);
    }
    if (rc == 0) rc = entriesWithin(out, maxEntries, path);
    // Only the negative-page case without whole goes on to fetch further pages; every other case
    // returns after the entry check.
    if (rc != 0 || page >= 0 || whole) return rc;
    TQ_LOG_M("p_client_info.file_list->totalPage=%d", out.totalPage);
    // The page count comes from the box: more than a folder can sensibly
    // hold is refused before the first follow-up.
    if (out.totalPage > kMaxListingPages) {
        TQ_LOG_E("listing of %s claims %d pages, more than %d", path.c_str(), out.totalPage, kMaxListingPages);
        return TQ_ERR_NO_MEMORY;
    }
    // With totalPage 3, pages 1 and 2 are fetched after the first answer. The entry bound is
    // checked after each append, so fetching stops at the first page that passes maxEntries.
    for (int p = 1; p < out.totalPage; ++p) {
        file_list next;
        rc = listOnce(cmd, p, p, length, path, sortOrder, next);
        if (rc != 0)
            return rc;
        appendPage(out, std::move(next));
        if ((rc = entriesWithin(out, maxEntries, path)) != 0) return rc;
    }
    out.count = static_cast<int32_t>(out.entries.size());
    // The merged result is reported as a single page holding every entry.
    out.totalPage = 1;
    return 0;
}

// Tasks of the running operations, for the cancel calls. Kept apart from the
// router task's list so that a cancel made from a progress callback (which
// the listener runs under the router task's lock) cannot deadlock.
// The cancel mark is kept beside the task as well: a progress push copies
// the box's status into the task's state and would wipe a 160 written there.
struct ActiveTask {
    tq_task* task;
    std::atomic<bool> cancelled{false};
};
std::mutex g_activeLock;
std::list<ActiveTask*> g_active;

// Runs `exchange` with a task linked at the front of rt's task list; the task
// is unlinked under the lock before it is freed, so a late push cannot reach
// it or its callback.
template <class Exchange>
int withTask(router_task* rt, uint32_t seq, tq_task_callback callback, void* user, Exchange exchange)
{
    // A null rt falls back to tqRouterTask(); if that is null too, the task is linked only into
    // g_active.
    if (!rt)
        rt = tqRouterTask();
    auto task = std::make_unique<tq_task>();
    task->seq = seq;
    task->callback = callback;
    task->user = user;
    // `active` lives in this frame and is removed from g_active under the lock before returning,
    // so cancelTasks only reaches entries that still exist.
    ActiveTask active{task.get()};
    {
        std::lock_guard lock(g_activeLock);
        g_active.push_front(&active);
    }
    if (rt) {
        std::lock_guard lock(rt->lock);
        rt->taskList.push_front(task.get());
    }
    // The exchange runs with no lock held, and its return value becomes the result of the whole
    // call.
    int rc = exchange(task.get(), active.cancelled);
    if (rt) {
        std::lock_guard lock(rt->lock);
        rt->taskList.remove(task.get());
    }
    std::lock_guard lock(g_activeLock);
    g_active.remove(&active);
    return rc;
}

// Marks every active task with this seq, not only the first. It sets both the atomic flag and the
// task state; a later push may overwrite the state but not the flag.
void cancelTasks(uint32_t seq)
{
    std::lock_guard lock(g_activeLock);
    for (ActiveTask* a : g_active) {
        if (a->task->seq == seq) {
            a->cancelled = true;
            a->task->state = TQ_CANCELLED;
        }
    }
}

bool taskEnded(const tq_task* t, const std::atomic<bool>& cancelled)
{
    int s = t->state.load();
    // A state of 2, a cancelled state, or the cancel flag ends the exchange; the progress
    // callbacks then return 1.
    return s == 2 || s == TQ_CANCELLED || cancelled.load();
}

}  // namespace

int TQ_FileGetStorage(std::vector<disk_entry>& disks, int& diskDir)
{
    // Command 100 copies the disk list and disk directory only on success; on failure the outputs
    // keep their old values.
    client_info c = fileRecord(100);
    int rc = tq_file_prcs_task(&c);
    if (rc == 0) {
        disks = std::move(c.disks);
        diskDir = c.diskDir;
    }
    return logResult(rc);
}

int TQ_FileGetListByPage(int page, const std::string& path, int length, int sortOrder, file_list& out,
                         size_t maxEntries)
{
    // The whole-listing bit of the function mask chooses both how pages are requested and whether
    // the result is sorted here.
    bool whole = (tqFuncMask() & kFuncMaskWholeListing) != 0;
    file_list list;
    int rc = listPages(101, page, path, length, sortOrder, whole, maxEntries, list);
    if (rc != 0)
        return logResult(rc);
    // When the box sets needSort to 1, the requested order becomes sort preferences, which are
    // passed to SaveSortPrefs and applied. A whole listing without needSort is sorted by the
    // current preferences, and otherwise the box's order is kept.
    if (list.needSort == 1) {
        filetask::SortPrefs prefs = filetask::PrefsFromSortOrder(sortOrder, filetask::CurrentSortPrefs());
        filetask::SaveSortPrefs(prefs);
        out = filetask::SortPage(list, prefs, filetask::HideType());
    } else if (whole) {
        out = filetask::SortPage(list, filetask::CurrentSortPrefs(), filetask::HideType());
    } else {
        out = std::move(list);
    }
    return logResult(0);
}

int tqEGetFileListByPage(int page, const std::string& path, int length, int sortOrder, file_list& out)
{
    file_list list;
    // Command 203 never uses the whole-listing mode, is bounded by kMaxListingEntries, and changes
    // `out` only on success.
    int rc = listPages(203, page, path, length, sortOrder, false, kMaxListingEntries, list);
    if (rc == 0)
        out = std::move(list);
    return logResult(rc);
}

int TQ_FileMkdir(const std::string& path)
{
    return simpleCommand(102, path);
}

int tqFRename(const std::string& oldPath, const std::string& newPath)
{
    return simpleCommand(103, oldPath, newPath);
}

int TQ_FileIsExist(const std::string& path)
{
    return simpleCommand(104, path);
}

int TQ_FileDelete(const std::string& path)
{
    return simpleCommand(109, path);
}

int TQ_Encrypt_File_Delete(const std::string& path)
{
    return simpleCommand(206, path);
}

int tqFCopy(router_task* rt, uint32_t seq, const std::string& srcPath, const std::string& desPath,
            tq_task_callback callback, void* user)
{
    int rc = withTask(rt, seq, callback, user, [&](tq_task* task, const std::atomic<bool>& cancelled) {
        client_info c = fileRecord(110);
        c.seq = static_cast<int32_t>(seq);
        c.task = task;
        c.path = srcPath;
        c.desPath = desPath;
        // The stop check reads both the flag and the task state, so a cancel seen either way stops
        // the copy.
        return tq_copy_prcs_task(&c, [task, &cancelled] {
            return cancelled.load() || task->state.load() == TQ_CANCELLED;
        });
    });
    if (rc == 0)
        TQ_LOG_M("copy finish");
    else
        TQ_LOG_E("tqFCopy error");
    return logResult(rc);
}

void tqFCopyTaskCancel(uint32_t seq)
{
    TQ_LOG_M("copy_seq = %u", seq);
    cancelTasks(seq);
}

int tqFDecrypt(router_task* rt, uint32_t seq, const std::string& vaultPath, const std::string& desPath,
               tq_task_callback callback, void* user)
{
    TQ_LOG_M("tqFDecrypt");
    int rc = withTask(rt, seq, callback, user, [&](tq_task* task, const std::atomic<bool>& cancelled) {
        client_info c = fileRecord(205);
        c.seq = static_cast<int32_t>(seq);
        c.task = task;
        c.encrypt_file_path = vaultPath;
        c.desPath = desPath;
        TQ_LOG_M("TQ_FileDecrypt");
        // Each push copies the counters into the task, casting the sizes to int32_t. task->seq
        // takes the box's taskSeq, so a later cancel must name that seq. After a cancel, the state
        // and callback are left alone so the TQ_CANCELLED mark stays.
        return tq_encrypt_prcs_task(&c, [task, &cancelled](client_info* a) {
            task->seq = static_cast<uint32_t>(a->taskSeq);
            task->finished_size = static_cast<int32_t>(a->finished_size);
            task->total_size = static_cast<int32_t>(a->total_size);
            task->total_num = a->total_num;
            task->finished_num = a->finished_num;
            if (!cancelled.load()) {
                task->state = a->status;
                if (task->callback)
                    task->callback(task);
            }
            return taskEnded(task, cancelled) ? 1 : 0;
        });
    });
    if (rc == 0)
        TQ_LOG_M("tqFEncrypt finish");
    else
        TQ_LOG_E("tqFEncrypt error");
    return logResult(rc);
}

void tqFEncryptTaskCancel(uint32_t seq)
{
    TQ_LOG_M("tqFEncryptTaskCancel encrypt_seq = %u", seq);
    cancelTasks(seq);
}

int tqFSearch(router_task* rt, uint32_t seq, const std::string& searchString, const std::string& searchPath,
              int currentOnly, tq_task_callback callback, void* user)
{
    TQ_LOG_M("tqFSearch");
    int rc = withTask(rt, seq, callback, user, [&](tq_task* task, const std::atomic<bool>& cancelled) {
        client_info c = fileRecord(113);
        c.seq = static_cast<int32_t>(seq);
        c.task = task;
        c.searchString = searchString;
        c.searchPath = searchPath;
        c.currentOnly = currentOnly;
        c.hidePref = filetask::HideType();
        TQ_LOG_M("TQ_FileSearch");
        size_t found = 0;
        return tq_search_prcs_task(&c, [task, &cancelled, &found](client_info* a) {
            // The batch is moved out and the record's list is reset, so each push carries only its
            // own entries.
            file_list batch = std::move(a->fileList);
            a->fileList = file_list{};
            // Only a push with status 1, a positive listCount and a non-empty batch reaches the
            // callback; other pushes just update the state.
            bool hasEntries = a->status == 1 && a->listCount > 0 && !batch.entries.empty();
            // Results are held by the receiver: a box that never ends its
            // answers is stopped at the listing bound.
            found += batch.entries.size();
            // `found` counts every received entry, including those from pushes without a callback
            // and those after a cancel. The push that takes the total past kMaxListingEntries ends
            // the search with TQ_ERR_NO_MEMORY.
            if (found > kMaxListingEntries) {
                TQ_LOG_E("search results above %zu entries", kMaxListingEntries);
                return TQ_ERR_NO_MEMORY;
            }
            if (!cancelled.load()) {
                task->state = a->status;
                if (hasEntries) {
                    fillSortKeys(batch);
                    task->results = std::move(batch);
                    task->hasResults = true;
                    if (task->callback)
                        task->callback(task);
                }
            }
            return taskEnded(task, cancelled) ? 1 : 0;
        });
    });
    if (rc == 0)
        TQ_LOG_M("search finish");
    else
        TQ_LOG_E("TQ_FileSearch error");
    return logResult(rc);
}

void tqFSearchTaskCancel(uint32_t seq)
{
    cancelTasks(seq);
}

int tqVaultGetStatus(int& state)
{
    client_info c = fileRecord(207);
    int rc = tq_file_prcs_task(&c);
    // On failure, state is set to -1 rather than left as it was.
    state = rc == 0 ? c.status : -1;
    return logResult(rc);
}

int tqVaultLogin(const std::string& password, std::string& token)
{
    client_info c = fileRecord(210);
    c.password = password;
    int rc = tq_file_prcs_task(&c);
    if (rc == 0) {
        tq_box_state box = tqBoxState();
        // The token is read from the box state's session buffer up to the first NUL or the
        // buffer's end, so an unterminated session is still bounded.
        token.assign(box.session, strnlen(box.session, sizeof box.session));
    }
    return logResult(rc);
}

int tqVaultGetTips(std::string& tips)
{
    client_info c = fileRecord(214);
    int rc = tq_file_prcs_task(&c);
    if (rc == 0)
        tips = std::move(c.tips);
    return logResult(rc);
}

int tqVaultGetPath(std::string& path)
{
    client_info c = fileRecord(215);
    int rc = tq_file_prcs_task(&c);
    if (rc == 0)
        path = std::move(c.path);
    return logResult(rc);
}

namespace {

int getSwitch(int cmd, int& state)
{
    client_info c = fileRecord(cmd);
    int rc = tq_file_prcs_task(&c);
    if (rc == 0)
        state = c.status;
    return logResult(rc);
}

int switchOn(int cmd)
{
    client_info c = fileRecord(cmd);
    // switchOn always sends status 1; no call in this file turns a switch off.
    c.status = 1;
    return logResult(tq_file_prcs_task(&c));
}

}  // namespace

int tqRGetBTEnabled(int& state)
{
    return getSwitch(220, state);
}

int tqRSetBTEnabled()
{
    return switchOn(221);
}

int tqRGetVeyncEnabled(int& state)
{
    return getSwitch(224, state);
}

int tqRSetVerysyncEnabled()
{
    return switchOn(225);
}

int tqFGetDiskBind(int& bindStatus, std::vector<bind_disk>& disks)
{
    client_info c = fileRecord(130);
    int rc = tq_file_prcs_task(&c);
    // The bind status and disk list are taken only on success.
    if (rc == 0) {
        bindStatus = c.bindStatus;
        disks = std::move(c.bindDisks);
    }
    return logResult(rc);
}

int tqFBindDisk(const std::string& diskName)
{
    client_info c = fileRecord(131);
    c.diskName = diskName;
    return logResult(tq_file_prcs_task(&c));
}
