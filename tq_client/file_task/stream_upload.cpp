#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "base/easy_log.h"
#include "tq_client/codec/codec.h"
#include "tq_client/file_task/stream_common.h"
#include "tq_client/file_task/stream_transfer.h"
#include "tq_client/session/session.h"

using namespace filetask;

namespace {

struct Upload {
    client_info proto;  // connection values, remote path, size and time
    std::string localPath;
    tq_stream_task* task = nullptr;
    // Set by a part whose stream the box kept open past the close wait.
    std::atomic<bool> unconfirmed{false};
    // Through the tunnel our stream ends at the local agent, which takes every
    // byte at once, so the box may still be writing when the agent closes.
    bool viaTunnel = false;
};

// How long a sent part waits for the box to close its stream, and how often
// the box is asked while it may still be writing the last bytes.
constexpr int kConfirmWaitMs = 15000;
constexpr int kCheckTries = 10;
constexpr auto kCheckPause = std::chrono::milliseconds(500);

enum class Confirm { Stored, Refused, Unknown, Cancelled };

// Bytes of ours the box has not acknowledged (the closing FIN counts one).
int unacknowledged(int fd)
{
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// The kernel accepting the last byte says nothing about the box: when it
// cuts the stream late, the tail may still sit in socket buffers. So the
// write side is closed and the box's close awaited. A close with all our
// bytes acknowledged means the box read them all (a box closing with unread
// data resets the stream instead); a reset, or a close with bytes still
// outstanding, means it dropped some. Reading is not storing (a box whose
// disk write failed may read the rest and close normally), so every upload
// is also confirmed by asking the box (checkStored).
Confirm awaitBoxClose(int fd, const tq_stream_task* task)
{
    if (::shutdown(fd, SHUT_WR) != 0)
        return Confirm::Refused;
    char sink[512];
    for (int waitedMs = 0; waitedMs < kConfirmWaitMs;) {
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n > 0)
            continue;  // an answer this client does not read
        if (n == 0) {
            // Our FIN's acknowledgement may trail the box's own.
            for (int i = 0; i < 100 && unacknowledged(fd) > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int left = unacknowledged(fd);
            if (left >= 0 && left <= 1)
                return Confirm::Stored;
            TQ_LOG_E("box closed the stream with %d bytes unacknowledged", left);
            return Confirm::Refused;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            TQ_LOG_E("upload stream reset by the box, errno = %d", errno);
            return Confirm::Refused;
        }
        if (task->state.load() != 0)
            return Confirm::Cancelled;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) == 0)
            waitedMs += kPollSliceMs;
    }
    return Confirm::Unknown;
}

// What the box's own records say of a sent upload.
enum class Stored { Yes, Lacking, Unknown };

// Where 108 keeps no record (status 0), a finished upload and one the box
// never stored look alike: then the file itself must be there with our size
// and, when the box gives one, our time.
int attributesMatch(const Upload& u, Stored& out)
{
    client_info attr = u.proto;
    attr.cmd = 105;
    attr.fileSize = -1;
    attr.isFolder = -1;
    attr.fileTime = 0;
    int rc = tq_file_prcs_task(&attr);
    if (rc == TQ_PATH_NOT_EXIST) {
        out = Stored::Lacking;
        return 0;
    }
    if (rc != 0) return rc;
    const bool sameTime = attr.fileTime == 0 || attr.fileTime == static_cast<int32_t>(u.proto.modifyTime);
    out = attr.isFolder == 0 && attr.fileSize == u.proto.fileSize && sameTime ? Stored::Yes : Stored::Lacking;
    if (out == Stored::Lacking)
        TQ_LOG_E("box file %s has size %lld time %d, not %lld %lld", u.proto.path.c_str(),
                 static_cast<long long>(attr.fileSize), attr.fileTime, static_cast<long long>(u.proto.fileSize),
                 static_cast<long long>(u.proto.modifyTime));
    return 0;
}

// One ask: 108 for missing parts; a partial record means not done.
int askStored(const Upload& u, Stored& out)
{
    client_info check = u.proto;
    check.cmd = 108;
    if (int rc = tq_file_prcs_task(&check)) return rc;
    if (check.status == 1) {
        out = check.incomplete.empty() ? Stored::Yes : Stored::Lacking;
        return 0;
    }
    return attributesMatch(u, out);
}

// Asks the box whether it holds the whole upload. After a stream the box
// closed itself one ask is enough; through the tunnel, or when the box kept
// the stream open, it may still be writing the last bytes, so it is asked
// again a few times. Only the box's word confirms.
int checkStored(const Upload& u, int tries)
{
    for (int i = 0; i < tries; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kCheckPause);
        Stored stored = Stored::Unknown;
        if (int rc = askStored(u, stored)) return rc;
        if (stored == Stored::Yes) return 0;
    }
    TQ_LOG_E("box still lacks parts of %s", u.proto.path.c_str());
    return TQ_ERR_SEND;
}

void notify(tq_stream_task* task)
{
    if (task->callback)
        task->callback(task);
}

// Sends all of `data` unless cancelled. 0, TQ_CANCELLED, 10103 after the
// stall limit, TQ_ERR_CLOSED on a send error.
int sendChunk(int fd, const char* data, size_t len, tq_stream_task* task, int64_t sentBefore)
{
    int stalledMs = 0;
    while (len > 0) {
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            sentBefore += n;
            stalledMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (task->state.load() != 0)
                return TQ_CANCELLED;
            if (!WaitSlice(fd, POLLOUT, stalledMs)) {
                TQ_LOG_E("wait server reponsed timeout!!!");
                return 10103;
            }
            continue;
        }
        TQ_LOG_E("server disconnected positive，errno = %d,bytes_write = %lld", errno,
                 static_cast<long long>(sentBefore));
        return TQ_ERR_CLOSED;
    }
    return 0;
}

