#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/easy_log.h"
#include "tq_client/codec/codec.h"
#include "tq_client/file_task/download_record.h"
#include "tq_client/file_task/local_name.h"
#include "tq_client/file_task/stream_common.h"
#include "tq_client/file_task/stream_transfer.h"
#include "tq_client/session/session.h"

using namespace filetask;

namespace {

// The record is also saved after this many bytes, so a killed download
// fetches at most that much again, however fast the link.
constexpr int64_t kRecordEveryBytes = int64_t{64} << 20;

// A file up to this size is fetched again whole after a kill in a moment: its
// download keeps no record or identity file.
constexpr int64_t kUnrecordedSize = int64_t{1} << 20;

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The records of one download, shared by its part threads.
struct RecordBook {
    std::mutex lock;
    std::vector<DownloadRecord> records;
    int fd = -1;

    void save(int64_t partEnd, int64_t position)
    {
        if (fd < 0)
            return;
        std::lock_guard g(lock);
        for (DownloadRecord& r : records)
            if (r.end == partEnd)
                r.current = position;
        WriteRecords(fd, records);
    }
};

struct Download {
    client_info proto;  // connection values and the remote path
    std::string partialPath;
    int64_t modifyTime = 0;  // the box's time of the file being fetched
    RecordBook book;
    tq_stream_task* task = nullptr;
};

int mapReceive(int rc)
{
    if (rc == MSGRET_PEER_CLOSED)
        return TQ_ERR_CLOSED;
    if (rc == MSGRET_TIMED_OUT)
        return TQ_ERR_TIMEOUT;
    return TQ_ERR_SEND;
}

// Sends a 106 request for [offset, end) and reads its framed answer.
int requestRange(client_info& c, tqmsg::Socket& s, int64_t offset, int64_t end, int waitMs)
{
    c.cmd = 106;
    c.offset = offset;
    c.length = end;
    int rc = OpenStream(c, s, false);
    if (rc != 0)
        return rc;
    rc = tqmsg::TQ_MsgReceive(s.get(), c.recv_buf, &waitMs);
    if (rc < 0)
        return mapReceive(rc);
    return file_parse(c);
}

bool writeAll(int fd, const char* data, size_t len, int64_t pos)
{
    while (len > 0) {
        ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
        pos += n;
    }
    return true;
}

void notify(tq_stream_task* task)
{
    if (task->callback)
        task->callback(task);
}

// One part: [offset, end) of the remote file into the partial file.
int downloadPart(Download& d, int64_t offset, int64_t end, int recordInterval)
{
    client_info c = d.proto;
    tqmsg::Socket s;
    int rc = requestRange(c, s, offset, end, tqmsg::kTimeoutStreamAnswer);
    if (rc != 0)
        return rc;
    // Fewer bytes than asked, or another version of the file, would leave a
    // hole or a splice in the final file: the part fails.
    if (c.contentLength < end - offset || (d.modifyTime != 0 && c.modifyTime != 0 && c.modifyTime != d.modifyTime)) {
        TQ_LOG_E("range answer of %lld bytes (time %lld) for [%lld, %lld)", static_cast<long long>(c.contentLength),
                 static_cast<long long>(c.modifyTime), static_cast<long long>(offset), static_cast<long long>(end));
        return TQ_ERR_SEND;
    }
    const int64_t want = end - offset;
    Fd file(::open(d.partialPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0)
        return TQ_ERR_LOCAL_FILE;

    tq_stream_task* task = d.task;
    std::unique_ptr<char[]> buf(new char[kStreamChunk]);
    int64_t received = 0;
    time_t lastSave = 0;
    int64_t savedAt = 0;
    bool first = true;
    int stalledMs = 0;
    while (received < want && task->state.load() == 0) {
        size_t room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kStreamChunk), want - received));
        ssize_t n = ::recv(s.get(), buf.get(), room, 0);
        if (n > 0) {
            stalledMs = 0;
            if (!writeAll(file.get(), buf.get(), static_cast<size_t>(n), offset + received)) {
                TQ_LOG_E("lack local storage");
                rc = TQ_ERR_LOCAL_FILE;
                break;
            }
            received += n;
            task->done += n;
            notify(task);
            time_t now = ::time(nullptr);
            if (first || now > lastSave + recordInterval || received - savedAt >= kRecordEveryBytes) {
                d.book.save(end, offset + received);
                lastSave = now;
                savedAt = received;
                first = false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitSlice(s.get(), POLLIN, stalledMs)) {
                TQ_LOG_E("wait server reponsed timeout!!!");
                rc = TQ_ERR_TIMEOUT;
                break;
            }
            continue;
        }
        TQ_LOG_E("error = %d", n == 0 ? 0 : errno);
        rc = TQ_ERR_CLOSED;
        break;
    }
    // What was written is kept for the next attempt whatever happens next.
    if (received > 0)
        d.book.save(end, offset + received);
    if (rc == 0 && received < want)
        rc = task->state.load() == TQ_CANCELLED ? TQ_CANCELLED : TQ_ERR_SEND;
    if (c.modifyTime != 0) {
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.modifyTime), 0}};
        ::futimens(file.get(), times);
    }
    return rc;
}

