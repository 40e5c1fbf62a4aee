// The background fetcher of pictures from the box: windows queue a
// PictureRequest for a target control; six workers fetch the file from the
// box's web port into the cache folder, make a displayable file (the Exif
// thumbnail from the first part of a JPEG, else a reduced copy at most
// 500 x 500, JPEG quality 50) and post the outcome to the owner window.
//
// Ownership: the loader owns queued and running requests. Every posted
// message carries its own PictureResult in wParam, which the receiver frees
// (`delete`). Targets are only touched by Enqueue on the caller's (UI)
// thread; workers treat them as opaque identities.
//
// Cache files (folder = `cache` of the application data folder unless set):
//   <cache>/<name>       the whole download ("/" of the box path -> "_", cut
//                        before the first "?")
//   <name>.tmp           the displayable copy (thumbnail or reduced copy)
//   <name>.sml / .mdl    the picture window's own copies (never written here)
//   <name>.part          a download still arriving; it becomes <name> only
//                        when complete, so <name> is never a cut file
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_messages.h"

enum : uint32_t {
    UM_PICTURE_READY = platform::WM_USER + 77,      // 1101: a displayable file exists
    UM_PICTURE_COMPLETE = platform::WM_USER + 78,   // 1102: the whole file is in the cache
    UM_PICTURE_FAILED = platform::WM_USER + 79,     // 1103: nothing to show
    UM_USER_ICON_LOADED = platform::WM_USER + 116,  // 1140: to the front window after every finished request
};

// The control a picture is for, as the loader sees it on the UI thread.
class PictureTarget {
public:
    virtual ~PictureTarget() = default;
    virtual std::string BackgroundImage() const = 0;
    // Empty text clears the image.
    virtual void SetBackgroundImage(const std::string& image) = 0;
    // The custom attribute "picpaht": the box path it last asked for.
    virtual std::string PicturePath() const = 0;
    virtual void SetPicturePath(const std::string& path) = 0;
};

struct PictureRequest {
    std::string path;         // box path, or a full "http://" address
    std::string encodedPath;  // filled by the worker
    PictureTarget* target = nullptr;
    platform::HWND owner = nullptr;
    uint64_t stamp = 0;
    uint32_t ownerTag = 0;
    uint32_t kind = 0;  // 0 thumbnail, 1 large picture (2 counts as large too)
    uint32_t tries = 2;
    std::string placeholder;
    bool clear = false;
    uint32_t retry = 0;
    // Absent until the request runs; then 0, and 1 once cancelled.
    std::shared_ptr<std::atomic<int>> cancel;
};

struct PictureResult {
    std::string localPath;  // the cache file; the displayable copy is localPath + ".tmp"
    std::string path;
    std::string encodedPath;
    PictureTarget* target = nullptr;
    uint32_t kind = 0;
    uint32_t tries = 0;
    uint32_t ownerTag = 0;
    platform::HWND owner = nullptr;
    uint64_t stamp = 0;
    std::string placeholder;
    bool clear = false;
    uint32_t retry = 0;
    bool ready = false;
};

// Whether a result still belongs on its control: not older than the
// requester's current stamp, and for the path the control last asked for
// ("picpaht"). Stale results are dropped (and still freed by the receiver).
inline bool IsCurrentResult(const PictureResult& result, uint64_t currentStamp, const std::string& picturePath)
{
    return result.stamp >= currentStamp && result.path == picturePath;
}

class PictureLoader {
public:
    struct Options {
        std::string cacheFolder;  // empty: AppData/cache
        // URL of a box path (raw, not encoded) with a token; empty: the
        // current device's web link.
        std::function<std::string(const std::string& path, const std::string& token)> webLink;
        // The window that receives UM_USER_ICON_LOADED; empty: none.
        std::function<platform::HWND()> frontWindow;
        // Drops an image from the UI kit's image cache; empty: nothing.
        std::function<void(const std::string& image)> forgetImage;
        int workers = 6;
    };

    PictureLoader();
    explicit PictureLoader(Options options);
    ~PictureLoader();  // Stop()
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    void Start();
    // Cancels what runs, frees the queue, joins the workers.
    void Stop();
    void SetToken(const std::string& token);

    // UI thread. Sets the placeholder and "picpaht", replaces an older
    // request for the same control and path, and queues the new one.
    void Enqueue(PictureTarget* target, platform::HWND owner, uint64_t stamp, uint32_t ownerTag,
                 const std::string& path, uint32_t kind, uint32_t tries, const std::string& placeholder, bool clear,
                 uint32_t retry = 0);
    void CancelRunning();
    // CancelRunning, then the queue is emptied (leaving a folder, tab switch).
    void CancelAll();
    // Cancels running requests of kind 1 or 2.
    void StopLargeLoads();

    // The cache file of a box path ("" when the name cannot be a local file).
    std::string CacheFile(const std::string& path) const;
    // For tests and diagnostics.
    size_t QueuedCount() const;
    size_t RunningCount() const;

    // The cache name of a box path: cut before the first "?", "/" -> "_".
    static std::string CacheName(const std::string& path);

private:
    void WorkerLoop(std::stop_token stop, size_t index);
    void Run(std::unique_ptr<PictureRequest> request);
    bool Fetch(PictureRequest& request, PictureResult& result);
    // Waits until no other worker fetches the request's cache file, then
    // takes it; false when the request is cancelled meanwhile.
    bool claim(const PictureRequest& request);
    void release(const PictureRequest& request);
    bool DisplayableCheck(const std::string& local, const std::string& source, bool deleteSource);
    bool ReducedCopy(const std::string& local);
    bool Loads(const std::string& file);
    void Post(platform::HWND hwnd, uint32_t msg, const PictureResult& result);
    std::string Token() const;
    bool Cancelled(const PictureRequest& r) const { return r.cancel && r.cancel->load() != 0; }

    Options m_options;
    std::string m_cacheFolder;

    mutable std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<PictureRequest>> m_queue;

    mutable std::shared_mutex m_runningLock;
    std::multimap<std::string, PictureRequest*> m_running;

    // Exclusive to write, rename or delete a cache file; shared to read one.
    std::shared_mutex m_cacheLock;
    // One Exif check at a time.
    std::mutex m_checkBusy;
    // One fetch per cache file at a time: a strip's thumbnail and the large
    // picture of the same path would otherwise write one download together.
    std::mutex m_fetchingLock;
    std::condition_variable m_fetchingDone;
    std::set<std::string> m_fetching;

    mutable std::mutex m_tokenLock;
    std::string m_token;

    std::vector<std::jthread> m_workers;
    std::vector<std::unique_ptr<std::atomic<bool>>> m_runningFlags;
};
