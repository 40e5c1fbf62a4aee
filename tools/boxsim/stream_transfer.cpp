// The emulator's byte streams: 106 sends a range of a file (the range end is
// exclusive, length 0 means to the end), 107 receives one, and 108 reports
// the parts an upload still lacks. Each upload (path, size, time) keeps the
// ranges received so far; the bytes go to a file beside the target, which
// replaces the target once complete. --cut-stream-after N closes a stream
// after N bytes; with --discard-cut-uploads an upload stream is read to its
// end past the cut, unstored, and closed normally. --uploads-unknown makes
// 108 tell nothing (status 0) about any upload; --upload-kib-per-s reads
// uploads no faster than a slow disk would.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"

namespace boxsim {
namespace {

using namespace files;

// Received byte ranges of one upload, merged and sorted.
struct UploadState {
    int64_t size = 0;
    int64_t mtime = 0;
    std::vector<std::pair<int64_t, int64_t>> have;

    void add(int64_t from, int64_t to)
    {
        if (from >= to)
            return;
        have.emplace_back(from, to);
        std::sort(have.begin(), have.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& r : have) {
            if (!merged.empty() && r.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        have = std::move(merged);
    }
    std::vector<std::pair<int64_t, int64_t>> missing() const
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        int64_t pos = 0;
        for (const auto& r : have) {
            if (r.first > pos)
                out.emplace_back(pos, r.first);
            pos = std::max(pos, r.second);
        }
        if (pos < size)
            out.emplace_back(pos, size);
        return out;
    }
};

std::mutex g_uploadLock;
std::map<std::string, UploadState> g_uploads;  // by real path

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int resolveStream(const Request& req, const SessionContext& ctx, std::string& boxPath, std::string& real)
{
    boxPath = getString(req.data0, "path");
    if (boxPath.empty())
        return kErrBadRequest;
    if (inVault(boxPath) && !vaultOpenFor(ctx.token))
        return kErrVaultLocked;
    return serverBox().resolvePath(boxPath, real);
}

json_object* headData(int64_t contentLength, int64_t mtime)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "contentLength", json_object_new_int64(contentLength));
    json_object_object_add(o, "modifyTime", json_object_new_int64(mtime));
    return dataArray(o);
}

void download(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = resolveStream(req, ctx, boxPath, real);
    FdGuard file(rc == 0 ? ::open(real.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    struct stat st {};
    if (rc == 0 && (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        rc = kErrPathNotExist;
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    int64_t offset = std::max<int64_t>(0, getInt(req.data0, "offset", 0));
    int64_t length = getInt(req.data0, "length", 0);
    int64_t end = length > 0 ? std::min<int64_t>(length, st.st_size) : st.st_size;
    offset = std::min(offset, end);
    serverBox().log("stream 106 %s [%lld, %lld)", boxPath.c_str(), static_cast<long long>(offset),
                    static_cast<long long>(length));
    if (length > 0 && takeShortRange()) {
        end = offset + (end - offset) / 2;
        serverBox().log("stream 106 %s short answer of %lld bytes", boxPath.c_str(),
                        static_cast<long long>(end - offset));
    }
    if (conn.answer(req, 0, headData(end - offset, st.st_mtim.tv_sec)) != 0)
        return;
    // A size query (length 0) is never cut: the cut is for data streams.
    long long cut = length > 0 ? takeStreamCut() : -1;
    int64_t stop = cut >= 0 ? std::min<int64_t>(end, offset + cut) : end;
    off_t pos = static_cast<off_t>(offset);
    while (pos < stop) {
        ssize_t n = ::sendfile(conn.fd(), file.get(), &pos, static_cast<size_t>(std::min<int64_t>(stop - pos, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            char dummy;
            // Socket is blocking in practice; back off briefly if not.
            conn.readRaw(&dummy, 0, 1);
            continue;
        }
        if (n <= 0)
            break;
    }
    if (cut >= 0)
        serverBox().log("stream 106 %s cut after %lld bytes", boxPath.c_str(), static_cast<long long>(pos - offset));
}

UploadState& trackerFor(const std::string& real, int64_t size, int64_t mtime, bool& fresh)
{
    auto it = g_uploads.find(real);
    fresh = it == g_uploads.end() || it->second.size != size || it->second.mtime != mtime;
    if (fresh) {
        UploadState s;
        s.size = size;
        s.mtime = mtime;
        g_uploads[real] = s;
    }
    return g_uploads[real];
}

// Opens the file an upload is written into; a new upload starts it empty at
// its full size.
int openPartFile(const std::string& real, int64_t size, int64_t mtime)
{
    std::lock_guard g(g_uploadLock);
    bool fresh = false;
    trackerFor(real, size, mtime, fresh);
    int fd = ::open(uploadPartPath(real).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
    if (fd >= 0 && fresh && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Notes a received range; once nothing is missing the file gets its time and
// replaces the target in one step, so no reader sees a half-written target.
bool finishRange(const std::string& real, int fd, int64_t size, int64_t mtime, int64_t from, int64_t to)
{
    std::lock_guard g(g_uploadLock);
    bool fresh = false;
    UploadState& s = trackerFor(real, size, mtime, fresh);
    s.add(from, to);
    if (!s.missing().empty())
        return false;
    g_uploads.erase(real);
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
    if (::rename(uploadPartPath(real).c_str(), real.c_str()) != 0) {
        serverBox().log("stream 107: rename to %s failed: errno %d", real.c_str(), errno);
        return false;
    }
    return true;
}

// Moves the stream's bytes [pos, stop) into the file at their positions
// through a pipe, so they never pass through this process: one copy into the
// page cache and two system calls per step, as a web server receiving a PUT.
// Returns the position reached.
int64_t spliceToFile(int sock, int file, int64_t pos, int64_t stop)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return pos;
    FdGuard readEnd(pipeFds[0]);
    FdGuard writeEnd(pipeFds[1]);
    int pipeSize = ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 1 << 20);
    if (pipeSize <= 0) pipeSize = 64 * 1024;
    const int64_t bytesPerS = options().uploadKibPerS * 1024;
    const int64_t step = bytesPerS > 0 ? std::min<int64_t>(pipeSize, 64 * 1024) : pipeSize;
    const auto started = std::chrono::steady_clock::now();
    const int64_t from = pos;
    while (pos < stop) {
        if (bytesPerS > 0)
            std::this_thread::sleep_until(started + std::chrono::microseconds((pos - from) * 1000000 / bytesPerS));
        size_t want = static_cast<size_t>(std::min<int64_t>(stop - pos, step));
        ssize_t n = ::splice(sock, nullptr, writeEnd.get(), nullptr, want, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed, reset, or the receive time-out
        loff_t at = static_cast<loff_t>(pos);
        for (ssize_t left = n; left > 0;) {
            ssize_t m = ::splice(readEnd.get(), nullptr, file, &at, static_cast<size_t>(left), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return static_cast<int64_t>(at);
            left -= m;
        }
        pos += n;
    }
    return pos;
}

// Reads and drops the stream up to `end`; how many bytes came.
int64_t discardTo(int sock, int64_t pos, int64_t end)
{
    int64_t dropped = 0;
    std::vector<char> sink(1 << 20);
    while (pos + dropped < end) {
        size_t want = static_cast<size_t>(std::min<int64_t>(end - pos - dropped, static_cast<int64_t>(sink.size())));
        ssize_t n = ::recv(sock, sink.data(), want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        dropped += n;
    }
    return dropped;
}

void upload(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    if (resolveStream(req, ctx, boxPath, real) != 0)
        return;
    int64_t size = getInt(req.data0, "fileSize", 0);
    int64_t mtime = getInt(req.data0, "modifyTime", 0);
    int64_t offset = std::max<int64_t>(0, getInt(req.data0, "offset", 0));
    int64_t end = std::min<int64_t>(getInt(req.data0, "length", 0), size);
    FdGuard file(openPartFile(real, size, mtime));
    if (file.get() < 0)
        return;
    long long cut = takeStreamCut();
    const bool discard = cut >= 0 && options().discardCutUploads;
    if ((cut >= 0 && !discard) || options().uploadKibPerS > 0) {
        // A small window: the bytes past the cut cannot hide in this side's
        // buffer, so the client sees the cut however big the file is; and
        // a slow disk slows the sender, not only the end of the stream.
        int small = 128 * 1024;
        ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // A sender that stalls is given up after 30 s, as readRaw would.
    timeval wait{30, 0};
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int64_t stop = cut >= 0 ? std::min<int64_t>(end, offset + cut) : end;
    int64_t pos = spliceToFile(conn.fd(), file.get(), offset, stop);
    int64_t dropped = discard ? discardTo(conn.fd(), pos, end) : 0;
    bool complete = finishRange(real, file.get(), size, mtime, offset, pos);
    serverBox().log("stream 107 %s [%lld, %lld) received %lld%s%s", boxPath.c_str(), static_cast<long long>(offset),
                    static_cast<long long>(end), static_cast<long long>(pos - offset), cut >= 0 ? " (cut)" : "",
                    complete ? ", complete" : "");
    if (discard)
        serverBox().log("stream 107 %s: %lld bytes after the cut read and dropped", boxPath.c_str(),
                        static_cast<long long>(dropped));
}

void checkUpload(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = resolveStream(req, ctx, boxPath, real);
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    int64_t size = getInt(req.data0, "fileSize", 0);
    int64_t mtime = getInt(req.data0, "modifyTime", 0);
    int status = 0;
    std::vector<std::pair<int64_t, int64_t>> missing;
    if (!options().uploadsUnknown) {
        std::lock_guard g(g_uploadLock);
        auto it = g_uploads.find(real);
        if (it != g_uploads.end() && it->second.size == size && it->second.mtime == mtime) {
            status = 1;
            missing = it->second.missing();
        }
    }
    struct stat st {};
    if (status == 0 && !options().uploadsUnknown && ::stat(real.c_str(), &st) == 0 && st.st_size == size &&
        st.st_mtim.tv_sec == mtime)
        status = 1;  // already complete
    json_object* data = json_object_new_object();
    json_object_object_add(data, "status", json_object_new_int(status));
    json_object_object_add(data, "count", json_object_new_int(static_cast<int>(missing.size())));
    json_object* list = json_object_new_array();
    for (const auto& [from, to] : missing) {
        json_object* r = json_object_new_object();
        json_object_object_add(r, "start", json_object_new_int64(from));
        json_object_object_add(r, "end", json_object_new_int64(to));
        json_object_array_add(list, r);
    }
    json_object_object_add(data, "incompleteInfo", list);
    serverBox().log("check 108 %s: status %d, %zu missing parts", boxPath.c_str(), status, missing.size());
    conn.answer(req, 0, data);
}

Registrar reg([](Registry& r) {
    r.addHandler(106, download);
    r.addHandler(107, upload);
    r.addHandler(108, checkUpload);
});

}  // namespace
}  // namespace boxsim
