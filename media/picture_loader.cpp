// The picture loader: queue, running map, six workers, and the fetch of one
// picture into the cache with its displayable copy.
#include "media/picture_loader.h"

#include <curl/curl.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/picture.h"
#include "facade/tunnel/web_link.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_session.h"
#include "media/exif_thumb.h"
#include "media/picture_fetch.h"
#include "platform/app_folder.h"

namespace {

// A first part of this size holds the Exif segment of nearly every camera
// picture (an APP1 segment is at most 64 KiB); the finder asks for more
// when a segment needs it, never beyond kFirstPartMax.
constexpr int64_t kFirstPart = 65536;
// Upper bound on the bytes read from the head of a file for the Exif scan, and on how many bytes
// that scan may ask for before the quick thumbnail is given up.
constexpr int64_t kFirstPartMax = 204800;
// Longest edge, in pixels, of a reduced copy; kReducedQuality is the JPEG quality it is saved
// with.
constexpr int kReducedEdge = 500;
constexpr int kReducedQuality = 50;

// The type icons: Enqueue never forgets these from the image cache nor clears them when a control
// gets a new picture.
const std::array<const char*, 12> kTypeIcons = {
    "drawable/icon_doc.png",   "drawable/icon_apk.png", "drawable/icon_pdf.png", "drawable/icon_txt.png",
    "drawable/icon_music.png", "drawable/icon_vd.png",  "drawable/icon_pic.png", "drawable/icon_xls.png",
    "drawable/icon_dir.png",   "drawable/icon_pub.png", "drawable/icon_un.png",  "drawable/icon_disk.png",
};

// Example: "/DCIM/IMG_1.JPG?x=1" gives ".jpg". "/a.b/c" gives "" because its last dot sits before
// the last "/". A name without a dot also gives "".
std::string extensionOf(const std::string& path)
{
    const std::string cut = path.substr(0, path.find('?'));
    const size_t dot = cut.find_last_of('.');
    const size_t slash = cut.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = cut.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Only .png, .jpg and .jpeg count. For thumbnails, Fetch tries the Exif copy first for these and a
// reduced copy otherwise.
bool isPicture(const std::string& path)
{
    const std::string ext = extensionOf(path);
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// Only JPEG names get the early Exif-thumbnail step in Fetch.
bool isJpeg(const std::string& path)
{
    const std::string ext = extensionOf(path);
    return ext == ".jpg" || ext == ".jpeg";
}

// Reads up to `max` bytes. The string is cut to what was read, so a short file gives fewer bytes
// and a missing file gives an empty string.
std::string readHead(const std::string& file, size_t max)
{
    std::ifstream in(file, std::ios::binary);
    std::string data(max, '\0');
    in.read(data.data(), static_cast<std::streamsize>(max));
    data.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return data;
}

// Replaces the file with the given bytes. Returns false when the file cannot be opened, the write
// is short, or closing fails.
bool writeWhole(const std::string& file, const char* data, size_t size)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Delegates with default Options: six workers, no callbacks, default cache folder.
PictureLoader::PictureLoader() : PictureLoader(Options{}) {}

PictureLoader::PictureLoader(Options options) : m_options(std::move(options))
{
    m_cacheFolder = m_options.cacheFolder;
    if (m_cacheFolder.empty()) {
        const std::string app = platform::AppDataFolder();
        // With no application data folder the cache folder stays empty. CacheFile then refuses
        // every path, so each request ends in UM_PICTURE_FAILED without a fetch.
        if (!app.empty()) m_cacheFolder = app + "/" + settings::kFolderCache;
    }
    // The default builder reads the current device and web port on every call, so a changed device
    // applies to the next fetch.
    if (!m_options.webLink) {
        m_options.webLink = [](const std::string& path, const std::string& token) {
            const ZelDevice device = zel_currentDevice();
            const int port = zel_webPort();
            // The port is left out only where the box answers on 80.
            const bool withPort = device.connectionMode == kZelModeTunnel || port != 80;
            return MakeWebLink(device.host, withPort, port, path, token);
        };
    }
}

PictureLoader::~PictureLoader() { Stop(); }

void PictureLoader::Start()
{
    // A second Start while workers exist does nothing.
    if (!m_workers.empty()) return;
    if (!m_cacheFolder.empty()) platform::MakeFolders(m_cacheFolder);
    // At least one worker, even when Options asks for zero or fewer.
    const int n = std::max(1, m_options.workers);
    // Flags exist before any thread starts, since each worker reads its own flag by index from its
    // first wait.
    for (int i = 0; i < n; ++i) m_runningFlags.push_back(std::make_unique<std::atomic<bool>>(true));
    for (int i = 0; i < n; ++i)
        m_workers.emplace_back([this, i](std::stop_token st) { WorkerLoop(st, static_cast<size_t>(i)); });
}

void PictureLoader::Stop()
{
    if (m_workers.empty()) return;
    {
        // Flags are cleared under the queue lock, so a worker between its wait check and its sleep
        // cannot miss the notify below.
        std::lock_guard g(m_queueLock);
        for (auto& f : m_runningFlags) f->store(false);
    }
    {
        // Running fetches are cancelled so that workers in a transfer or in claim return and can
        // be joined.
        std::shared_lock g(m_runningLock);
        for (auto& [path, r] : m_running)
            if (r->cancel) r->cancel->store(1);
    }
    m_wake.notify_all();
    // WorkerLoop ignores the stop token; each worker leaves through its cleared flag before the
    // join completes.
    m_workers.clear();  // joins
    m_runningFlags.clear();
    std::lock_guard g(m_queueLock);
    // Requests still queued are dropped unrun, with no message to their owners.
    m_queue.clear();
}

void PictureLoader::SetToken(const std::string& token)
{
    std::lock_guard g(m_tokenLock);
    m_token = token;
}

std::string PictureLoader::Token() const
{
    std::lock_guard g(m_tokenLock);
    return m_token;
}

// Example: "/photos/a.jpg?w=1" gives "_photos_a.jpg". Paths that differ only after "?" share one
// cache file.
std::string PictureLoader::CacheName(const std::string& path)
{
    std::string name = path.substr(0, path.find('?'));
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// An empty result makes Run post UM_PICTURE_FAILED before any network use.
std::string PictureLoader::CacheFile(const std::string& path) const
{
    const std::string name = CacheName(path);
    // A name from the box becomes a file name here: it must stay one.
    if (m_cacheFolder.empty() || name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        name.size() > 200)
        return {};
    return m_cacheFolder + "/" + name;
}

void PictureLoader::Enqueue(PictureTarget* target, platform::HWND owner, uint64_t stamp, uint32_t ownerTag,
                            const std::string& path, uint32_t kind, uint32_t tries, const std::string& placeholder,
                            bool clear, uint32_t retry)
{
    if (!target) return;
    // The current background is read before any change; it decides whether the old image is
    // forgotten.
    const std::string current = target->BackgroundImage();
    const bool isTypeIcon = std::find(kTypeIcons.begin(), kTypeIcons.end(), current) != kTypeIcons.end();
    // "null" counts as no path: a placeholder is still applied, but nothing is queued.
    const bool noPath = path.empty() || path == "null";
    // Without a placeholder, no path leaves the control untouched. With `clear`, a loaded picture
    // that is not a type icon is dropped from the image cache and the background emptied.
    if (placeholder.empty()) {
        if (noPath) return;
        if (clear && !current.empty() && !isTypeIcon) {
            TQ_LOG_M("loadImage needDel 111 ");
            if (m_options.forgetImage) m_options.forgetImage(current);
            TQ_LOG_M("loadImage needDel clearBkImage ");
            target->SetBackgroundImage({});
        }
    } else if (placeholder != current) {
        if (clear && !current.empty() && !isTypeIcon) {
            TQ_LOG_M("loadImage needDel 222 ");
            if (m_options.forgetImage) m_options.forgetImage(current);
        }
        target->SetBackgroundImage(placeholder);
    }
    if (noPath) return;

    // Read before SetPicturePath, because the replaced request is looked up by the path the
    // control asked for last.
    const std::string previous = target->PicturePath();
    target->SetPicturePath(path);

    auto request = std::make_unique<PictureRequest>();
    request->path = path;
    request->target = target;
    request->owner = owner;
    request->stamp = stamp;
    request->ownerTag = ownerTag;
    request->kind = kind;
    request->tries = tries;
    request->placeholder = placeholder;
    request->clear = clear;
    request->retry = retry;

    // The control's older request is replaced: cancelled when running,
    // dropped when still queued. Only that control's: another control
    // showing the same picture keeps its load.
    {
        std::shared_lock g(m_runningLock);
        // Running requests are keyed by path, so only entries for the previous path are examined.
        // A shared lock suffices because only atomic flags change.
        auto [first, last] = m_running.equal_range(previous);
        for (auto it = first; it != last; ++it) {
            PictureRequest* r = it->second;
            // A match needs the same control, tag, kind and tries. Requests already cancelled are
            // left as they are.
            if (r->target == target && r->ownerTag == ownerTag && r->kind == kind && r->tries == tries && r->cancel &&
                r->cancel->load() == 0)
                r->cancel->store(1);
        }
    }
    {
        std::lock_guard g(m_queueLock);
        // Only the first queued match is removed, and ownerTag is not compared here.
        auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const std::unique_ptr<PictureRequest>& r) {
            return r->path == previous && r->target == target && r->kind == kind && r->tries == tries;
        });
        if (it != m_queue.end()) m_queue.erase(it);
        // New requests go to the back and workers take from the front, so loads start in the order
        // asked.
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_all();
}

void PictureLoader::CancelRunning()
{
    std::unique_lock g(m_runningLock);
    for (auto it = m_running.begin(); it != m_running.end();) {
        // An entry already cancelled is erased now; its worker still owns the request and finds
        // nothing to erase when it ends. Other entries are only flagged, so a second call removes
        // them.
        if (it->second->cancel && it->second->cancel->load() != 0) {
            TQ_LOG_M("clear rease");
            it = m_running.erase(it);
        } else {
            if (it->second->cancel) it->second->cancel->store(1);
            TQ_LOG_M("clear running");
            ++it;
        }
    }
}

// Running requests are cancelled first, then queued ones are dropped. No messages are posted for
// either.
void PictureLoader::CancelAll()
{
    CancelRunning();
    std::lock_guard g(m_queueLock);
    // One log line per dropped request.
    for (size_t i = 0; i < m_queue.size(); ++i) TQ_LOG_M("clear queure");
    m_queue.clear();
}

void PictureLoader::StopLargeLoads()
{
    std::shared_lock g(m_runningLock);
    for (auto& [path, r] : m_running) {
        // Thumbnails (kind 0) keep running. A shared lock suffices because only atomic flags
        // change.
        if ((r->kind == 1 || r->kind == 2) && r->cancel && r->cancel->load() == 0) {
            r->cancel->store(1);
            TQ_LOG_M("stop running");
        }
    }
}

size_t PictureLoader::QueuedCount() const
{
    std::lock_guard g(m_queueLock);
    return m_queue.size();
}

size_t PictureLoader::RunningCount() const
{
    std::shared_lock g(m_runningLock);
    return m_running.size();
}

void PictureLoader::WorkerLoop(std::stop_token, size_t index)
{
    for (;;) {
        std::unique_ptr<PictureRequest> request;
        {
            std::unique_lock g(m_queueLock);
            // Woken by Enqueue for new work and by Stop.
            m_wake.wait(g, [&] { return !m_queue.empty() || !m_runningFlags[index]->load(); });
            // A cleared flag wins over a non-empty queue, so a stopping worker starts nothing new.
            if (!m_runningFlags[index]->load()) {
                TQ_LOG_M("down exit");
                return;
            }
            request = std::move(m_queue.front());
            m_queue.pop_front();
            // Registered before the queue lock is released, so a request
            // is always either queued or running for Enqueue and CancelAll.
            request->cancel = std::make_shared<std::atomic<int>>(0);
            // Locks nest only here, queue first and then running; no other method holds them in
            // the opposite order.
            std::unique_lock r(m_runningLock);
            m_running.emplace(request->path, request.get());
        }
        // Runs outside both locks, so other workers and Enqueue proceed during the download.
        Run(std::move(request));
    }
}

// Run owns the request until it returns. m_running holds only a raw pointer, removed at the end.
void PictureLoader::Run(std::unique_ptr<PictureRequest> request)
{
    PictureResult result;
    result.path = request->path;
    result.target = request->target;
    result.kind = request->kind;
    result.tries = request->tries;
    result.ownerTag = request->ownerTag;
    result.owner = request->owner;
    result.stamp = request->stamp;
    result.placeholder = request->placeholder;
    result.clear = request->clear;
    result.retry = request->retry;

    // The percent-encoded path travels in every message of this request.
    request->encodedPath = webapi::percentEncode(request->path);
    result.encodedPath = request->encodedPath;
    // A path that cannot become a cache file fails at once, before any network use.
    if (CacheFile(request->path).empty()) {
        TQ_LOG_E("Loadfile err post");
        Post(request->owner, UM_PICTURE_FAILED, result);
    } else if (!Cancelled(*request) && claim(*request)) {
        const bool ok = Fetch(*request, result);
        release(*request);
        // After a cancel, neither the failure nor the front-window notice is posted. READY or
        // COMPLETE may already have gone out from Fetch.
        if (!Cancelled(*request)) {
            if (!ok && request->target) Post(request->owner, UM_PICTURE_FAILED, result);
            // Sent after every finished, uncancelled fetch, whether or not it succeeded.
            if (m_options.frontWindow) Post(m_options.frontWindow(), UM_USER_ICON_LOADED, result);
        }
    }
    // Erased by pointer, not by key, because several requests for one path can run together.
    // CancelRunning may already have removed this one.
    std::unique_lock g(m_runningLock);
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        if (it->second == request.get()) {
            m_running.erase(it);
            break;
        }
    }
}

// Keyed by cache file rather than box path, so paths that differ only after "?" also wait for each
// other.
bool PictureLoader::claim(const PictureRequest& request)
{
    const std::string local = CacheFile(request.path);
    std::unique_lock g(m_fetchingLock);
    // Bounded steps, so a cancel (or Stop) is seen while waiting.
    while (m_fetching.count(local) != 0) {
        if (Cancelled(request)) return false;
        m_fetchingDone.wait_for(g, std::chrono::milliseconds(20));
    }
    // Inserted under the same lock as the check, so two workers cannot both claim one file.
    m_fetching.insert(local);
    return true;
}

void PictureLoader::release(const PictureRequest& request)
{
    {
        std::lock_guard g(m_fetchingLock);
        m_fetching.erase(CacheFile(request.path));
    }
    // Wakes claim's waiters before their 20 ms step ends.
    m_fetchingDone.notify_all();
}

void PictureLoader::Post(platform::HWND hwnd, uint32_t msg, const PictureResult& result)
{
    if (!hwnd) return;
    // Each message carries its own copy: the receiver frees it, whatever
    // happens to the request or the other messages meanwhile.
    auto* copy = new PictureResult(result);
    // When posting fails no receiver will free the copy, so it is deleted here.
    if (!platform::PostMessage(hwnd, msg, reinterpret_cast<platform::WPARAM>(copy), 0)) delete copy;
}

// A file counts as loadable when it is non-empty and base::ReadPictureFile returns 0. The shared
// lock keeps writers from renaming or removing it meanwhile.
bool PictureLoader::Loads(const std::string& file)
{
    std::shared_lock g(m_cacheLock);
    if (media::LocalSize(file) <= 0) return false;
    base::Picture picture;
    return base::ReadPictureFile(file, picture) == 0;
}

// Makes <local>.tmp from an Exif thumbnail in the first kFirstPartMax bytes of `source`. The
// source is either the whole cache file or a growing .part. With deleteSource, the source is
// removed after success.
bool PictureLoader::DisplayableCheck(const std::string& local, const std::string& source, bool deleteSource)
{
    const std::string tmp = local + ".tmp";
    // An existing copy that loads is reused without scanning.
    if (Loads(tmp)) return true;
    std::lock_guard busy(m_checkBusy);
    std::string head;
    {
        std::shared_lock g(m_cacheLock);
        head = readHead(source, static_cast<size_t>(kFirstPartMax));
    }
    media::ExifThumb thumb;
    size_t needed = 0;
    // Any result but Found fails here, NeedMore included. Fetch repeats the scan itself to learn
    // how many bytes to fetch.
    if (media::FindExifThumbnail(reinterpret_cast<const uint8_t*>(head.data()), head.size(), thumb, needed) !=
        media::ExifScan::Found) {
        TQ_LOG_M(" decode error: %s", source.c_str());
        return false;
    }
    {
        std::unique_lock g(m_cacheLock);
        // The copy is written beside the target and renamed over it, so a reader never sees a
        // half-written .tmp.
        const std::string part = tmp + ".new";
        if (!writeWhole(part, head.data() + thumb.offset, thumb.length) ||
            std::rename(part.c_str(), tmp.c_str()) != 0) {
            std::remove(part.c_str());
            return false;
        }
    }
    // Thumbnail bytes that do not decode leave no .tmp behind.
    if (!Loads(tmp)) {
        std::unique_lock g(m_cacheLock);
        std::remove(tmp.c_str());
        TQ_LOG_M(" decode error: %s", source.c_str());
        return false;
    }
    if (deleteSource) {
        std::unique_lock g(m_cacheLock);
        if (std::remove(source.c_str()) != 0) TQ_LOG_E("delete fail %s", source.c_str());
    }
    return true;
}

// Makes <local>.tmp, a JPEG of at most 500 x 500, from the whole cache file. A file that cannot be
// decoded is deleted from the cache.
bool PictureLoader::ReducedCopy(const std::string& local)
{
    const std::string tmp = local + ".tmp";
    if (Loads(tmp)) return true;
    QImage scaled;
    {
        std::shared_lock g(m_cacheLock);
        QImageReader reader(QString::fromStdString(local));
        reader.setAutoTransform(true);
        // Scaling while decoding: a 4000 x 3000 picture is read as 500 x 375. A picture within 500
        // x 500 is read at its own size.
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > kReducedEdge || size.height() > kReducedEdge))
            reader.setScaledSize(size.scaled(kReducedEdge, kReducedEdge, Qt::KeepAspectRatio));
        scaled = reader.read();
    }
    // Deleting an undecodable download makes the next request fetch it again rather than take it
    // as complete.
    if (scaled.isNull()) {
        std::unique_lock g(m_cacheLock);
        if (std::remove(local.c_str()) != 0) TQ_LOG_E("   delete error %s", local.c_str());
        TQ_LOG_E(" ImageLoadsFile err\n");
        return false;
    }
    // This catches a picture still over the edge after decoding, as when reader.size() was invalid
    // and no scaled size was set.
    if (scaled.width() > kReducedEdge || scaled.height() > kReducedEdge)
        scaled = scaled.scaled(kReducedEdge, kReducedEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha: transparent parts go on white, not black.
    QImage canvas(scaled.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, scaled);
    }
    // Exclusive from the save through the rename, so the .tmp swap cannot race a reader or another
    // writer.
    std::unique_lock g(m_cacheLock);
    const std::string part = tmp + ".new";
    if (!canvas.save(QString::fromStdString(part), "JPEG", kReducedQuality) ||
        std::rename(part.c_str(), tmp.c_str()) != 0) {
        std::remove(part.c_str());
        TQ_LOG_E(" compress error %s", local.c_str());
        return false;
    }
    return true;
}

