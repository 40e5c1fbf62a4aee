// BgRunner's thread handling and the process-wide slots the workers share.
#include <cstdint>
#include <exception>
#include <system_error>

#include "base/easy_log.h"
#include "facade/zel_session.h"
#include "transfers/bgops/bg_ops.h"
#include "transfers/bgops/bg_workers.h"

namespace bgops {

namespace {

std::mutex g_searchLock;
ZelFileList g_searchResults;

std::mutex g_spaceLock;
ZelSpaceTotals g_space;

}  // namespace

BgRunner::~BgRunner() { join(); }

void BgRunner::join()
{
    std::vector<Worker> workers;
    {
        std::lock_guard g(m_lock);
        workers.swap(m_workers);
    }
    workers.clear();  // jthread joins
}

int BgRunner::launch(std::function<void()> work)
{
    std::lock_guard g(m_lock);
    // Joined threads that have ended are dropped here so a long-lived view
    // does not collect one per click.
    std::erase_if(m_workers, [](const Worker& w) { return w.ended->load(); });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread t([work = std::move(work), ended] {
            guarded(work);
            ended->store(true);
        });
        m_workers.push_back(Worker{ended, std::move(t)});
    } catch (const std::system_error&) {
        TQ_LOG_E("background thread not started");
        return kBgNoThread;
    }
    return kBgOk;
}

void guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        TQ_LOG_E("background operation ended by exception: %s", e.what());
    } catch (...) {
        TQ_LOG_E("background operation ended by exception");
    }
}

void complete(const BgRequest& request, uint32_t msg, std::unique_ptr<ZelFileList> list, int result)
{
    if (request.done) request.done(msg, std::move(list), request, result);
}

bool sessionCheckPasses(int rc)
{
    if (rc == 0) return true;
    // Whatever the repair gives, this attempt has failed; the next one runs
    // on the repaired session.
    zel_reestablishSession(rc);
    return false;
}

// Pages are counted from 1; the listing calls take the entry offset of the
// page's first entry.
int pageOffset(const BgRequest& request)
{
    const int64_t offset = (static_cast<int64_t>(request.page < 1 ? 1 : request.page) - 1) * request.pageSize;
    return offset > INT32_MAX ? INT32_MAX : static_cast<int>(offset);
}

void appendSearchResults(const ZelFileList& batch)
{
    std::lock_guard g(g_searchLock);
    g_searchResults.insert(g_searchResults.end(), batch.begin(), batch.end());
}

ZelFileList SearchResults()
{
    std::lock_guard g(g_searchLock);
    return g_searchResults;
}

void ClearSearchResults()
{
    std::lock_guard g(g_searchLock);
    g_searchResults.clear();
}

void storeSpaceTotals(const ZelSpaceTotals& totals)
{
    std::lock_guard g(g_spaceLock);
    g_space = totals;
}

ZelSpaceTotals LastSpaceTotals()
{
    std::lock_guard g(g_spaceLock);
    return g_space;
}

}  // namespace bgops
