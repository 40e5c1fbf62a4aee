/*
 * Routes the library's single-file transfers to process-wide progress hooks. Each transfer call
 * builds a CallContext on its own frame and passes it, with report, as the task's user pointer.
 * report turns the task's counters into a ZelProgress with speeds and calls the hook of the call's
 * slot. That hook is copied under the hooks lock and then run without it, and the setters replace
 * a slot under the same lock. Cancels go to the library by handle or by sequence, or mark every
 * task in the router's download list; each result passes through zel::checked or
 * zel::checkedRelogin.
 */
#include "facade/zel_transfers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/easy_log.h"
#include "facade/zel_result.h"
#include "tq_client/file_task/stream_transfer.h"
#include "tq_client/session/router_task.h"
#include "tq_client/tq_errors.h"

namespace {

// Longer paths are refused rather than cut, because a cut path would name another file; the limit
// leaves one byte of each buffer for the terminator.
constexpr size_t kTransferPathMax = 1299;  // the paths' 1,300-byte buffers
// 2^30 bytes; an upload logs when its done count is an exact multiple of this.
constexpr int64_t kGiB = 1073741824;

// Vault's hook takes a different record and is reached only through zel::reportVault, not through
// report.
enum class Slot { Download, Job, Upload, Vault };

struct Hooks {
    std::mutex lock;
    ZelProgressHook download;
    ZelProgressHook job;
    ZelProgressHook upload;
    ZelVaultHook vault;
};

// Built at first use, so every setter and reader sees the same hooks whatever the start-up order
// of other statics.
Hooks& hooks()
{
    static Hooks h;
    return h;
}

// Written by download before the transfer begins and read without the hooks lock by
// zel_currentDownloadHandle.
std::atomic<const void*> g_currentDownload{nullptr};

// Returns a copy so report can run the hook after the lock is released; a setter running meanwhile
// does not affect a copy already taken.
ZelProgressHook hookOf(Slot slot)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    return slot == Slot::Download ? hooks().download : slot == Slot::Job ? hooks().job : hooks().upload;
}

// One transfer call: which slot it reports to and its speed figures.
struct CallContext {
    using Clock = std::chrono::steady_clock;
    Slot slot = Slot::Download;
    Clock::time_point started = Clock::now();
    std::mutex lock;  // part threads report at once
    Clock::time_point sampleAt = started;
    int64_t sampleDone = 0;
    // The figure from the last full sample, repeated in reports that come less than a second after
    // it.
    int64_t speed = 0;
};

// Example: a report 1,500 ms after the last sample, with done grown by 3,000,000, gives 3,000,000
// * 1000 / 1500 = 2,000,000 bytes per second. Reports in the first second carry speed 0. A task
// without a context reports nothing.
void report(tq_stream_task* task)
{
    auto* ctx = static_cast<CallContext*>(task->user);
    if (!ctx) {
        return;
    }
    ZelProgress p;
    p.seq = task->seq;
    p.handle = task->handle;
    p.status = task->state.load();
    p.total = task->total.load();
    p.done = task->done.load();
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        const auto now = CallContext::Clock::now();
        const auto sinceSample = std::chrono::duration_cast<std::chrono::milliseconds>(now - ctx->sampleAt).count();
        if (sinceSample >= 1000) {
            ctx->speed = (p.done - ctx->sampleDone) * 1000 / sinceSample;
            ctx->sampleAt = now;
            ctx->sampleDone = p.done;
        }
        const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - ctx->started).count();
        p.speed = ctx->speed;
        p.averageSpeed = sinceStart > 0 ? p.done * 1000 / sinceStart : 0;
    }
    // Logs once on completion and at each exact GiB boundary, not on every report.
    if (ctx->slot == Slot::Upload && (p.done == p.total || (p.done > 0 && p.done % kGiB == 0))) {
        TQ_LOG_M("upload seq:%u done:%lld total:%lld", p.seq, static_cast<long long>(p.done),
                 static_cast<long long>(p.total));
    }
    if (ZelProgressHook hook = hookOf(ctx->slot)) {
        hook(p);
    }
}

