/*
 * Opens request streams, waits on non-blocking sockets in bounded slices, runs transfer parts on
 * threads, and keeps a service-wide registry of running stream tasks. The part loops call
 * WaitSlice whenever a socket would block, so stalled time adds up toward kStallLimitMs.
 * LinkStream and UnlinkStream bracket each transfer, keeping its task both in the router task's
 * list and in the registry that ForEachStream walks to cancel.
 */
#include "tq_client/file_task/stream_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/easy_log.h"
#include "tq_client/codec/codec.h"

namespace filetask {

int OpenStream(client_info& c, tqmsg::Socket& s, bool keepAlive)
{
    // A builder failure returns its own code before any connection is made.
    int rc = file_process(c);
    if (rc != 0)
        return rc;
    if (tqmsg::TQ_MsgConnectStream(c.ip, c.port, s) != 0)
        return TQ_ERR_SEND;
    // Set before keep-alive and sending, so c.socket holds the descriptor even when those steps
    // fail.
    c.socket = s.get();
    if (keepAlive) {
        int on = 1;
        if (setsockopt(s.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
            TQ_LOG_E("Unsupported option SO_KEEPALIVE: %d", errno);
            return TQ_ERR_SEND;
        }
    }
    int flags = fcntl(s.get(), F_GETFL, 0);
    if (flags >= 0)
        fcntl(s.get(), F_SETFL, flags | O_NONBLOCK);
    if (tqmsg::TQ_MsgSend(s.get(), c.retstr.data(), c.retstr.size()) != 0)
        return TQ_ERR_SEND;
    return 0;
}

bool WaitSlice(int fd, short events, int& stalledMs)
{
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, kPollSliceMs);
    // A timeout or a poll error other than EINTR counts one full slice; an interrupted poll adds
    // nothing. For example, 300 empty 100 ms slices reach 30000 and return false.
    if (rc == 0)
        stalledMs += kPollSliceMs;
    else if (rc < 0 && errno != EINTR)
        stalledMs += kPollSliceMs;
    return stalledMs < kStallLimitMs;
}

int RunParts(const std::vector<std::function<int()>>& jobs)
{
    // A one-part transfer (every small file) runs in the caller's thread.
    if (jobs.size() == 1)
        return jobs[0]();
    std::vector<int> results(jobs.size(), 0);
    std::vector<std::jthread> threads;
    int rc = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        try {
            // Each thread writes only its own slot, and every started thread is joined before
            // return, so results and jobs outlive them.
            threads.emplace_back([&results, &jobs, i] { results[i] = jobs[i](); });
        } catch (const std::system_error&) {
            TQ_LOG_E("pthread_create error");
            rc = TQ_ERR_THREAD;
            break;
        }
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        if (results[i] != 0)
            rc = results[i];
    }
    return rc;
}

namespace {

std::mutex g_streamLock;
std::list<tq_stream_task*> g_downloads;
std::list<tq_stream_task*> g_uploads;

std::list<tq_stream_task*>& registry(std::list<tq_stream_task*> router_task::*list)
{
    // Any member pointer other than downloadList selects the uploads.
    return list == &router_task::downloadList ? g_downloads : g_uploads;
}

}  // namespace

void LinkStream(router_task* rt, std::list<tq_stream_task*> router_task::*list, tq_stream_task* task)
{
    {
        std::lock_guard lock(g_streamLock);
        // The global lock is released before rt's lock is taken, so the two are never held
        // together.
        registry(list).push_front(task);
    }
    if (!rt)
        return;
    std::lock_guard lock(rt->lock);
    (rt->*list).push_front(task);
}

void UnlinkStream(router_task* rt, std::list<tq_stream_task*> router_task::*list, tq_stream_task* task)
{
    if (rt) {
        std::lock_guard lock(rt->lock);
        (rt->*list).remove(task);
    }
    std::lock_guard lock(g_streamLock);
    registry(list).remove(task);
}

void ForEachStream(bool downloads, const std::function<void(tq_stream_task&)>& fn)
{
    std::lock_guard lock(g_streamLock);
    for (tq_stream_task* t : downloads ? g_downloads : g_uploads)
        fn(*t);
}

}  // namespace filetask
