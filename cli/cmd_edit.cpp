// edit, logout and cache: online editing from the command line, the log-out
// sequence and the cache clean-up.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/settings.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "facade/zel_facade.h"
#include "platform/shell_open.h"
#include "transfers/logout/logout.h"
#include "transfers/managers/upload_manager.h"
#include "transfers/online_edit/online_edit.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// Uploads of the saves that make no progress for this long are given up.
constexpr auto kUploadStall = 120s;

// Set from the signal handler and polled by the fetch and watch loops; being atomic, the handler's
// write is seen by the main thread.
std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

// Ctrl-C and SIGTERM end the watching, not the process, so the last save
// still goes back.
struct InterruptGuard {
    // The previous dispositions, restored by the destructor so the handlers last only while
    // cmdEdit runs.
    struct sigaction oldInt {}, oldTerm {};
    InterruptGuard()
    {
        // Cleared first so an interrupt from an earlier guard cannot end this run at once.
        g_interrupted = false;
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~InterruptGuard()
    {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
};

// The file handed to the opener by the open job.
struct Opened {
    // Shared by the opener callback and the fetch loop; path stays empty until the open job hands
    // a file over, and is read and written only under lock.
    std::mutex lock;
    std::condition_variable cv;
    std::string path;
};

bool ended(int32_t status)
{
    return status == kTaskFinished || status == kTaskFailed || status == kTaskSkipped;
}

// Waits until every send-back upload has ended. Counts of sent and failed.
void waitUploads(const std::vector<std::string>& keys, int& sent, int& failed, int& firstError)
{
    auto& up = transfers::UploadManager::Instance();
    // Starting at -1 makes the first pass always count as progress, which starts the stall clock.
    int64_t lastDone = -1;
    auto lastMove = std::chrono::steady_clock::now();
    for (;;) {
        bool all = true;
        int64_t done = 0;
        for (const auto& k : keys) {
            // A key the manager no longer knows is skipped here, so it cannot hold the wait, but
            // it is counted as failed below.
            TaskPtr t = up.find(k);
            if (!t)
                continue;
            // Progress is the sum of process over all tasks; any change resets the clock, so only
            // 120 s with an unchanged sum gives up.
            done += t->process;
            all = all && ended(t->status);
        }
        if (all)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (done != lastDone) {
            lastDone = done;
            lastMove = now;
        } else if (now - lastMove > kUploadStall) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    // Finished tasks count as sent and are removed from the manager; unfinished or missing ones
    // count as failed, and the first failing task found gives its over_time as the error code.
    sent = failed = firstError = 0;
    for (const auto& k : keys) {
        TaskPtr t = up.find(k);
        if (t && t->status == kTaskFinished) {
            ++sent;
            up.deleteTask(t->task_seq);
        } else {
            ++failed;
            if (t && !firstError)
                firstError = t->over_time;
        }
    }
}

}  // namespace

int cmdEdit(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "edit", args, {{"--until-exit", false}}, p))
        return kExitUsage;
    if (p.positional.size() != 1)
        return ctx.fail("edit: needs one REMOTE file", kExitUsage);
    const std::string remote = normalBoxPath(p.positional[0]);
    const bool untilExit = p.has("--until-exit");
    // connectBox returns a non-zero exit status on failure, which is passed on as is.
    if (int s = connectBox(ctx))
        return s;
    ZelFile file;
    // lookupEntry gives 10309 when the file is absent; failCode turns any code into text.
    if (int rc = lookupEntry(remote, file))
        return ctx.failCode(remote, rc);
    if (isFolder(file))
        return ctx.fail("edit: " + remote + " is a folder", kExitUsage);
    file.path = remote;
    if (int s = openTransferQueues(ctx))
        return s;

    // Installed before the open so Ctrl-C during the fetch cancels it instead of killing the
    // process.
    InterruptGuard interrupts;
    auto& edit = transfers::OnlineEdit::Instance();
    auto opened = std::make_shared<Opened>();
    // The lambda holds its own shared_ptr, so Opened outlives cmdEdit if the callback runs late;
    // it stores the path and wakes the waiting loop.
    edit.setOpener([opened](const std::string& path) {
        std::lock_guard g(opened->lock);
        opened->path = path;
        opened->cv.notify_all();
        return true;
    });
    if (edit.openFile(file) < 0)
        return ctx.fail("edit: cannot prepare the editing cache in the data folder");

    // The fetch: until the job hands the file over, fails, or Ctrl-C.
    std::string local;
    for (;;) {
        {
            std::unique_lock lk(opened->lock);
            // The wait is cut at 100 ms so interrupts and the task status are checked about ten
            // times a second.
            opened->cv.wait_for(lk, 100ms, [&] { return !opened->path.empty(); });
            local = opened->path;
        }
        if (!local.empty())
            break;
        auto task = edit.find(remote);
        if (g_interrupted) {
            edit.cancelOpen(remote);
            return ctx.fail("edit: cancelled");
        }
        // The failed task's over_time is passed as the box code behind the error.
        if (task && task->status == kTaskFailed)
            return ctx.failCode("edit: cannot fetch " + remote, task->over_time);
        // Once open jobs have ended, the path is checked again under lock, since the handover may
        // have landed just after the wait timed out.
        if (edit.openJobsEnded() > 0) {
            std::lock_guard g(opened->lock);
            if (opened->path.empty())
                return ctx.fail("edit: " + remote + " was not opened");
        }
    }

