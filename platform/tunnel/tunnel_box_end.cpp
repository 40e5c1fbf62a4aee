#include "platform/tunnel/tunnel_box_end.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_wire.h"

namespace platform {

using namespace tunnelwire;

namespace {

constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kPollMs = 200;


struct Conn {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

struct TunnelBoxEnd::Impl {
    TunnelBoxEndConfig cfg;
    Fd listener;
    uint16_t port = 0;
    std::jthread acceptThread;

    mutable std::mutex mutex;
    std::map<std::string, std::string> sessions;  // session id bytes -> session key
    std::atomic<int> streams{0};

    void run(std::stop_token stop);
    void serve(std::stop_token stop, Fd conn);
    void stream(std::stop_token stop, int fd, FrameReader& reader, const Nonce& boxNonce, const std::string& payload);

    static void reject(int fd, int reason)
    {
        std::string p;
        putU32(p, static_cast<uint32_t>(reason));
        sendFrame(fd, kReject, p, 1000);
    }
};

void TunnelBoxEnd::Impl::run(std::stop_token stop)
{
    std::list<Conn> conns;
    while (!stop.stop_requested()) {
        Fd c;
        int r = acceptTcp(listener.get(), kPollMs, c);
        conns.remove_if([](const Conn& x) { return x.done->load(); });
        if (r < 0) {
            break;
        }
        if (r == 0) {
            continue;
        }
        Conn& conn = conns.emplace_back();
        conn.thread = std::jthread([this, fd = std::move(c), done = conn.done](std::stop_token st) mutable {
            serve(st, std::move(fd));
            *done = true;
        });
    }
    // Destroying the list stops and joins every connection thread.
}

void TunnelBoxEnd::Impl::serve(std::stop_token stop, Fd conn)
{
    Nonce boxNonce{};
    if (!randomBytes(boxNonce.data(), boxNonce.size())) {
        return;
    }
    std::string challenge(1, static_cast<char>(kProtocolVersion));
    challenge += bytes(boxNonce);
    if (!sendFrame(conn.get(), kChallenge, challenge, kHandshakeTimeoutMs)) {
        return;
    }
    FrameReader reader;
    uint8_t type = 0;
    std::string payload;
    if (reader.next(conn.get(), kHandshakeTimeoutMs, type, payload) != 1) {
        return;
    }
    if (type == kStream) {
        stream(stop, conn.get(), reader, boxNonce, payload);
        return;
    }
    if (type != kHello || payload.size() < kNonceLen + kMacLen || payload.size() > kNonceLen + kMacLen + kMaxUidLen) {
        reject(conn.get(), kTunnelRejectProtocol);
        return;
    }
    Nonce agentNonce{};
    std::copy(payload.begin(), payload.begin() + kNonceLen, agentNonce.begin());
    const std::string mac = payload.substr(kNonceLen, kMacLen);
    const std::string uid = payload.substr(kNonceLen + kMacLen);
    if (uid != cfg.uid) {
        reject(conn.get(), kTunnelRejectWrongUid);
        return;
    }
    if (!macEqual(helloMac(cfg.authData, boxNonce, agentNonce, uid), mac)) {
        reject(conn.get(), kTunnelRejectBadCredentials);
        return;
    }
    SessionId sid{};
    if (!randomBytes(sid.data(), sid.size())) {
        return;
    }
    const std::string sidText = bytes(sid);
    bool full = false;
    {
        std::lock_guard lock(mutex);
        full = static_cast<int>(sessions.size()) >= cfg.maxSessions;
        if (!full) {
            sessions[sidText] = sessionKey(cfg.authData, boxNonce, agentNonce, sid);
        }
    }
    if (full) {
        reject(conn.get(), kTunnelRejectBusy);
        return;
    }
    std::string welcome = sidText;
    putU32(welcome, static_cast<uint32_t>(cfg.keepAliveMs));
    welcome += bytes(welcomeMac(cfg.authData, boxNonce, agentNonce, sid));
    if (sendFrame(conn.get(), kWelcome, welcome, kHandshakeTimeoutMs)) {
        keepAlive(conn.get(), reader, cfg.keepAliveMs, stop);
    }
    std::lock_guard lock(mutex);
    sessions.erase(sidText);
}

void TunnelBoxEnd::Impl::stream(std::stop_token stop, int fd, FrameReader& reader, const Nonce& boxNonce,
                                const std::string& payload)
{
    if (payload.size() != kSessionIdLen + 2 + kMacLen) {
        reject(fd, kTunnelRejectProtocol);
        return;
    }
    const std::string sidText = payload.substr(0, kSessionIdLen);
    const uint16_t port = getU16(payload, kSessionIdLen);
    std::string key;
    {
        std::lock_guard lock(mutex);
        auto it = sessions.find(sidText);
        if (it == sessions.end()) {
            reject(fd, kTunnelRejectNoSession);
            return;
        }
        key = it->second;
    }
    SessionId sid{};
    std::copy(sidText.begin(), sidText.end(), sid.begin());
    if (port == 0 || !macEqual(streamMac(key, boxNonce, sid, port), payload.substr(kSessionIdLen + 2))) {
        reject(fd, kTunnelRejectBadCredentials);
        return;
    }
    Fd target;
    if (connectTcp(cfg.targetAddress, port, kConnectTimeoutMs, target) != 0) {
        reject(fd, kTunnelRejectTargetDown);
        return;
    }
    if (!sendFrame(fd, kOpened, {}, kHandshakeTimeoutMs)) {
        return;
    }
    ++streams;
    splice(target.get(), fd, reader.takeLeftover(), stop);
}

TunnelBoxEnd::TunnelBoxEnd() : m_impl(std::make_unique<Impl>()) {}

TunnelBoxEnd::~TunnelBoxEnd()
{
    Stop();
}

int TunnelBoxEnd::Start(const TunnelBoxEndConfig& config)
{
    if (m_impl->acceptThread.joinable()) {
        return EALREADY;
    }
    if (config.keepAliveMs <= 0 || config.maxSessions <= 0) {
        return EINVAL;
    }
    m_impl->cfg = config;
    int err = listenTcp(config.listenAddress, config.listenPort, m_impl->listener);
    if (err != 0) {
        return err;
    }
    m_impl->port = localPort(m_impl->listener.get());
    m_impl->acceptThread = std::jthread([impl = m_impl.get()](std::stop_token st) { impl->run(st); });
    return 0;
}

void TunnelBoxEnd::Stop()
{
    if (m_impl->acceptThread.joinable()) {
        m_impl->acceptThread.request_stop();
        m_impl->acceptThread.join();
    }
    m_impl->listener.reset();
    std::lock_guard lock(m_impl->mutex);
    m_impl->sessions.clear();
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

}  // namespace platform
