/*
 * Carries out the log-out and the cache clean-up, either on the caller's thread or on threads of
 * their own. RunLogout works in a fixed order: the window is prepared, any folder listings are
 * abandoned, and the upload and then the download manager are shut down. When forgetting, the
 * device session and the tunnel are closed next. The user identity is then cleared, and the
 * markers and the window's finish step come last. CleanCache empties the picture queue through the
 * clearer registered with SetPictureQueueClearer and then deletes the files one by one while
 * counting them. CacheCleanup pairs a thread that shows the busy box with one that runs CleanCache
 * and closes the box.
 */
#include "transfers/logout/logout.h"

#include <cstdio>
#include <mutex>

#include "base/app_files.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "facade/tunnel/tunnel.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "platform/tick.h"
#include "tq_client/session/session.h"
#include "transfers/bgops/bg_ops.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

namespace transfers {

void RunLogout(bool forget, const LogoutParts& parts)
{
    CEasyLog::LogInfoMsg("LogoutSysStart");
    if (parts.window)
        parts.window->prepareLogout();

    CEasyLog::LogInfoMsg("ExitRuningThread");
    if (bgops::RunningFolderListings() > 0) {
        CEasyLog::LogInfoMsg("ExitThread");
        bgops::AbandonFolderListings();
        CEasyLog::LogInfoMsg("ExitThread end");
    }

    // Upload first, then download; each shutdown takes only its own locks.
    (parts.upload ? *parts.upload : UploadManager::Instance()).shutdown();
    (parts.download ? *parts.download : UpDownManager::Instance()).shutdown();

    // Reached only after both shutdown calls have returned.
    if (forget) {
        logoutDevice();
        zel_closeTunnel();
    }

    // These three are cleared whether or not forget is set, so the next login starts with no main
    // window, user name or box token.
    zel_setMainWindow(nullptr);
    zel_setCurrentUserName("");
    tqSetBoxToken("");

    if (forget) {
        CEasyLog::LogInfoMsg("clearAutoLoginDevice");
        settings::DeleteDeviceMarker();
        // A password the person asked to remember stays remembered; only the
        // automatic login ends.
        settings::ClearMarker(settings::Marker::Auto);
    }

    CEasyLog::LogInfoMsg("LogoutSysComplete");
    if (parts.window)
        parts.window->finishLogout();
    CEasyLog::LogInfoMsg("LogoutSysComplete end");
}

// forget and parts are captured by value, so the caller's LogoutParts may go out of scope once
// this returns; the objects it points to must outlive the thread.
LogoutThread::LogoutThread(bool forget, LogoutParts parts)
    : m_thread([forget, parts] { RunLogout(forget, parts); })
{
}

void LogoutThread::join()
{
    // Checking joinable makes a second join, or the jthread destructor after join, a no-op.
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

std::mutex g_pictureLock;
PictureQueueClearer g_pictureClearer;

}  // namespace

// Replaces any earlier clearer; an empty function turns clearing off, because CleanCache calls the
// clearer only when it is set.
void SetPictureQueueClearer(PictureQueueClearer clearer)
{
    std::lock_guard g(g_pictureLock);
    g_pictureClearer = std::move(clearer);
}

CleanupResult CleanCache(const std::function<void(int count, int64_t bytes)>& beforeFile)
{
    CleanupResult r;
    const std::string cache = settings::AppDataSubFolder(settings::kFolderCache);
    // With no cache folder known, the result stays all zero and the picture queue is left
    // untouched.
    if (cache.empty())
        return r;
    {
        // The clearer is copied under the lock and called outside it, so SetPictureQueueClearer is
        // not held up while the queue is emptied; the count it returns is discarded.
        PictureQueueClearer clearer;
        {
            std::lock_guard g(g_pictureLock);
            clearer = g_pictureClearer;
        }
        if (clearer)
            clearer();
    }
    // The walk does not follow links to folders, so nothing outside the
    // cache can be reached; a link itself is removed, not its target.
    base::WalkFolder(cache, [&](const std::string& path, int64_t size) {
        // beforeFile sees the totals before this file is counted: for the third file it gets count
        // 2 and the sum of the first two sizes.
        if (beforeFile)
            beforeFile(r.count, r.bytes);
        ++r.count;
        r.bytes += size;
        // A failed removal still counts in count and bytes but not in freedBytes: files of 10 and
        // 20 bytes, the second not removable, give count 2, bytes 30, failed 1, freedBytes 10.
        if (std::remove(path.c_str()) != 0)
            ++r.failed;
        else
            r.freedBytes += size;
    });
    return r;
}

// box must stay valid until join() returns, since both threads use it.
CacheCleanup::CacheCleanup(CleanupBusyBox* box) : m_box(box)
{
    m_showThread = std::jthread([box] { box->show(); });
    // The pause gives the show thread a head start but does not guarantee the box is up; progress
    // calls are skipped while it is not visible.
    platform::SleepMs(1);
    // The work thread captures this and writes m_result, which is why result() is meaningful only
    // after join().
    m_workThread = std::jthread([this] {
        CleanupBusyBox* box = m_box;
        CleanupResult r = CleanCache([box](int count, int64_t bytes) {
            if (box->visible() && box->runFlag())
                box->progress(count, base::CompactSizeText(bytes));
        });
        platform::SleepMs(200);
        box->setTotals(r.count, r.bytes);
        // Totals are set either way, but a box the user already closed early is not closed again.
        if (box->runFlag())
            box->close(1);
        m_result = r;
    });
}

CacheCleanup::~CacheCleanup() { join(); }

void CacheCleanup::join()
{
    // The work thread is joined first because it closes a box that is still open, which is what
    // lets show() return on the other thread.
    if (m_workThread.joinable())
        m_workThread.join();
    if (m_showThread.joinable())
        m_showThread.join();
}

}  // namespace transfers
