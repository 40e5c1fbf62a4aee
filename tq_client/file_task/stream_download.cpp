#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/easy_log.h"
#include "tq_client/codec/codec.h"
#include "tq_client/file_task/download_record.h"
#include "tq_client/file_task/local_name.h"
#include "tq_client/file_task/partial_names.h"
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
    bool listed = false;             // size and time came from a listing
    std::atomic<bool> stale{false};  // a range answer contradicted the listing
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
    // hole or a splice in the final file: the part fails before a byte is
    // written.
    if (c.contentLength < end - offset || (d.modifyTime != 0 && c.modifyTime != 0 && c.modifyTime != d.modifyTime)) {
        TQ_LOG_E("range answer of %lld bytes (time %lld) for [%lld, %lld)", static_cast<long long>(c.contentLength),
                 static_cast<long long>(c.modifyTime), static_cast<long long>(offset), static_cast<long long>(end));
        if (d.listed)
            d.stale = true;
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

struct LocalNames {
    std::string final;
    std::string partial;
    std::string record;
    std::string identity;
};

std::unique_ptr<Download> newDownload(const std::string& remotePath, const LocalNames& names, tq_stream_task* task,
                                      bool listed)
{
    auto d = std::make_unique<Download>();
    tqFillClientInfo(d->proto, TqPort::File);
    d->proto.path = remotePath;
    d->task = task;
    d->partialPath = names.partial;
    d->listed = listed;
    return d;
}

// Resumes the partial file when it was taken from the box's file as `now`
// describes it (a pair found without that proof is not ours), else starts
// afresh; renames the complete file to its final name. Only files under the
// download's own names are read or removed.
int fetch(Download& d, const LocalNames& names, const DownloadIdentity& now)
{
    d.modifyTime = now.modifyTime;
    std::vector<DownloadRecord> records;
    DownloadIdentity saved;
    if (exists(names.partial) && exists(names.record) && ReadIdentityFile(names.identity, saved) && saved == now)
        records = ReadRecordFile(names.record);
    int rc = 0;
    if (validRecords(records, names.partial, now.size)) {
        rc = resumedDownload(d, names.record, std::move(records));
    } else {
        ::unlink(names.partial.c_str());
        ::unlink(names.record.c_str());
        ::unlink(names.identity.c_str());
        rc = freshDownload(d, names.record, names.identity, now);
    }
    if (rc != 0)
        return rc;
    rc = finish(names.partial, names.final);
    if (rc == 0) {
        ::unlink(names.record.c_str());
        ::unlink(names.identity.c_str());
    }
    return rc;
}

}  // namespace

int tqFDownload(router_task* rt, const std::string& remotePath, const void* handle, const std::string& localFolder,
                tq_stream_callback callback, void* user, const ListedFile& listed)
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
        LocalNames names;
        names.final = UniqueLocalName(localName);
        DownloadIdentity now;
        std::string configDir;
        {
            std::lock_guard g(rt->lock);
            now.deviceId = rt->deviceId;
            configDir = rt->configDir;
        }
        const PartialNames own = PartialNamesFor(configDir, now.deviceId, remotePath, names.final);
        names.partial = own.partial;
        names.record = own.record;
        names.identity = own.identity;
        now.downloadId = own.id;
        now.path = remotePath;
        bool asked = false;
        if (listed.known()) {
            now.size = listed.size;
            now.modifyTime = listed.modifyTime;
            auto d = newDownload(remotePath, names, task.get(), true);
            rc = fetch(*d, names, now);
            // The file changed since the listing: what the box says now counts.
            asked = rc != 0 && d->stale.load() && task->state.load() == 0;
            if (asked)
                TQ_LOG_M("listing of %s is out of date, asking the box", remotePath.c_str());
        }
        if (!listed.known() || asked) {
            auto d = newDownload(remotePath, names, task.get(), false);
            rc = querySize(d->proto, now.size, now.modifyTime);
            if (rc == 0)
                rc = fetch(*d, names, now);
        }
    }
    UnlinkStream(rt, &router_task::downloadList, task.get());
    return rc;
}

int tqFStat(const std::string& remotePath, int64_t& size, int64_t& modifyTime)
{
    client_info c;
    tqFillClientInfo(c, TqPort::File);
    c.path = remotePath;
    return querySize(c, size, modifyTime);
}

void tqFDownloadTaskCancel(const void* handle)
{
    ForEachStream(true, [handle](tq_stream_task& t) {
        if (t.handle == handle)
            t.state = TQ_CANCELLED;
    });
}
