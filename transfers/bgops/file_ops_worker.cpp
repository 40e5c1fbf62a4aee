// Search, delete, vault delete and the recycle bin.
#include "base/easy_log.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "platform/tick.h"
#include "tq_client/tq_errors.h"
#include "transfers/bgops/bg_workers.h"

namespace bgops {

namespace {

// Each search is tried up to three times; a pass ends early on success or on TQ_ERR_NO_MEMORY, and
// the last code is what gets reported.
constexpr int kSearchAttempts = 3;
// Each vault path gets up to three delete calls before the whole vault delete stops at it.
constexpr int kVaultDeleteTries = 3;
constexpr int kRecycleRounds = 5;
// The box offers no recycle-bin commands to this client, so every
// recycle-bin operation reports this.
constexpr int kRecycleUnsupported = -1;

// The operation id is the tick count cut to 32 bits, set again before each facade call that
// follows.
void stampOperation() { zel_setOperationId(static_cast<uint32_t>(platform::GetTickCount64())); }

// Null records are skipped, so the list of paths can be shorter than the request's files; no files
// give an empty list.
std::vector<std::string> pathsOf(const ZelFileList& files)
{
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const ZelFilePtr& f : files) {
        if (f) paths.push_back(f->path);
    }
    return paths;
}

// A path already gone counts as deleted, also when it was the last one.
int deleteOutcome(int rc) { return rc == TQ_PATH_NOT_EXIST ? 0 : rc; }

// A code of 0 completes with 1115 and 0; any other code completes with 1034 and that code.
void completeDelete(const BgRequest& request, int rc)
{
    if (rc == 0)
        complete(request, kMsgDeleteDone, nullptr, 0);
    else
        complete(request, kMsgDeleteFailed, nullptr, rc);
}

// Deletes, exceptions included, end with 1115 or 1034.
void deleteWith(const BgRequest& request, const std::function<int()>& run)
{
    // When `run` throws, rc is set back to -1, so the view still hears 1034 and no exception
    // leaves the worker.
    int rc = -1;
    try {
        rc = deleteOutcome(run());
    } catch (...) {
        TQ_LOG_E("delete ended by exception");
        rc = -1;
    }
    completeDelete(request, rc);
}

}  // namespace

void runSearch(const BgRequest& request)
{
    int rc = -1;
    const ZelSearchSink sink = [](ZelFileList batch) { appendSearchResults(batch); };
    // Every batch goes straight into the shared results, and nothing clears them between attempts.
    // So a failed attempt's entries stay there, and three failing codes end with 1095 and the
    // third code.
    for (int attempt = 1; attempt <= kSearchAttempts; ++attempt) {
        TQ_LOG_M("Search File:%d", attempt);
        stampOperation();
        rc = zel_searchFilesN(request.text, request.path, sink);
        // A search over the result bound would only bring as many again.
        if (rc == 0 || rc == TQ_ERR_NO_MEMORY) break;
    }
    if (rc == 0)
        complete(request, kMsgSearchDone, nullptr, 0);
    else
        complete(request, kMsgSearchFailed, nullptr, rc);
}

void runDelete(const BgRequest& request)
{
    // Capturing by reference holds because deleteWith calls the lambda before it returns, while
    // the request is still alive.
    deleteWith(request, [&] {
        const std::vector<std::string> paths = pathsOf(request.files);
        stampOperation();
        return zel_delFileN(paths, request.deleteProgress);
    });
}

void runVaultDelete(const BgRequest& request)
{
    deleteWith(request, [&] {
        const std::vector<std::string> paths = pathsOf(request.files);
        stampOperation();
        ZelDeleteProgress* progress = request.deleteProgress;
        if (progress) progress->started();
        int rc = 0;
        int done = 0;
        // Example: with five paths and the third failing all tries, pathDone runs for 1 and 2,
        // then finished runs, and 1034 carries the third path's code.
        for (const std::string& path : paths) {
            for (int i = 0; i < kVaultDeleteTries; ++i) {
                rc = deleteOutcome(zel_vaultDelete(path));
                if (rc == 0) break;
            }
            if (rc != 0) break;
            ++done;
            if (progress) progress->pathDone(done, path);
        }
        if (progress) progress->finished();
        return rc;
    });
}

void runRecycleListing(const BgRequest& request)
{
    for (int round = 1; round <= kRecycleRounds; ++round) {
        TQ_LOG_M(" zel_getFiles:%d", round);
        // No listing is ever made: each round only runs the session repair with
        // kRecycleUnsupported.
        zel_reestablishSession(kRecycleUnsupported);
    }
    complete(request, kMsgRecycleList, nullptr, kRecycleUnsupported);
}

int BgRunner::search(BgRequest request)
{
    // An empty keyword is refused before any thread starts, so the callback is never called for
    // it.
    if (request.text.empty()) return kBgBadRequest;
    return launch([request = std::move(request)] { runSearch(request); });
}

int BgRunner::deleteFiles(BgRequest request)
{
    return launch([request = std::move(request)] { runDelete(request); });
}

int BgRunner::vaultDelete(BgRequest request)
{
    return launch([request = std::move(request)] { runVaultDelete(request); });
}

int BgRunner::recycleListing(BgRequest request)
{
    return launch([request = std::move(request)] { runRecycleListing(request); });
}

int BgRunner::recycleDelete(BgRequest request)
{
    // These recycle operations never call the box; each one reports kRecycleUnsupported from its
    // own worker thread.
    return launch([request = std::move(request)] {
        TQ_LOG_M("zel_deleteRecycleFiles res:%d", kRecycleUnsupported);
        complete(request, kMsgRecycleDelete, nullptr, kRecycleUnsupported);
    });
}

int BgRunner::recycleRestore(BgRequest request)
{
    return launch([request = std::move(request)] {
        TQ_LOG_M("zel_restoreRecycleFiles res:%d", kRecycleUnsupported);
        complete(request, kMsgRecycleRestore, nullptr, kRecycleUnsupported);
    });
}

int BgRunner::recycleEmpty(BgRequest request)
{
    return launch([request = std::move(request)] {
        TQ_LOG_M("zel_emptyRecycleFile res:%d", kRecycleUnsupported);
        complete(request, kMsgRecycleEmpty, nullptr, kRecycleUnsupported);
    });
}

}  // namespace bgops