// Size query: offset 0 and length 0 answer the whole file's length and time.
int querySize(const client_info& proto, int64_t& length, int64_t& modifyTime)
{
    client_info c = proto;
    tqmsg::Socket s;
    int rc = requestRange(c, s, 0, 0, tqmsg::kTimeoutCommand);
    if (rc != 0) {
        TQ_LOG_E("get the file size error");
        return rc;
    }
    length = c.contentLength;
    modifyTime = c.modifyTime;
    return 0;
}

// Opens (creating or truncating) a file of the partial download; a link in
// its place is refused rather than followed.
int openOwn(const std::string& path, int extra)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra, 0644);
}

// Records that contradict themselves, the partial file (a position past its
// end) or the remote file's size would splice missing bytes into the final
// file: start afresh.
bool validRecords(const std::vector<DownloadRecord>& records, const std::string& partialPath, int64_t remoteSize)
{
    struct stat st {};
    if (::lstat(partialPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    for (const DownloadRecord& r : records)
        if (r.start < 0 || r.current < r.start || r.end < r.current || r.current > st.st_size || r.end > remoteSize)
            return false;
    return !records.empty();
}

int freshDownload(Download& d, const std::string& recordPath, const std::string& identityPath,
                  const DownloadIdentity& identity)
{
    const int64_t length = identity.size;
    TQ_LOG_M("file_length = %lld,percent_blocks = %lld", static_cast<long long>(length), 1LL);
    d.book.records = {DownloadRecord{0, 0, 0, length}};
    d.task->total = length;
    d.task->done = 0;
    const bool recorded = length > kUnrecordedSize;
    Fd record(recorded ? openOwn(recordPath, O_TRUNC) : -1);
    if (recorded && record.get() < 0)
        return TQ_ERR_LOCAL_FILE;
    d.book.fd = record.get();
    // The partial file must exist even for an empty remote file.
    Fd partial(openOwn(d.partialPath, O_EXCL));
    if (partial.get() < 0)
        return TQ_ERR_LOCAL_FILE;
    if (recorded && WriteIdentityFile(identityPath, identity) != 0)
        return TQ_ERR_LOCAL_FILE;
    return RunParts({[&d, length] { return downloadPart(d, 0, length, 5); }});
}

int resumedDownload(Download& d, const std::string& recordPath, std::vector<DownloadRecord> records)
{
    Fd record(openOwn(recordPath, O_TRUNC));
    if (record.get() < 0)
        return TQ_ERR_LOCAL_FILE;
    d.book.fd = record.get();
    d.book.records = std::move(records);
    // Written back at once, so a failure before the first chunk keeps them.
    WriteRecords(d.book.fd, d.book.records);
    std::vector<std::function<int()>> jobs;
    int64_t total = 0;
    int64_t done = 0;
    for (const DownloadRecord& r : d.book.records) {
        total = std::max(total, r.end);
        done += r.current - r.start;
        if (r.current < r.end) {
            int64_t from = r.current;
            int64_t to = r.end;
            jobs.push_back([&d, from, to] { return downloadPart(d, from, to, 0); });
        }
    }
    d.task->total = total;
    d.task->done = done;
    return RunParts(jobs);
}

bool exists(const std::string& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Rename, or copy and remove when the rename is refused (another file system).
int finish(const std::string& partial, const std::string& finalName)
{
    if (::rename(partial.c_str(), finalName.c_str()) == 0)
        return 0;
    TQ_LOG_E("rename failed,errno=%d", errno);
    Fd in(::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    Fd out(::open(finalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (in.get() < 0 || out.get() < 0)
        return TQ_ERR_LOCAL_FILE;
    std::unique_ptr<char[]> buf(new char[kStreamChunk]);
    int64_t pos = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buf.get(), kStreamChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return TQ_ERR_LOCAL_FILE;
        if (n == 0)
            break;
        if (!writeAll(out.get(), buf.get(), static_cast<size_t>(n), pos))
            return TQ_ERR_LOCAL_FILE;
        pos += n;
    }
    ::unlink(partial.c_str());
    return 0;
}

}  // namespace

int tqFDownload(router_task* rt, const std::string& remotePath, const void* handle, const std::string& localFolder,
                tq_stream_callback callback, void* user)
{
    if (!rt)
        rt = tqRouterTask();
    auto task = std::make_unique<tq_stream_task>();
    task->handle = handle;
    task->callback = callback;
    task->user = user;
    LinkStream(rt, &router_task::downloadList, task.get());

    int rc = 0;
    std::string localName;
    if (!LocalNameFor(localFolder, remotePath, localName)) {
        TQ_LOG_E("refused local name for %s", remotePath.c_str());
        rc = TQ_ERR_ARGUMENT;
    }
    if (rc == 0) {
        auto d = std::make_unique<Download>();
        tqFillClientInfo(d->proto, TqPort::File);
        d->proto.path = remotePath;
        d->task = task.get();
        std::string finalName = UniqueLocalName(localName);
        d->partialPath = finalName + ".tqc";
        std::string recordPath = finalName + ".tqc.cfg";
        std::string identityPath = finalName + ".tqc.id";
        DownloadIdentity now;
        {
            std::lock_guard g(rt->lock);
            now.deviceId = rt->deviceId;
        }
        now.path = remotePath;
        rc = querySize(d->proto, now.size, now.modifyTime);
        d->modifyTime = now.modifyTime;
        // A partial file is resumed only when it was taken from this box's
        // file as it is now; a pair found without that proof is not ours.
        std::vector<DownloadRecord> records;
        DownloadIdentity saved;
        if (rc == 0 && exists(d->partialPath) && exists(recordPath) && ReadIdentityFile(identityPath, saved) &&
            saved == now)
            records = ReadRecordFile(recordPath);
        if (rc != 0) {
            // nothing to do without the remote file's size
        } else if (validRecords(records, d->partialPath, now.size)) {
            rc = resumedDownload(*d, recordPath, std::move(records));
        } else {
            ::unlink(d->partialPath.c_str());
            ::unlink(recordPath.c_str());
            ::unlink(identityPath.c_str());
            rc = freshDownload(*d, recordPath, identityPath, now);
        }
        if (rc == 0) {
            rc = finish(d->partialPath, finalName);
            if (rc == 0) {
                ::unlink(recordPath.c_str());
                ::unlink(identityPath.c_str());
            }
        }
    }
    UnlinkStream(rt, &router_task::downloadList, task.get());
    return rc;
}

void tqFDownloadTaskCancel(const void* handle)
{
    ForEachStream(true, [handle](tq_stream_task& t) {
        if (t.handle == handle)
            t.state = TQ_CANCELLED;
    });
}
