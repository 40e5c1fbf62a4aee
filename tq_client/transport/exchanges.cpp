// Request/answer exchanges of the device link, one TCP connection each.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/easy_log.h"
#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/transport/transport.h"

using namespace tqmsg;

namespace {

// Runs each device-link request as one short TCP exchange: a codec family builds the request into
// the record's retstr, the frame layer sends it and reads the answer into recv_buf, and the same
// family parses it. The record carries all shared state: address, wait, live descriptor, answer
// and the box's error. Plain commands go through commandExchange once, listings read a bare stream
// until the box closes, copy alternates keep-alives with short waits, and progress tasks read
// answers until a callback ends them. An ExchangeEnd declared after the Socket cleans up on every
// return path.
enum class Family { Session, Router, File };

// Largest bare listing answer kept in memory. The answer has no frame, so the
// frame cap does not apply; a folder of 1,000,000 entries with long names
// takes about 400 MiB of text.
constexpr size_t kMaxListing = size_t{1} << 30;

void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Only reached for the file family when the record has no positive wait: commands 109, 125, 206
// and 217 get 20,000 ms, all others 10,000 ms.
int defaultTimeout(const client_info& c)
{
    switch (c.cmd) {
    case 109:
    case 125:
    case 206:
    case 217:
        return kTimeoutLongFileCommand;
    default:
        return kTimeoutCommand;
    }
}

// Frees the record's connection and texts whatever the outcome.
struct ExchangeEnd {
    client_info& c;
    Socket& s;
    bool logClose;
    // Runs before the Socket it refers to is destroyed, because each exchange declares it after
    // that Socket. It logs the close only when asked, closes the descriptor, sets the record's
    // socket to -1 and frees both texts, so no answer outlives the call.
    ~ExchangeEnd()
    {
        if (logClose && s.valid()) TQ_LOG_M("close client socket fd %d", s.get());
        s.reset();
        c.socket = -1;
        c.recv_buf.clear();
        c.recv_buf.shrink_to_fit();
        c.retstr.clear();
        c.retstr.shrink_to_fit();
    }
};

// A non-zero result stops the exchange before any connection is made; the final return is reached
// only for a value outside the three families.
int build(client_info& c, Family f)
{
    switch (f) {
    case Family::Session: {
        int rc = api_process(c);
        if (rc != 0) TQ_LOG_E("api_process failed! ret: %d", rc);
        return rc;
    }
    case Family::Router:
        TQ_LOG_M("p_client_info->cmd = %d", c.cmd);
        return router_process(c);
    case Family::File: {
        int rc = file_process(c);
        if (rc != 0) TQ_LOG_E("file_process fail");
        return rc;
    }
    }
    return TQ_ERR_UNKNOWN_CMD;
}

int parse(client_info& c, Family f)
{
    int rc = 0;
    switch (f) {
    case Family::Session:
        rc = api_parse(c);
        if (rc != 0) TQ_LOG_E("_parse_server_json failed!");
        return rc;
    case Family::Router:
        rc = router_parse(c);
        break;
    case Family::File:
        rc = file_parse(c);
        break;
    }
    if (rc != 0) TQ_LOG_E("parser json error");
    return rc;
}

// Only a positive payload length counts as success; a closed peer and a time-out keep their
// meaning, and every other value, an empty frame included, becomes TQ_ERR_SEND.
int mapReceive(int rc)
{
    if (rc > 0) return 0;
    if (rc == MSGRET_PEER_CLOSED) return TQ_ERR_CLOSED;
    if (rc == MSGRET_TIMED_OUT) return TQ_ERR_TIMEOUT;
    TQ_LOG_E("_recv_req_from_client failed!");
    return TQ_ERR_SEND;
}

int commandExchange(client_info& c, Family f)
{
    if (c.time_out <= 0) c.time_out = f == Family::File ? defaultTimeout(c) : kTimeoutCommand;
    Socket s;
    ExchangeEnd end{c, s, f == Family::File};
    int rc = build(c, f);
    if (rc != 0) return rc;
    if (TQ_MsgConnect(c.ip, c.port, s) != 0) {
        if (f == Family::Router) {
            TQ_LOG_E("client init error");
            return TQ_ERR_CLOSED;
        }
        return TQ_ERR_SEND;
    }
    c.socket = s.get();
    // Only file commands run non-blocking, which is why they pair with the retrying send and the
    // patient receive below; session and router commands use the blocking calls.
    if (f == Family::File) setNonBlocking(s.get());
    rc = f == Family::File ? TQ_MsgSendRetry(s.get(), c.retstr.data(), c.retstr.size())
                           : TQ_MsgSend(s.get(), c.retstr.data(), c.retstr.size());
    if (rc != 0) {
        TQ_LOG_E("send result to client failed, We will exit thread now!");
        return TQ_ERR_SEND;
    }
    int wait = c.time_out;
    // The wait bounds each single read, not the whole answer, so a slow but steady box is not cut
    // off.
    rc = f == Family::File ? TQ_MsgReceive_Try(s.get(), c.recv_buf, wait) : TQ_MsgReceive(s.get(), c.recv_buf, &wait);
    rc = mapReceive(rc);
    if (rc != 0) return rc;
    return parse(c, f);
}

// With no shared flag and an empty callback this is never true.
bool isCancelled(const client_info& c, const std::function<bool()>& cancelled)
{
    if (c.cancel && c.cancel->load() == TQ_CANCELLED) return true;
    return cancelled && cancelled();
}

// Builds a file request and sends it on a fresh non-blocking stream connection.
int openStreamExchange(client_info& c, Socket& s)
{
    int rc = build(c, Family::File);
    if (rc != 0) return rc;
    // The stream connect sets no SO_LINGER, unlike TQ_MsgConnect; the caller owns s, and its
    // ExchangeEnd closes it.
    if (TQ_MsgConnectStream(c.ip, c.port, s) != 0) return TQ_ERR_SEND;
    c.socket = s.get();
    setNonBlocking(s.get());
    if (TQ_MsgSendRetry(s.get(), c.retstr.data(), c.retstr.size()) != 0) {
        TQ_LOG_E("send result to client failed, We will exit thread now!");
        return TQ_ERR_SEND;
    }
    return 0;
}

// Reads answers one after another on one connection, each bounded by c.time_out; a parse failure
// or a non-zero c.error ends the loop with that code. onAnswer decides the rest: 0 waits again, a
// positive value ends with 0, a negative one ends with itself; with no callback the first answer
// ends it.
int progressExchange(client_info& c, int defaultWait, const std::function<int(client_info*)>& onAnswer)
{
    if (c.time_out <= 0) c.time_out = defaultWait;
    Socket s;
    ExchangeEnd end{c, s, true};
    int rc = openStreamExchange(c, s);
    if (rc != 0) return rc;
    for (;;) {
        rc = TQ_MsgReceive_Try(s.get(), c.recv_buf, c.time_out);
        if (rc == MSGRET_PEER_CLOSED) {
            TQ_LOG_E("Device disconnected !!!");
            return TQ_ERR_CLOSED;
        }
        if (rc == MSGRET_TIMED_OUT) {
            TQ_LOG_E("Connect time out !!!");
            return TQ_ERR_TIMEOUT;
        }
        if (rc < 0) return TQ_ERR_SEND;
        rc = parse(c, Family::File);
        if (rc != 0) return rc;
        if (c.error != 0) return c.error;
        int next = onAnswer ? onAnswer(&c) : 1;
        if (next < 0) return next;
        if (next > 0) return 0;
    }
}

}  // namespace