// ctx is the progress user pointer for the length of this call only.
int download(const char* name, Slot slot, const std::string& remotePath, const std::string& localFolder,
             const void* taskHandle, const ListedFile& listed = {})
{
    if (remotePath.size() > kTransferPathMax || localFolder.size() > kTransferPathMax) {
        // A cut path would name another file.
        return zel::checked(name, TQ_ERR_ARGUMENT);
    }
    // Set before the transfer starts so a canceller can fetch the running handle.
    g_currentDownload = taskHandle;
    CallContext ctx;
    ctx.slot = slot;
    const int rc = tqFDownload(nullptr, remotePath, taskHandle, localFolder, report, &ctx, listed);
    return zel::checkedRelogin(name, rc);
}

}  // namespace

void zel_setDownloadProgressHook(ZelProgressHook hook)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().download = std::move(hook);
}

void zel_setJobProgressHook(ZelProgressHook hook)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().job = std::move(hook);
}

void zel_setUploadProgressHook(ZelProgressHook hook)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().upload = std::move(hook);
}

void zel_setVaultProgressHook(ZelVaultHook hook)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().vault = std::move(hook);
}

void zel::reportVault(const ZelVaultProgress& progress)
{
    ZelVaultHook hook;
    {
        std::lock_guard<std::mutex> g(hooks().lock);
        hook = hooks().vault;
    }
    if (hook) {
        hook(progress);
    }
}

int zel_syncDownloadFileN(const std::string& remotePath, const std::string& localFolder, const void* taskHandle,
                          int64_t listedSize, int64_t listedTime)
{
    ListedFile listed;
    listed.size = listedSize;
    listed.modifyTime = listedTime;
    return download("zel_syncDownloadFileN", Slot::Download, remotePath, localFolder, taskHandle, listed);
}

int zel_syncDownloadFileOpen(const std::string& remotePath, const std::string& localFolder, const void* taskHandle)
{
    return download("zel_syncDownloadFileOpen", Slot::Job, remotePath, localFolder, taskHandle);
}

int zel_getFileStamp(const std::string& remotePath, int64_t& size, int64_t& modifyTime)
{
    if (remotePath.size() > kTransferPathMax) {
        return zel::checked("zel_getFileStamp", TQ_ERR_ARGUMENT);
    }
    return zel::checkedRelogin("zel_getFileStamp", tqFStat(remotePath, size, modifyTime));
}

const void* zel_currentDownloadHandle() { return g_currentDownload.load(); }

// Always true; whether the handle named a live task is not reported.
bool zel_cancelDownloadFile(const void* taskHandle)
{
    tqFDownloadTaskCancel(taskHandle);
    return true;
}

bool zel_cancelAllDownload()
{
    router_task* rt = tqRouterTask();
    // False only when the library has no router task.
    if (!rt) {
        return false;
    }
    std::lock_guard<std::mutex> g(rt->lock);
    // Marks each listed task's state under the router's lock; report passes this state on as the
    // status.
    for (tq_stream_task* t : rt->downloadList) {
        t->state = TQ_CANCELLED;
    }
    return true;
}

int zel_syncUploadFileN(uint32_t seq, const std::string& localPath, const std::string& remotePath)
{
    if (remotePath.size() > kTransferPathMax || localPath.size() > kTransferPathMax) {
        return zel::checked("zel_syncUploadFileN", TQ_ERR_ARGUMENT);
    }
    CallContext ctx;
    ctx.slot = Slot::Upload;
    const int rc = TQ_FileUpload(nullptr, seq, report, localPath, remotePath, &ctx);
    return zel::checkedRelogin("zel_syncUploadFileN", rc);
}

bool zel_cancelUploadFile(uint32_t seq)
{
    tqFStreamUploadTaskCancel(seq);
    return true;
}

bool zel_cancelAllUploadFile()
{
    tqFStreamUploadAllTaskCancel();
    return true;
}
