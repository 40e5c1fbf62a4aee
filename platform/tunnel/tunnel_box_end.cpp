/*
 * Runs the box side of the tunnel. An accept thread polls the listener and starts one thread per
 * connection. Each thread sends a challenge and then branches on the agent's first frame. A hello
 * is checked against the configured UID and authentication data; if it passes, it registers a
 * session whose key later authenticates stream frames, and the thread keeps the control channel
 * alive and drops the session when it ends. A stream frame must prove a live session's key before
 * the box connects to an allowed port and splices it through AEAD records. One mutex guards the
 * session, failure and pending maps and the open-stream count.
 */
#include "platform/tunnel/tunnel_box_end.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_records.h"
#include "platform/tunnel/tunnel_wire.h"

namespace platform {

using namespace tunnelwire;

namespace {

// Handshake frames get 5 s to be written and the box's connect to its target gets 3 s. The accept
// loop wakes every 200 ms, so it sees a stop request within that time.
constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kPollMs = 200;

using Clock = std::chrono::steady_clock;

// The thread holds its own copy of the done flag, so it can set the flag at exit without touching
// the list entry that the accept loop may be erasing.
struct Conn {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// The key is the session key derived at the hello and used to check every stream's MAC; streams
// counts this session's open streams against maxStreamsPerSession.
struct BoxSession {
    std::string key;
    int streams = 0;
};

// first is the time of the first counted failure; the window runs from it, not from the latest
// failure.
struct Failures {
    int count = 0;
    Clock::time_point first;
};

}  // namespace

struct TunnelBoxEnd::Impl {
    TunnelBoxEndConfig cfg;
    Fd listener;
    uint16_t port = 0;
    std::jthread acceptThread;

    mutable std::mutex mutex;
    // Keyed by the raw session id bytes, as sent in the welcome and in each stream frame.
    std::map<std::string, BoxSession> sessions;  // session id bytes -> session
    std::map<std::string, Failures> failures;    // peer address -> failed logins
    std::map<std::string, int> pendingFrom;      // peer address -> handshakes in progress
    // openStreams is the live stream count and is guarded by the mutex. streams only grows,
    // counting every stream that reached its splice. pending mirrors the total of pendingFrom.
    int openStreams = 0;
    std::atomic<int> streams{0};
    std::atomic<int> pending{0};
    std::atomic<int> threads{0};

    void run(std::stop_token stop);
    void serve(std::stop_token stop, Fd conn, const std::string& peer);
    void stream(std::stop_token stop, int fd, FrameReader& reader, const Nonce& boxNonce, const std::string& payload,
                const std::string& peer);

    // Sends the reason as a plain 4-byte frame with a 1 s write limit; the caller's return then
    // closes the connection.
    static void reject(int fd, int reason)
    {
        std::string p;
        putU32(p, static_cast<uint32_t>(reason));
        sendFrame(fd, kReject, p, 1000);
    }

    // Example: with maxFailedLogins 5 and failureWindowMs 60000, a fifth failure 10 s after the
    // first refuses that address until 60 s after the first failure. At that point the entry is
    // erased and counting starts over.
    bool throttled(const std::string& peer)
    {
        std::lock_guard lock(mutex);
        auto it = failures.find(peer);
        if (it == failures.end()) {
            return false;
        }
        if (Clock::now() - it->second.first > std::chrono::milliseconds(cfg.failureWindowMs)) {
            failures.erase(it);
            return false;
        }
        return it->second.count >= cfg.maxFailedLogins;
    }

    void failed(const std::string& peer)
    {
        std::lock_guard lock(mutex);
        if (failures.size() > 4096) {
            failures.clear();  // bounded memory; the window restarts for all
        }
        Failures& f = failures[peer];
        if (f.count == 0) {
            f.first = Clock::now();
        }
        ++f.count;
    }

    // A handshake place for `peer`, unless all or its own share are taken.
    bool takePending(const std::string& peer)
    {
        std::lock_guard lock(mutex);
        // operator[] creates an entry, and a refused first attempt erases it again, so refused
        // addresses leave no entries. With maxPendingPerAddress 8, a ninth handshake in progress
        // from one address is closed before any challenge.
        int& mine = pendingFrom[peer];
        if (pending.load() >= cfg.maxPending || mine >= cfg.maxPendingPerAddress) {
            if (mine == 0) {
                pendingFrom.erase(peer);
            }
            return false;
        }
        ++mine;
        ++pending;
        return true;
    }