// One part: [offset, end) of the local file to the box.
int uploadPart(Upload& u, int64_t offset, int64_t end)
{
    client_info c = u.proto;
    c.cmd = 107;
    c.offset = offset;
    c.length = end;
    tqmsg::Socket s;
    int rc = OpenStream(c, s, true);
    if (rc != 0)
        return rc;
    int fd = ::open(u.localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TQ_LOG_E("CreateFile failed %s", u.localPath.c_str());
        return TQ_ERR_LOCAL_FILE;
    }
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        TQ_LOG_E("SetFilePointer failed! seek_ret=%d,srcPath=%s,p_client_info->offset=%lld", -1,
                 u.localPath.c_str(), static_cast<long long>(offset));
        return TQ_ERR_TIMEOUT;
    }
    tq_stream_task* task = u.task;
    std::unique_ptr<char[]> buf(new char[kStreamChunk]);
    int64_t pos = offset;
    while (pos < end && task->state.load() == 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kStreamChunk), end - pos));
        ssize_t n = ::read(fd, buf.get(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TQ_LOG_E("win read file error %d, file = %s", errno, u.localPath.c_str());
            rc = TQ_ERR_LOCAL_FILE;
            break;
        }
        if (n == 0) {
            rc = TQ_ERR_SEND;
            break;
        }
        rc = sendChunk(s.get(), buf.get(), static_cast<size_t>(n), task, pos - offset);
        if (rc == TQ_CANCELLED) {
            rc = 0;
            break;
        }
        if (rc != 0)
            break;
        pos += n;
        int64_t done = (task->done += n);
        if (done != task->total.load())
            notify(task);
    }
    TQ_LOG_M("already_bytes %lld, length %lld", static_cast<long long>(pos), static_cast<long long>(end));
    if (rc != 0)
        return rc;
    if (task->state.load() != 0) {
        TQ_LOG_E("cancel upload succ or network error");
        return task->state.load() == TQ_CANCELLED ? TQ_CANCELLED : TQ_ERR_SEND;
    }
    switch (awaitBoxClose(s.get(), task)) {
    case Confirm::Stored:
        break;
    case Confirm::Refused:
        return TQ_ERR_CLOSED;
    case Confirm::Cancelled:
        return TQ_CANCELLED;
    case Confirm::Unknown:
        u.unconfirmed = true;
        break;
    }
    return 0;
}

}  // namespace

int TQ_FileUpload(router_task* rt, uint32_t seq, tq_stream_callback callback, const std::string& localPath,
                  const std::string& remotePath, void* user)
{
    if (!rt)
        rt = tqRouterTask();
    auto task = std::make_unique<tq_stream_task>();
    task->seq = seq;
    task->callback = callback;
    task->user = user;
    LinkStream(rt, &router_task::uploadList, task.get());

    int rc = 0;
    struct stat st {};
    if (::stat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        TQ_LOG_E("file is not exist");
        rc = TQ_ERR_LOCAL_FILE;
    }
    if (rc == 0) {
        auto u = std::make_unique<Upload>();
        tqFillClientInfo(u->proto, TqPort::File);
        u->proto.path = remotePath;
        u->proto.fileSize = st.st_size;
        u->proto.modifyTime = st.st_mtim.tv_sec;
        u->localPath = localPath;
        u->task = task.get();
        u->viaTunnel = tqBoxState().viaTunnel;
        TQ_LOG_M("p_client_info.modifyTime = %u, p_client_info.file_length=%lld",
                 static_cast<unsigned>(u->proto.modifyTime), static_cast<long long>(st.st_size));

        client_info check = u->proto;
        check.cmd = 108;
        rc = tq_file_prcs_task(&check);
        if (rc != 0)
            TQ_LOG_E("_handle_file_upload_req err %d", rc);
        std::vector<std::function<int()>> jobs;
        // Progress covers the whole file: parts the box already holds count as done.
        int64_t missing = 0;
        if (rc == 0 && check.status == 1) {
            for (const incomplete_range& r : check.incomplete) {
                int64_t from = std::max<int64_t>(0, r.start);
                int64_t to = std::min<int64_t>(st.st_size, r.end);
                if (from >= to)
                    continue;
                missing += to - from;
                jobs.push_back([&u, from, to] { return uploadPart(*u, from, to); });
            }
        } else if (rc == 0) {
            missing = st.st_size;
            int64_t size = st.st_size;
            jobs.push_back([&u, size] { return uploadPart(*u, 0, size); });
        }
        if (rc == 0) {
            task->total = st.st_size;
            task->done = st.st_size - missing;
            rc = RunParts(jobs);
        }
        if (rc == 0 && !jobs.empty()) rc = checkStored(*u, u->unconfirmed || u->viaTunnel ? kCheckTries : 1);
        // The last progress report, done equal to total, only for bytes the
        // box confirmed.
        if (rc == 0 && !jobs.empty())
            notify(task.get());
    }
    if (rc == 0)
        TQ_LOG_M("upload finish! ok.\n");
    else
        TQ_LOG_E("upload error! errno=%#x\n", static_cast<unsigned>(rc));
    UnlinkStream(rt, &router_task::uploadList, task.get());
    return rc;
}

namespace {

void cancelUploads(bool all, uint32_t seq)
{
    ForEachStream(false, [all, seq](tq_stream_task& t) {
        if (all || t.seq == seq)
            t.state = TQ_CANCELLED;
    });
}

}  // namespace

void tqFStreamUploadTaskCancel(uint32_t seq)
{
    TQ_LOG_M("upload_seq = %u", seq);
    cancelUploads(false, seq);
}

void tqFStreamUploadAllTaskCancel()
{
    cancelUploads(true, 0);
}
