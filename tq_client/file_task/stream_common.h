// Helpers shared by the download and upload part threads: opening a stream
// connection with its request, bounded waits on a non-blocking socket, and
// running part threads. Internal to the file service.
#pragma once

#include <functional>
#include <vector>

#include "tq_client/client_info.h"
#include "tq_client/session/router_task.h"
#include "tq_client/transport/transport.h"

namespace filetask {

// A stalled stream gives up after this long without progress (the box's
// 300,000 one-in-ten-millisecond tries).
constexpr int kStallLimitMs = 30000;
constexpr int kPollSliceMs = 100;

// Builds c's request, connects (stream variant), optionally turns on
// SO_KEEPALIVE, switches to non-blocking and sends the frame.
// 0, TQ_ERR_SEND, or the builder's code.
int OpenStream(client_info& c, tqmsg::Socket& s, bool keepAlive);

// Waits up to one slice for `events` on `fd`; adds the time waited to
// `stalledMs`. Returns false once the stall limit is passed.
bool WaitSlice(int fd, short events, int& stalledMs);

// Runs every job on its own thread and joins them in order. The result is the
// last non-zero result joined (a failed part must not be hidden by a later
// one that succeeded); TQ_ERR_THREAD when a thread could not be started (no
// further threads are started then).
int RunParts(const std::vector<std::function<int()>>& jobs);

// Links `task` at the front of `list` under rt's lock (rt may be null), and
// unlinks it. The task is also kept in the file service's own registry,
// which the cancel calls walk.
void LinkStream(router_task* rt, std::list<tq_stream_task*> router_task::*list, tq_stream_task* task);
void UnlinkStream(router_task* rt, std::list<tq_stream_task*> router_task::*list, tq_stream_task* task);

// Applies `fn` to every running download (or upload) under the registry's lock.
void ForEachStream(bool downloads, const std::function<void(tq_stream_task&)>& fn);

}  // namespace filetask