int tq_client_prcs_task(client_info* info)
{
    if (!info) return TQ_ERR_ARGUMENT;
    int rc = commandExchange(*info, Family::Session);
    if (rc != 0) TQ_LOG_E("tq_client_prcs_task failed! ret: %d", rc);
    return rc;
}

int tq_router_prcs_task(client_info* info)
{
    if (!info) return TQ_ERR_ARGUMENT;
    return commandExchange(*info, Family::Router);
}

int tq_file_prcs_task(client_info* info)
{
    if (!info) return TQ_ERR_ARGUMENT;
    int rc = commandExchange(*info, Family::File);
    return rc != 0 ? rc : info->error;
}

int tq_list_prcs_task(client_info* info)
{
    if (!info) return TQ_ERR_ARGUMENT;
    client_info& c = *info;
    if (c.time_out <= 0) c.time_out = kTimeoutListingChunk;
    Socket s;
    ExchangeEnd end{c, s, true};
    int rc = build(c, Family::File);
    if (rc != 0) return rc;
    if (TQ_MsgConnect(c.ip, c.port, s) != 0) {
        c.error = TQ_ERR_CLOSED;
        return TQ_ERR_CLOSED;
    }
    c.socket = s.get();
    if (TQ_MsgSend(s.get(), c.retstr.data(), c.retstr.size()) != 0) {
        TQ_LOG_E("send result to client failed, We will exit thread now!");
        return TQ_ERR_SEND;
    }
    std::string& buf = c.recv_buf;
    // The buffer starts at one chunk and doubles when full, up to cap. With listingCap 20,000 it
    // starts at 16,384 bytes, grows once to 20,000, and if that fills too the listing fails with
    // TQ_ERR_NO_MEMORY.
    const size_t cap = c.listingCap > 0 ? c.listingCap : kMaxListing;
    size_t used = 0;
    buf.assign(std::min(cap, kListingChunk), '\0');
    for (;;) {
        if (TQ_MsgWaitReadable(s.get(), c.time_out) != 0) return TQ_ERR_TIMEOUT;
        ssize_t n = recv(s.get(), buf.data() + used, buf.size() - used, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the box's close ends the answer; an error ends it the same way
        used += static_cast<size_t>(n);
        if (used == buf.size()) {
            // Doubling keeps a large answer's copies linear in its size.
            if (buf.size() >= cap) {
                TQ_LOG_E("listing answer above %ld bytes", static_cast<long>(cap));
                return TQ_ERR_NO_MEMORY;
            }
            buf.resize(std::min(cap, buf.size() * 2), '\0');
        }
    }
    TQ_LOG_M("sock disconnect");
    buf.resize(used);
    rc = parse(c, Family::File);
    return rc != 0 ? rc : c.error;
}

int tq_copy_prcs_task(client_info* info, const std::function<bool()>& cancelled)
{
    if (!info) return TQ_ERR_ARGUMENT;
    client_info& c = *info;
    // The record's wait is always overwritten here, whatever the caller set.
    c.time_out = kTimeoutCopyWait;
    Socket s;
    ExchangeEnd end{c, s, true};
    int rc = openStreamExchange(c, s);
    if (rc != 0) return rc;
    for (;;) {
        if (isCancelled(c, cancelled)) return TQ_CANCELLED;
        // A bare keep-alive goes out every round, about every 500 ms while the box works; only a
        // closed peer ends the loop here, other send results fall through to the receive.
        rc = TQ_MsgSendRaw(s.get(), kCopyKeepAlive, kCopyKeepAliveLength);
        if (rc == MSGRET_PEER_CLOSED) return TQ_ERR_CLOSED;
        int wait = kTimeoutCopyWait;
        rc = TQ_MsgReceive(s.get(), c.recv_buf, &wait);
        if (rc >= 0) {
            rc = parse(c, Family::File);
            return rc != 0 ? rc : c.error;
        }
        if (rc == MSGRET_PEER_CLOSED) return TQ_ERR_CLOSED;
        if (rc == MSGRET_TIMED_OUT) continue;
        // A broken or desynchronised connection never recovers; waiting on it
        // would spin for ever.
        TQ_LOG_E("_recv_req_from_client failed!");
        return TQ_ERR_SEND;
    }
}

// Each answer may take up to 60,000 ms unless the record sets its own wait.
int tq_encrypt_prcs_task(client_info* info, const std::function<int(client_info*)>& onAnswer)
{
    if (!info) return TQ_ERR_ARGUMENT;
    return progressExchange(*info, kTimeoutVaultMove, onAnswer);
}

int tq_search_prcs_task(client_info* info, const std::function<int(client_info*)>& onAnswer)
{
    if (!info) return TQ_ERR_ARGUMENT;
    return progressExchange(*info, kTimeoutSearch, onAnswer);
}
