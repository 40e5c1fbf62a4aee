// Folder, chooser and vault listings: three attempts with a session repair
// in between; the folder listing runs detached and can be abandoned.
#include <algorithm>

#include "base/easy_log.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "tq_client/tq_errors.h"
#include "transfers/bgops/bg_workers.h"

namespace bgops {

namespace {

constexpr int kAttempts = 3;

// One running folder listing. Its lock is held while the result is handed
// over, so once AbandonFolderListings has marked it no callback runs.
struct ListingSlot {
    std::mutex lock;
    bool abandoned = false;
};

std::mutex g_registryLock;
std::vector<std::shared_ptr<ListingSlot>> g_running;

void registerSlot(const std::shared_ptr<ListingSlot>& slot)
{
    std::lock_guard g(g_registryLock);
    g_running.push_back(slot);
}

void unregisterSlot(const std::shared_ptr<ListingSlot>& slot)
{
    std::lock_guard g(g_registryLock);
    std::erase(g_running, slot);
}

// An abandoned listing must not log the user in again after logout.
bool passes(const ListingSink& sink, int rc)
{
    if (rc == 0) return true;
    if (sink.wanted()) sessionCheckPasses(rc);
    return false;
}

bool listOnce(const BgRequest& request, const ListingSink& sink, bool logged, int& rc)
{
    auto list = std::make_unique<ZelFileList>();
    if (request.path == "/") {
        ZelDeviceList storages;
        if (getDeviceSpace(storages)) storeSpaceTotals(zel_sumSpace(storages));
        rc = zel_getDeviceFolderN(*list);
        if (!passes(sink, rc)) return false;
        sink.deliver(kMsgRootListDone, std::move(list), 0);
        return true;
    }
    if (logged) TQ_LOG_M(" zel_getFiles start");
    int total = 0;
    rc = zel_getFiles(request.path, pageOffset(request), request.pageSize, request.sortCode, *list, total);
    if (logged) TQ_LOG_M("zel_getFiles end ");
    if (passes(sink, rc)) {
        sink.deliver(kMsgListDone, std::move(list), total);
        return true;
    }
    if (logged) TQ_LOG_M("zel_getFiles end fail");
    return false;
}

}  // namespace

void runFileListing(const BgRequest& request, const ListingSink& sink, bool logged)
{
    int rc = -1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (!sink.wanted()) return;
        if (logged) TQ_LOG_M("getFileList attempt %d", attempt);
        if (listOnce(request, sink, logged, rc)) return;
    }
    sink.deliver(kMsgListFailed, nullptr, rc);
}

void runVaultListing(const BgRequest& request)
{
    int rc = -1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto list = std::make_unique<ZelFileList>();
        int total = 0;
        rc = zel_tqEGetFileListByPage(request.path, pageOffset(request), request.pageSize, request.sortCode, *list,
                                      total);
        if (rc == TQ_VAULT_LOCKED) {
            complete(request, kMsgVaultLocked, nullptr, rc);
            return;
        }
        if (rc == 0) {
            complete(request, kMsgListDone, std::move(list), total);
            return;
        }
        sessionCheckPasses(rc);
    }
    complete(request, kMsgListFailed, nullptr, rc);
}

int BgRunner::folderListing(BgRequest request)
{
    auto slot = std::make_shared<ListingSlot>();
    auto shared = std::make_shared<BgRequest>(std::move(request));
    registerSlot(slot);
    // Detached on purpose: logout abandons a listing that the box keeps
    // waiting and must not wait for it. The thread shares the slot and owns
    // the request, and reaches the rest only through the process-wide facade.
    try {
        std::thread([slot, shared] {
            ListingSink sink;
            sink.wanted = [&] {
                std::lock_guard g(slot->lock);
                return !slot->abandoned;
            };
            sink.deliver = [&](uint32_t msg, std::unique_ptr<ZelFileList> list, int result) {
                std::lock_guard g(slot->lock);
                if (!slot->abandoned) complete(*shared, msg, std::move(list), result);
            };
            guarded([&] { runFileListing(*shared, sink, true); });
            unregisterSlot(slot);
        }).detach();
    } catch (const std::system_error&) {
        unregisterSlot(slot);
        TQ_LOG_E("background thread not started");
        return kBgNoThread;
    }
    return kBgOk;
}

int BgRunner::chooserListing(BgRequest request)
{
    return launch([request = std::move(request)] {
        ListingSink sink;
        sink.wanted = [] { return true; };
        sink.deliver = [&](uint32_t msg, std::unique_ptr<ZelFileList> list, int result) {
            complete(request, msg, std::move(list), result);
        };
        runFileListing(request, sink, false);
    });
}

int BgRunner::vaultListing(BgRequest request)
{
    return launch([request = std::move(request)] { runVaultListing(request); });
}

bool AbandonFolderListings()
{
    std::vector<std::shared_ptr<ListingSlot>> running;
    {
        std::lock_guard g(g_registryLock);
        running = g_running;
    }
    for (const auto& slot : running) {
        std::lock_guard g(slot->lock);
        slot->abandoned = true;
    }
    return !running.empty();
}

int RunningFolderListings()
{
    std::lock_guard g(g_registryLock);
    return static_cast<int>(g_running.size());
}

}  // namespace bgops