    const std::string opener = settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand);
    const int pid = platform::ShellSpawn(opener, local);
    if (pid < 0)
        return ctx.fail("edit: cannot start " + opener);
    ctx.line("editing " + remote + " as " + local);
    ctx.line(untilExit ? "saves go back to the box until the program exits or Ctrl-C"
                       : "saves go back to the box until Ctrl-C");

    bool running = true;
    // Only an interrupt ends this loop, or with --until-exit the opener's exit; without it, a zero
    // exit status just stops the checks.
    while (!g_interrupted) {
        int status = 0;
        if (running && platform::ShellExited(pid, &status)) {
            running = false;
            if (untilExit)
                break;
            // A launcher hands the file to the desktop and ends at once; a
            // failing one means nothing was opened.
            if (status != 0)
                return ctx.fail("edit: " + opener + " failed with status " + std::to_string(status));
        }
        std::this_thread::sleep_for(100ms);
    }

    // A save the watch has not reported yet still goes back; then the watch
    // ends, before the upload manager it feeds goes away at exit.
    edit.flush(remote);
    edit.shutdown();
    int sent = 0, failed = 0, firstError = 0;
    // sentKeys are the upload keys of the saves sent back; waitUploads blocks until each has ended
    // or uploads stall.
    waitUploads(edit.sentKeys(), sent, failed, firstError);
    json_object_object_add(ctx.doc.root, "remote", json_object_new_string(remote.c_str()));
    json_object_object_add(ctx.doc.root, "local", json_object_new_string(local.c_str()));
    json_object_object_add(ctx.doc.root, "saves_sent", json_object_new_int(sent));
    json_object_object_add(ctx.doc.root, "saves_failed", json_object_new_int(failed));
    json_object_object_add(ctx.doc.root, "conflict_copies", json_object_new_int(edit.conflicts()));
    ctx.line("sent back " + std::to_string(sent) + (sent == 1 ? " save" : " saves"));
    if (edit.conflicts() > 0)
        ctx.line(std::to_string(edit.conflicts()) +
                 " of them went beside the box's file as conflict copies: it had changed on the box");
    if (failed) {
        // The first error code is kept in the context alongside the message; codeText names it or
        // gives "box error N".
        ctx.code = firstError;
        return ctx.fail(std::to_string(failed) + " saves did not reach the box: " + codeText(firstError));
    }
    return kExitOk;
}

int cmdLogout(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "logout", args, {{"--forget", false}}, p))
        return kExitUsage;
    if (!p.positional.empty())
        return ctx.fail("logout: takes no arguments", kExitUsage);
    const bool forget = p.has("--forget");
    // Leaving the box needs its session; the local part is done either way.
    int reach = kExitOk;
    // Only --forget needs the box; a connect failure is kept in reach and the local log-out still
    // runs.
    if (forget)
        reach = connectBox(ctx);
    transfers::LogoutThread logout(forget, {});
    // The log-out is waited for before the service threads are shut down below.
    logout.join();
    if (ctx.connected) {
        // The session is gone already; only the service threads remain.
        zel_shutdownTQService();
        ctx.connected = false;
    }
    json_object_object_add(ctx.doc.root, "forgotten", json_object_new_boolean(forget));
    // ctx.error still holds the connect failure here, so it is quoted inside the new message and
    // the status is kExitFailed.
    if (reach != kExitOk)
        return ctx.fail("logout: the box was not reached (" + ctx.error + "); the automatic login is forgotten here");
    ctx.line(forget ? "logged out; the box session and the automatic login are gone" : "logged out");
    return kExitOk;
}

int cmdCache(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "cache", args, {}, p))
        return kExitUsage;
    // The only sub-command is "clean"; anything else is a usage error.
    if (p.positional.size() != 1 || p.positional[0] != "clean")
        return ctx.fail("cache: clean", kExitUsage);
    const transfers::CleanupResult r = transfers::CleanCache();
    // Deleted files are count minus failed: with 10 found and 2 failing, 8 are reported and the
    // command fails naming 2.
    json_object_object_add(ctx.doc.root, "files", json_object_new_int(r.count - r.failed));
    json_object_object_add(ctx.doc.root, "freed_bytes", json_object_new_int64(r.freedBytes));
    json_object_object_add(ctx.doc.root, "failed", json_object_new_int(r.failed));
    ctx.line("deleted " + std::to_string(r.count - r.failed) + " files, freed " + humanSize(r.freedBytes));
    if (r.failed)
        return ctx.fail(std::to_string(r.failed) + " files could not be deleted");
    return kExitOk;
}

}  // namespace cli