    void givePending(const std::string& peer)
    {
        std::lock_guard lock(mutex);
        // Erases the address's entry once its last handshake ends, so the map holds only addresses
        // with handshakes in flight.
        if (auto it = pendingFrom.find(peer); it != pendingFrom.end() && --it->second <= 0) {
            pendingFrom.erase(it);
        }
        --pending;
    }

    bool portAllowed(uint16_t p) const
    {
        return std::find(cfg.allowedPorts.begin(), cfg.allowedPorts.end(), p) != cfg.allowedPorts.end();
    }
};

void TunnelBoxEnd::Impl::run(std::stop_token stop)
{
    std::list<Conn> conns;
    while (!stop.stop_requested()) {
        Fd c;
        std::string peer;
        // A negative result ends the loop, 0 is a poll timeout and 1 is a new connection. Finished
        // threads are reaped on every turn, timeouts included.
        int r = acceptTcp(listener.get(), kPollMs, c, &peer);
        conns.remove_if([](const Conn& x) { return x.done->load(); });
        if (r < 0) {
            break;
        }
        if (r == 0) {
            continue;
        }
        if (!takePending(peer)) {
            continue;  // closes it: no thread for a connection that proved nothing
        }
        // Counted before the thread starts, so threadCount never misses a thread that has not run
        // yet.
        ++threads;
        Conn& conn = conns.emplace_back();
        conn.thread = std::jthread([this, fd = std::move(c), peer, done = conn.done](std::stop_token st) mutable {
            serve(st, std::move(fd), peer);
            --threads;
            *done = true;
        });
    }
    // Destroying the list stops and joins every connection thread.
}

// Handles one accepted connection. The pending place taken in run is held until the connection
// becomes a session or a stream, or ends, so an agent that never answers holds one place for at
// most firstFrameMs.
void TunnelBoxEnd::Impl::serve(std::stop_token stop, Fd conn, const std::string& peer)
{
    // Counts this connection as pending until its handshake is over.
    struct PendingGuard {
        Impl& impl;
        const std::string& peer;
        bool held = true;
        void release()
        {
            if (held) {
                impl.givePending(peer);
                held = false;
            }
        }
        ~PendingGuard() { release(); }
    } guard{*this, peer};

    Nonce boxNonce{};
    if (!randomBytes(boxNonce.data(), boxNonce.size())) {
        return;
    }
    // The challenge is the protocol version byte followed by a fresh box nonce. Both the hello and
    // the stream proofs bind this nonce, so a recorded proof fails on a new connection.
    std::string challenge(1, static_cast<char>(kProtocolVersion));
    challenge += bytes(boxNonce);
    if (!sendFrame(conn.get(), kChallenge, challenge, kHandshakeTimeoutMs)) {
        return;
    }
    FrameReader reader;
    uint8_t type = 0;
    std::string payload;
    if (reader.next(conn.get(), cfg.firstFrameMs, type, payload) != 1) {
        return;
    }
    // Checked only after the first frame arrives: a throttled address still gets a challenge, but
    // its hello or stream is answered with a reject.
    if (throttled(peer)) {
        reject(conn.get(), kTunnelRejectThrottled);
        return;
    }
    if (type == kStream) {
        // Gives the handshake place back before splicing, since a stream may run for long;
        // stream() counts it under the stream caps instead.
        guard.release();
        stream(stop, conn.get(), reader, boxNonce, payload, peer);
        return;
    }
    // A hello is the agent nonce, then the MAC, then the UID, which may be empty or up to
    // kMaxUidLen bytes.
    if (type != kHello || payload.size() < kNonceLen + kMacLen || payload.size() > kNonceLen + kMacLen + kMaxUidLen) {
        reject(conn.get(), kTunnelRejectProtocol);
        return;
    }
    Nonce agentNonce{};
    std::copy(payload.begin(), payload.begin() + kNonceLen, agentNonce.begin());
    const std::string mac = payload.substr(kNonceLen, kMacLen);
    const std::string uid = payload.substr(kNonceLen + kMacLen);
    // One answer for a wrong UID and wrong credentials, both after the MAC
    // was computed, so a stranger learns nothing about which UIDs exist.
    const bool macOk = macEqual(helloMac(cfg.authData, boxNonce, agentNonce, uid), mac);
    if (!macOk || uid != cfg.uid) {
        failed(peer);
        reject(conn.get(), kTunnelRejectBadCredentials);
        return;
    }
    SessionId sid{};
    if (!randomBytes(sid.data(), sid.size())) {
        return;
    }
    const std::string sidText = bytes(sid);
    // The session key mixes the authentication data with both nonces and the fresh session id.
    // Stream MACs and stream keys come from it; the control channel uses the "control" label, so
    // its keys differ from any stream's.
    const std::string key = sessionKey(cfg.authData, boxNonce, agentNonce, sid);
    ChannelKeys keys;
    if (!deriveChannelKeys(key, bytes(boxNonce) + bytes(agentNonce), "control", keys)) {
        return;
    }
    bool full = false;
    {
        std::lock_guard lock(mutex);
        // A successful login clears the address's failures. The cap check and the insert share one
        // lock, so two hellos cannot both take the last place.
        failures.erase(peer);
        full = static_cast<int>(sessions.size()) >= cfg.maxSessions;
        if (!full) {
            sessions[sidText] = BoxSession{key, 0};
        }
    }
    if (full) {
        reject(conn.get(), kTunnelRejectBusy);
        return;
    }
    guard.release();
    std::string welcome = sidText;
    const auto keepAliveMs = static_cast<uint32_t>(cfg.keepAliveMs);
    putU32(welcome, keepAliveMs);
    // The welcome carries the session id, the keep-alive period as 4 bytes and a MAC over them,
    // which shows the agent that the box also holds the authentication data.
    welcome += bytes(welcomeMac(cfg.authData, boxNonce, agentNonce, sid, keepAliveMs));
    if (sendFrame(conn.get(), kWelcome, welcome, kHandshakeTimeoutMs)) {
        // Bytes the frame reader already took beyond the hello are handed to the channel, so no
        // record is lost.
        SecureChannel channel(conn.get(), keys.boxToAgent, keys.agentToBox, reader.takeLeftover());
        keepAlive(channel, cfg.keepAliveMs, stop);
    }
    // The session is removed however the control channel ended. Its live streams keep running, and
    // their guards still give back their global places.
    std::lock_guard lock(mutex);
    sessions.erase(sidText);
}

void TunnelBoxEnd::Impl::stream(std::stop_token stop, int fd, FrameReader& reader, const Nonce& boxNonce,
                                const std::string& payload, const std::string& peer)
{
    // A stream frame is the session id, the target port as 2 bytes, the agent nonce and a MAC; no
    // other length is accepted.
    if (payload.size() != kSessionIdLen + 2 + kNonceLen + kMacLen) {
        reject(fd, kTunnelRejectProtocol);
        return;
    }
    const std::string sidText = payload.substr(0, kSessionIdLen);
    const uint16_t port = getU16(payload, kSessionIdLen);
    Nonce agentNonce{};
    std::copy(payload.begin() + kSessionIdLen + 2, payload.begin() + kSessionIdLen + 2 + kNonceLen,
              agentNonce.begin());
    std::string key;
    {
        std::lock_guard lock(mutex);
        auto it = sessions.find(sidText);
        if (it != sessions.end()) {
            key = it->second.key;
        }
    }
    // An unknown session id counts as a failed login, so guessing ids is throttled like guessing
    // credentials.
    if (key.empty()) {
        failed(peer);
        reject(fd, kTunnelRejectNoSession);
        return;
    }
    SessionId sid{};
    std::copy(sidText.begin(), sidText.end(), sid.begin());
    if (!macEqual(streamMac(key, boxNonce, agentNonce, sid, port), payload.substr(kSessionIdLen + 2 + kNonceLen))) {
        failed(peer);
        reject(fd, kTunnelRejectBadCredentials);
        return;
    }
    // The port is checked only after the MAC, so a connection without a valid session learns
    // nothing about which ports streams may reach.
    if (!portAllowed(port)) {
        reject(fd, kTunnelRejectPortNotAllowed);
        return;
    }
    {
        // The session is looked up again because it may have ended while the MAC was checked; the
        // caps and both counts change under the same lock.
        std::lock_guard lock(mutex);
        auto it = sessions.find(sidText);
        if (it == sessions.end()) {
            reject(fd, kTunnelRejectNoSession);
            return;
        }
        if (openStreams >= cfg.maxStreams || it->second.streams >= cfg.maxStreamsPerSession) {
            reject(fd, kTunnelRejectBusy);
            return;
        }
        ++openStreams;
        ++it->second.streams;
    }
    // Gives the stream's place back, also when its session ended meanwhile.
    struct StreamGuard {
        Impl& impl;
        std::string sid;
        ~StreamGuard()
        {
            std::lock_guard lock(impl.mutex);
            --impl.openStreams;
            if (auto it = impl.sessions.find(sid); it != impl.sessions.end()) {
                --it->second.streams;
            }
        }
    } streamGuard{*this, sidText};
    ChannelKeys keys;
    if (!deriveChannelKeys(key, bytes(boxNonce) + bytes(agentNonce), "stream", keys)) {
        return;
    }
    Fd target;
    // The target is connected before kOpened is sent, so the agent sees a down port as a reject
    // rather than as an opened stream that closes at once.
    if (connectTcp(cfg.targetAddress, port, kConnectTimeoutMs, target) != 0) {
        reject(fd, kTunnelRejectTargetDown);
        return;
    }
    // kOpened is a plain frame; everything after it travels in records under this stream's own
    // keys.
    if (!sendFrame(fd, kOpened, {}, kHandshakeTimeoutMs)) {
        return;
    }
    ++streams;
    SecureChannel channel(fd, keys.boxToAgent, keys.agentToBox, reader.takeLeftover());
    secureSplice(target.get(), channel, cfg.idleStreamMs, stop);
}

TunnelBoxEnd::TunnelBoxEnd() : m_impl(std::make_unique<Impl>()) {}

TunnelBoxEnd::~TunnelBoxEnd()
{
    Stop();
}

int TunnelBoxEnd::Start(const TunnelBoxEndConfig& config)
{
    // A second Start while the accept thread exists is refused. After Stop the thread has been
    // joined and is no longer joinable, so the object can start again.
    if (m_impl->acceptThread.joinable()) {
        return EALREADY;
    }
    if (config.keepAliveMs <= 0 || config.maxSessions <= 0 || config.maxPending <= 0 ||
        config.maxPendingPerAddress <= 0 || config.firstFrameMs <= 0 || config.maxStreams <= 0 ||
        config.maxStreamsPerSession <= 0 || config.idleStreamMs <= 0 || config.maxFailedLogins <= 0) {
        return EINVAL;
    }
    m_impl->cfg = config;
    int err = listenTcp(config.listenAddress, config.listenPort, m_impl->listener);
    if (err != 0) {
        return err;
    }
    // With listenPort 0 this reads back the port the system chose.
    m_impl->port = localPort(m_impl->listener.get());
    // The thread gets the raw Impl pointer; the destructor calls Stop, which joins the thread
    // before m_impl is destroyed.
    m_impl->acceptThread = std::jthread([impl = m_impl.get()](std::stop_token st) { impl->run(st); });
    return 0;
}

void TunnelBoxEnd::Stop()
{
    // Stopping the accept thread makes run return, and its list destruction joins every connection
    // thread, so the maps are cleared only once no thread uses them.
    if (m_impl->acceptThread.joinable()) {
        m_impl->acceptThread.request_stop();
        m_impl->acceptThread.join();
    }
    m_impl->listener.reset();
    std::lock_guard lock(m_impl->mutex);
    m_impl->sessions.clear();
    m_impl->failures.clear();
    m_impl->pendingFrom.clear();
}

bool TunnelBoxEnd::running() const
{
    return m_impl->acceptThread.joinable();
}

uint16_t TunnelBoxEnd::port() const
{
    return m_impl->port;
}

int TunnelBoxEnd::sessionCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(m_impl->sessions.size());
}

int TunnelBoxEnd::streamCount() const
{
    return m_impl->streams.load();
}

int TunnelBoxEnd::threadCount() const
{
    return m_impl->threads.load();
}

}  // namespace platform
