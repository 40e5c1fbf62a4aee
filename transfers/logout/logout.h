// The two sequences that tear down what a login built up: log-out (managers
// stopped, upload first; a running folder listing abandoned; with the forget
// flag the box session and the tunnel closed and the automatic-login markers
// cleared) and the cache clean-up (every file below `cache` deleted, the
// folders kept). Both run on threads of their own; what the windows do
// around them sits behind the small interfaces below, which the main window
// and the busy box fill in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace transfers {

class UploadManager;
class UpDownManager;

// The main window's steps around a log-out. Both run on the log-out thread.
class LogoutWindow {
public:
    virtual ~LogoutWindow() = default;
    // Busy overlay shown, player stopped, popups closed.
    virtual void prepareLogout() = 0;
    // Overlay hidden and, unless the program is quitting, back to the login
    // window (message 1036).
    virtual void finishLogout() = 0;
};

struct LogoutParts {
    UploadManager* upload = nullptr;      // default: the process-wide managers
    UpDownManager* download = nullptr;
    LogoutWindow* window = nullptr;       // may be null (command line)
};

// The log-out sequence on the calling thread.
void RunLogout(bool forget, const LogoutParts& parts);

// The log-out sequence on a thread of its own, joined by join() or the
// destructor.
class LogoutThread {
public:
    LogoutThread(bool forget, LogoutParts parts);
    void join();

private:
    std::jthread m_thread;
};

// The picture loader's queue of thumbnail requests, emptied (its requests
// freed) before the cache is cleared. Returns the number of requests dropped.
using PictureQueueClearer = std::function<int()>;
void SetPictureQueueClearer(PictureQueueClearer clearer);

// The busy box of the clean-up, as the clean-up sees it. show() runs on the
// first clean-up thread and returns when the box is closed; the other calls
// come from the working thread.
class CleanupBusyBox {
public:
    virtual ~CleanupBusyBox() = default;
    virtual void show() = 0;
    virtual bool visible() = 0;
    // Cleared when the user closed the box early; the deletion goes on.
    virtual bool runFlag() = 0;
    // The text of "TQ_UI_MSG_CLEARCACHE_DEL_PROCESS" with these values:
    // files deleted so far and the compact size text of their bytes.
    virtual void progress(int deleted, const std::wstring& sizeText) = 0;
    virtual void setTotals(int count, int64_t bytes) = 0;
    virtual void close(int result) = 0;
};

struct CleanupResult {
    int count = 0;      // files deleted (or tried)
    int64_t bytes = 0;  // their sizes
    int failed = 0;     // files that could not be deleted
    int64_t freedBytes = 0;  // sizes of the files deleted
};

// Deletes every file below the `cache` folder of the application data
// folder and keeps the folders. `beforeFile` is told, before each file, the
// count and bytes of the files handled so far. The picture queue is emptied
// first.
CleanupResult CleanCache(const std::function<void(int count, int64_t bytes)>& beforeFile = {});

// The clean-up with its busy box: two threads started 1 ms apart, the first
// showing the box, the second deleting. Both are joined by join() or the
// destructor.
class CacheCleanup {
public:
    explicit CacheCleanup(CleanupBusyBox* box);
    ~CacheCleanup();
    void join();
    // Valid once join() returned.
    CleanupResult result() const { return m_result; }

private:
    CleanupBusyBox* m_box;
    CleanupResult m_result;
    std::jthread m_showThread;
    std::jthread m_workThread;
};

}  // namespace transfers
