// Folder download: expands the requested records into single files, making
// the local folder tree on the way, and queues them as one batch with the
// download manager.
#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/easy_log.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "tq_client/file_task/local_name.h"
#include "tq_client/tq_errors.h"
#include "transfers/bgops/bg_workers.h"
#include "transfers/managers/updown_manager.h"

namespace bgops {

namespace {

constexpr int kListAttempts = 3;
// Deeper trees are taken for a loop on the box (a linked folder) and not
// followed further.
constexpr int kMaxDepth = 64;
// Bounds on the whole tree, so a hostile box cannot keep the expansion going.
constexpr size_t kMaxFolders = 20000;
constexpr size_t kMaxEntries = 1000000;

// The box entry a download asks for: its folder and its checked name, so
// the local file takes the name the row shows, never the last part of the
// box's "path" (which a box may set to anything).
std::string childOf(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder == "/" ? "/" + name : folder + "/" + name;
}

std::string folderOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

int32_t nextBatch()
{
    // Seeded from the clock so batches of an earlier run are not reused.
    static std::atomic<int32_t> batch{static_cast<int32_t>(std::time(nullptr) & 0x3fffffff)};
    return ++batch;
}

struct Expansion {
    std::vector<transfers::TransferFile> items;
    bool incomplete = false;
    bool overLimit = false;  // a listing went over the tree's bounds: nothing more is listed
    size_t folders = 0;
    size_t entries = 0;
};

// The tree's entry bound applies while the folder is listed: `maxEntries`
// is what is left of it. A listing over that bound is not tried again.
int listWhole(const std::string& remoteFolder, size_t maxEntries, ZelFileList& entries)
{
    int rc = -1;
    for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
        entries.clear();
        int total = 0;
        rc = zel_getFiles(remoteFolder, -1, 0, 0, entries, total, maxEntries);
        if (rc == TQ_ERR_NO_MEMORY) break;
        if (sessionCheckPasses(rc)) return 0;
    }
    return rc;
}

void expandFolder(const ZelFile& folder, const std::string& localParent, int depth, Expansion& out)
{
    if (!filetask::IsLocalName(folder.name) || depth > kMaxDepth) {
        TQ_LOG_E("folder not downloaded: %s", folder.path.c_str());
        out.incomplete = true;
        return;
    }
    if (++out.folders > kMaxFolders || out.entries > kMaxEntries || out.overLimit) {
        TQ_LOG_E("folder not downloaded, the tree holds too many folders or entries: %s", folder.path.c_str());
        out.incomplete = true;
        return;
    }
    const std::string local = localParent + "/" + folder.name;
    std::error_code ec;
    // An existing symbolic link in the download folder is never followed.
    const auto st = std::filesystem::symlink_status(local, ec);
    if (std::filesystem::is_symlink(st)) {
        TQ_LOG_E("folder not downloaded, %s is a symbolic link", local.c_str());
        out.incomplete = true;
        return;
    }
    if (!std::filesystem::is_directory(st)) {
        std::filesystem::create_directory(local, ec);
        if (ec) {
            TQ_LOG_E("create local folder failed %s: %s", local.c_str(), ec.message().c_str());
            out.incomplete = true;
            return;
        }
    }
    ZelFileList entries;
    const int rc = listWhole(folder.path, kMaxEntries - out.entries, entries);
    if (rc == TQ_ERR_NO_MEMORY) {
        TQ_LOG_E("folder not downloaded, the tree holds too many entries: %s", folder.path.c_str());
        out.incomplete = true;
        out.overLimit = true;
        return;
    }
    if (rc != 0) {
        TQ_LOG_E("list folder for download failed %s ret = %d", folder.path.c_str(), rc);
        out.incomplete = true;
        return;
    }
    out.entries += entries.size();
    for (const ZelFilePtr& e : entries) {
        if (!e) continue;
        if (e->kind == kZelKindFolder) {
            ZelFile child = *e;
            child.path = childOf(folder.path, e->name);
            expandFolder(child, local, depth + 1, out);
        } else if (filetask::IsLocalName(e->name)) {
            out.items.push_back({childOf(folder.path, e->name), local, e->size, e->date});
        } else {
            TQ_LOG_E("file not downloaded: %s", e->path.c_str());
            out.incomplete = true;
        }
    }
}

std::set<std::string> activeKeys(transfers::UpDownManager& manager)
{
    std::set<std::string> keys;
    for (const auto& t : manager.snapshot(false)) keys.insert(TaskKey(*t));
    return keys;
}

}  // namespace

void runFolderDownload(const BgRequest& request)
{
    platform::PostMessage(zel_mainWindow(), UM_DOWNLOAD_LOADING, 0, 0);
    Expansion expansion;
    for (const ZelFilePtr& f : request.files) {
        if (!f) continue;
        ZelFile entry = *f;
        entry.path = childOf(request.path.empty() ? folderOf(f->path) : request.path, f->name);
        if (f->kind == kZelKindFolder) {
            expandFolder(entry, request.text, 0, expansion);
        } else if (filetask::IsLocalName(f->name)) {
            expansion.items.push_back({entry.path, request.text, f->size, f->date});
        } else {
            TQ_LOG_E("file not downloaded: %s", f->path.c_str());
            expansion.incomplete = true;
        }
    }

    transfers::UpDownManager& manager = transfers::UpDownManager::Instance();
    const int32_t batch = nextBatch();
    const std::set<std::string> before = activeKeys(manager);
    std::vector<std::string> failedKeys;
    manager.addTasks(expansion.items, batch, failedKeys);
    for (const std::string& key : failedKeys) TQ_LOG_E("download task not stored: %s", key.c_str());
    platform::PostMessage(zel_mainWindow(), UM_DOWNLOAD_LOADED, 0, 0);

    // The manager's add hands back no keys: the new tasks are this batch's
    // tasks that were not there before.
    std::vector<std::string> keys;
    for (const auto& t : manager.snapshot(false)) {
        std::string key = TaskKey(*t);
        if (t->bucked_id == batch && !before.contains(key)) keys.push_back(std::move(key));
    }
    manager.startTasks(keys, false);
    TQ_LOG_M("getDownloadFileThread End");
    complete(request, UM_DOWNLOAD_LOADED, nullptr, expansion.incomplete ? kBgFolderIncomplete : 0);
}

int BgRunner::folderDownload(BgRequest request)
{
    if (request.text.empty()) return kBgBadRequest;
    return launch([request = std::move(request)] { runFolderDownload(request); });
}

}  // namespace bgops