// Returns true when the request ended as wanted. It posts READY once a displayable copy exists,
// and COMPLETE for large requests whose whole file is cached. Run posts the failure.
bool PictureLoader::Fetch(PictureRequest& request, PictureResult& result)
{
    const bool picture = isPicture(request.path);
    const bool thumbnail = request.kind == 0;
    const std::string local = CacheFile(request.path);
    result.localPath = local;
    result.ready = false;
    const std::string token = Token();
    std::string url;
    if (request.path.find("http://") == std::string::npos) {
        url = m_options.webLink(request.path, token);
    } else {
        url = request.path + (token.empty() ? "" : "?token=" + webapi::percentEncode(token));
    }
    if (Cancelled(request)) return false;
    auto ready = [&] {
        result.ready = true;
        Post(request.owner, UM_PICTURE_READY, result);
    };

    // A displayable copy made before serves every later thumbnail request.
    if (thumbnail && Loads(local + ".tmp")) {
        ready();
        return true;
    }
    // -1 when unknown. An unknown size makes any non-empty cached file count as complete and stops
    // a fresh download.
    const int64_t remote = media::RemoteSize(url, request.cancel.get());
    if (Cancelled(request)) return false;
    int64_t localSize = media::LocalSize(local);
    // Example: 1200 bytes cached with remote 1200 or -1 is complete. 800 bytes cached with remote
    // 1200 is fetched again through the .part file.
    const bool complete = localSize > 0 && (localSize == remote || remote <= 0);
    if (complete) {
        // For names counted by isPicture, the Exif copy is tried first and deletes the cached file
        // on success. Otherwise a reduced copy is made, which keeps the file.
        if (thumbnail) {
            if ((picture && DisplayableCheck(local, local, true)) || ReducedCopy(local)) {
                ready();
                return true;
            }
            return false;
        }
        // A large complete picture gets READY when an Exif copy can be made, then COMPLETE in
        // every case. `ready` is reset because ready() set it.
        if (picture && DisplayableCheck(local, local, false)) ready();
        result.ready = false;
        Post(request.owner, UM_PICTURE_COMPLETE, result);
        return true;
    }
    // Nothing usable is cached and the size is unknown, so there is nothing to fetch.
    if (remote <= 0) return false;

    // The .part persists between tries and requests. Each try resumes from its length, and it
    // becomes the cache file only when its size matches.
    const std::string part = local + ".part";
    bool quickShown = false;
    // Each failed first part, failed transfer or size mismatch uses one try. With tries 0 nothing
    // is fetched.
    for (uint32_t attempt = 0; attempt < request.tries; ++attempt) {
        if (Cancelled(request)) return false;
        int64_t have = media::LocalSize(part);
        // A .part longer than the remote file cannot belong to it, so it is deleted and the
        // download restarts from zero.
        if (have > remote) {
            std::unique_lock g(m_cacheLock);
            std::remove(part.c_str());
            have = 0;
        }
        // The Exif thumbnail from the first part, before the rest is fetched.
        if (isJpeg(request.path) && !quickShown) {
            // Example: a 3 MB JPEG first fetches bytes 0..65535, while a 40000-byte one is fetched
            // whole here.
            int64_t want = std::min(remote, kFirstPart);
            bool failed = false;
            // At most four rounds. Each round fetches up to `want` and tries the Exif copy. When
            // the scan asks for more bytes within min(remote, kFirstPartMax), `want` grows to that
            // and the round repeats.
            for (int round = 0; round < 4 && !quickShown; ++round) {
                if (have < want) {
                    const int rc = media::FetchRange(url, part, have, want - 1, request.cancel.get());
                    have = media::LocalSize(part);
                    if (rc != 0) {
                        TQ_LOG_E(" down err");
                        failed = true;
                        break;
                    }
                }
                // The .part is the source and is not deleted; only its head is read.
                if (DisplayableCheck(local, part, false)) {
                    quickShown = true;
                    break;
                }
                media::ExifThumb thumb;
                size_t needed = 0;
                const std::string head = readHead(part, static_cast<size_t>(kFirstPartMax));
                // The quick copy is given up when the scan finds no thumbnail or needs more than
                // fits. The rest of the file is still fetched.
                if (media::FindExifThumbnail(reinterpret_cast<const uint8_t*>(head.data()), head.size(), thumb,
                                             needed) != media::ExifScan::NeedMore ||
                    static_cast<int64_t>(needed) > std::min(remote, kFirstPartMax))
                    break;
                want = static_cast<int64_t>(needed);
            }
            // A failed first-part fetch counts as a try, and the next try resumes from the .part's
            // length.
            if (failed) continue;
            // quickShown stays true across tries, so this READY is posted at most once.
            if (quickShown) {
                ready();
                // A thumbnail request needs nothing more: its .part is deleted and the rest is
                // never fetched. Large requests go on to the whole file.
                if (thumbnail) {
                    std::unique_lock g(m_cacheLock);
                    if (std::remove(part.c_str()) != 0) TQ_LOG_E("delete fail");
                    return true;
                }
            }
        }
        if (Cancelled(request)) return false;
        if (have < remote) {
            // -1 asks for everything up to the end of the file.
            const int rc = media::FetchRange(url, part, have, -1, request.cancel.get());
            // After a range error the .part is removed, so the next try asks from byte zero.
            if (rc == CURLE_RANGE_ERROR) {
                std::unique_lock g(m_cacheLock);
                std::remove(part.c_str());
            }
            if (rc != 0) {
                TQ_LOG_E(" down err");
                continue;
            }
        }
        localSize = media::LocalSize(part);
        // A transfer that ended early or overran is retried. The next try resumes or restarts
        // according to the .part's length.
        if (localSize != remote) {
            if (thumbnail)
                TQ_LOG_E("size error thumb local:%lld,remote:%lld \n", static_cast<long long>(localSize),
                         static_cast<long long>(remote));
            else
                TQ_LOG_E("size local:%lld,remote:%lld", static_cast<long long>(localSize),
                         static_cast<long long>(remote));
            continue;
        }
        {
            std::unique_lock g(m_cacheLock);
            // A failed rename ends the request without further tries.
            if (std::rename(part.c_str(), local.c_str()) != 0) return false;
        }
        // The whole download serves only to make the thumbnail: an Exif copy or a reduced copy.
        if (thumbnail) {
            const bool ok = (picture && DisplayableCheck(local, local, true)) || ReducedCopy(local);
            {
                // The thumbnail is all a list needs; the picture window
                // fetches the whole file again when it is opened.
                std::unique_lock g(m_cacheLock);
                std::remove(local.c_str());
            }
            if (ok) ready();
            return ok;
        }
        // A large request for a name that is not .png, .jpg or .jpeg gets READY only when a
        // reduced copy can be made. COMPLETE follows regardless.
        if (!picture && ReducedCopy(local)) ready();
        result.ready = false;
        Post(request.owner, UM_PICTURE_COMPLETE, result);
        return true;
    }
    // Every try has been used.
    return false;
}
