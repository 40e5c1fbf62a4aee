/*
 * Runs the tunnel's client side behind a flat function API that shares one Agent, whose maps and
 * flags m_mutex guards. TunnelAgent_Connect authenticates to a box over a control connection and
 * registers a Session, whose thread keeps it alive and reports loss. TunnelAgent_PortMapping then
 * binds a loopback listener for a session. The Mapping's thread accepts connections from the same
 * user and gives each a Forward thread, which opens its own authenticated stream to the box and
 * splices bytes both ways. Initialisation must come first. Teardown stops mappings before
 * sessions, and a thread that ends itself from a callback is parked in a graveyard until another
 * thread joins it.
 */
#include "platform/tunnel/tunnel_agent.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/tunnel/local_peer.h"
#include "platform/tunnel/tunnel_records.h"
#include "platform/tunnel/tunnel_wire.h"

namespace platform {

using namespace tunnelwire;

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kPollMs = 200;
// runMapping closes a new connection at once while this many of its forwards are still running.
constexpr int kMaxForwardsPerMapping = 32;
// Five minutes; passed to secureSplice as its idle limit.
constexpr int kIdleStreamMs = 300000;
constexpr int kHttpHeadTimeoutMs = 10000;
// A busy box end: up to four tries, 50, 100 and 200 ms apart.
constexpr int kBusyRetries = 4;
constexpr int kBusyRetryFirstMs = 50;

// One authenticated control connection. id stays -1 until TunnelAgent_Connect registers it. key is
// the session key from which both the control channel's keys and every stream's keys and MAC are
// derived.
struct Session {
    int id = -1;
    std::string host;
    uint16_t port = 0;
    SessionId sid{};
    std::string key;
    int keepAliveMs = 1000;
    Fd control;
    std::unique_ptr<SecureChannel> channel;  // set once the handshake is done
    std::atomic<bool> ending{false};  // ended by a call: no status report
    // Set only by runSession on a real loss. New mappings and new forwards are refused once it is
    // set.
    std::atomic<bool> lost{false};
    std::jthread thread;
};

// runMapping keeps one of these per live connection. It drops them once done is set, and dropping
// one stops and joins its thread.
struct Forward {
    std::jthread thread;
    // Shared with the thread's function; the thread must not own its Forward.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// index is the key in m_mappings. hostCheck is atomic because TunnelAgent_RequireLocalHost sets it
// while runMapping reads it. Each connection takes its value when accepted, so a change only
// affects later connections.
struct Mapping {
    int index = -1;
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    std::shared_ptr<Session> session;
    std::atomic<bool> hostCheck{false};  // a web port: only requests for 127.0.0.1/localhost
    Fd listener;
    std::jthread thread;
};

class Agent {
public:
    // The Agent is a function-local static, so this runs at process exit. A graveyard thread that
    // is the current thread cannot join itself, so it is detached. The others are joined when
    // `rest` is destroyed.
    ~Agent()
    {
        shutdownAll();
        std::vector<std::jthread> rest;
        {
            std::lock_guard lock(m_mutex);
            rest.swap(m_graveyard);
        }
        for (auto& t : rest) {
            if (t.joinable() && t.get_id() == std::this_thread::get_id()) {
                t.detach();  // only at process exit, from the thread itself
            }
        }
    }

    std::mutex m_mutex;
    bool m_initialised = false;
    TunnelStatusCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::string m_rendezvous;
    int m_nextSession = 0;
    std::map<int, std::shared_ptr<Session>> m_sessions;
    std::map<int, std::shared_ptr<Mapping>> m_mappings;
    // Threads that ended themselves from a callback; joined later by
    // another thread.
    std::vector<std::jthread> m_graveyard;

    // Stops a thread and joins it. When the thread retires itself, for example a callback that
    // ends its own session, the join would deadlock, so the thread is parked for reapGraveyard.
    void retire(std::jthread& t)
    {
        if (!t.joinable()) {
            return;
        }
        t.request_stop();
        if (t.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(m_mutex);
            m_graveyard.push_back(std::move(t));
        } else {
            t.join();
        }
    }

    // Threads are collected under the lock but joined only when `ready` goes away at return,
    // outside the lock. A joined thread that still needs m_mutex (report, for one) therefore
    // cannot deadlock with us.
    void reapGraveyard()
    {
        std::vector<std::jthread> ready;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_graveyard.begin(); it != m_graveyard.end();) {
                if (it->get_id() != std::this_thread::get_id()) {
                    ready.push_back(std::move(*it));
                    it = m_graveyard.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // jthread's destructor joins.
    }

    // The accept thread stops before the listener closes, so it never polls a closed descriptor.
    // On its way out it joins its own forwards.
    void stopMapping(const std::shared_ptr<Mapping>& m)
    {
        retire(m->thread);
        m->listener.reset();
    }

    // `ending` is set before the thread is stopped, so runSession's loss check cannot report this
    // deliberate end as kTunnelErrSessionLost.
    void endSession(const std::shared_ptr<Session>& s, bool tellBox)
    {
        s->ending = true;
        // The session thread pings through the channel; it has stopped (or
        // is the caller) before the bye goes out.
        retire(s->thread);
        if (tellBox && s->channel) {
            s->channel->sendFrame(kBye, {}, 500);
        }
        // Shutting the socket wakes any read still blocked on it.
        if (s->control.valid()) {
            ::shutdown(s->control.get(), SHUT_RDWR);
        }
    }

    // The maps are emptied under the lock, so concurrent calls see no sessions and an
    // uninitialised agent. Teardown runs outside the lock because it joins threads that may take
    // m_mutex. Mappings go first, so no accept thread starts forwards onto a session that is
    // ending.
    void shutdownAll()
    {
        std::map<int, std::shared_ptr<Session>> sessions;
        std::map<int, std::shared_ptr<Mapping>> mappings;
        {
            std::lock_guard lock(m_mutex);
            m_initialised = false;
            sessions.swap(m_sessions);
            mappings.swap(m_mappings);
        }
        for (auto& [i, m] : mappings) {
            stopMapping(m);
        }
        for (auto& [i, s] : sessions) {
            endSession(s, true);
        }
        reapGraveyard();
    }

    // The callback is copied under the lock and called outside it, so it may call back into this
    // API without deadlocking on the non-recursive mutex.
    void report(int status, int session)
    {
        TunnelStatusCallback cb;
        void* ctx;
        {
            std::lock_guard lock(m_mutex);
            cb = m_callback;
            ctx = m_context;
        }
        if (cb != nullptr) {
            cb(status, session, ctx);
        }
    }

    int endSessionById(int id, bool tellBox);
};

Agent& agent()
{
    static Agent a;
    return a;
}

// Keeps the control channel alive and notices a lost box: no frame from it
// for three keep-alive periods, or the connection closed.
void runSession(std::stop_token stop, std::shared_ptr<Session> s)
{
    // keepAlive returns true when the box was lost, as opposed to a stop.
    bool lost = keepAlive(*s->channel, s->keepAliveMs, stop);
    if (lost && !stop.stop_requested() && !s->ending) {
        s->lost = true;
        agent().report(kTunnelErrSessionLost, s->id);
    }
}

// Connects to the box's tunnel end and reads its challenge. The box end
// closes a connection at once, before its challenge, when too many
// handshakes are in progress; that is tried again a few times. 0,
// kTunnelErrUnreachable, or kTunnelErrProtocol for a challenge not ours.
int openToBox(const std::string& host, uint16_t port, std::stop_token stop, Fd& out, FrameReader& reader,
              std::string& challenge)
{
    // A connect failure is never retried. A read that closes with nothing buffered counts as the
    // busy close and is tried again, up to kBusyRetries connects, with waits of 50, 100 and 200
    // ms. The fourth failure returns kTunnelErrUnreachable.
    int waitMs = kBusyRetryFirstMs;
    for (int attempt = 0;; ++attempt) {
        if (connectTcp(host, port, kConnectTimeoutMs, out) != 0) {
            return kTunnelErrUnreachable;
        }
        reader = FrameReader();
        uint8_t type = 0;
        const int r = reader.next(out.get(), kHandshakeTimeoutMs, type, challenge);
        if (r == 1) {
            // The challenge is one version byte followed by the box's nonce. The callers' nonce
            // copies rely on this size check.
            const bool ours = type == kChallenge && challenge.size() == 1 + kNonceLen &&
                              static_cast<uint8_t>(challenge[0]) == kProtocolVersion;
            return ours ? 0 : kTunnelErrProtocol;
        }
        if (r == 0 || reader.buffered() != 0 || attempt + 1 >= kBusyRetries || stop.stop_requested()) {
            return kTunnelErrUnreachable;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        waitMs *= 2;
    }
}

// One forwarded connection: an authenticated stream to the box's port, then
// bytes both ways in records. A stream that cannot be opened resets the
// local connection, as a cut one does.
void runForward(std::stop_token stop, std::shared_ptr<Session> s, uint16_t localPort, uint16_t remotePort,
                bool hostCheck, Fd local)
{
    std::string first;
    // Without the Host check nothing is sent ahead, and the splice has no body limit.
    uint64_t bodyLeft = kNoSpliceLimit;
    if (hostCheck) {
        std::string received;
        if (!readHttpHead(local.get(), kHttpHeadTimeoutMs, received)) {
            return;
        }
        const int refusal = prepareWebRequest(received, localPort, first, bodyLeft);
        if (refusal != 0) {
            const std::string answer = webRefusal(refusal);
            sendAll(local.get(), answer.data(), answer.size(), 1000);
            return;
        }
    }
    abortOnClose(local.get());  // until the stream is spliced
    Fd box;
    FrameReader reader;
    std::string payload;
    if (openToBox(s->host, s->port, stop, box, reader, payload) != 0) {
        return;
    }
    Nonce boxNonce{}, agentNonce{};
    std::copy(payload.begin() + 1, payload.end(), boxNonce.begin());
    ChannelKeys keys;
    // Each stream derives its own keys under the "stream" label from the session key and the two
    // fresh nonces, so no two streams share keys.
    if (!randomBytes(agentNonce.data(), agentNonce.size()) ||
        !deriveChannelKeys(s->key, bytes(boxNonce) + bytes(agentNonce), "stream", keys)) {
        return;
    }
    // The stream request is the session id, the 16-bit remote port, our nonce, and a MAC binding
    // them to the box's nonce under the session key.
    std::string req = bytes(s->sid);
    putU16(req, remotePort);
    req += bytes(agentNonce);
    req += bytes(streamMac(s->key, boxNonce, agentNonce, s->sid, remotePort));
    if (!sendFrame(box.get(), kStream, req, kHandshakeTimeoutMs)) {
        return;
    }
    uint8_t type = 0;
    // A stop that arrives after the box opened the stream still abandons it here.
    if (reader.next(box.get(), kHandshakeTimeoutMs, type, payload) != 1 || type != kOpened || stop.stop_requested()) {
        return;
    }
    // Bytes the reader already took past the Opened frame belong to the channel and are handed
    // over, not lost.
    SecureChannel channel(box.get(), keys.agentToBox, keys.boxToAgent, reader.takeLeftover());
    // The rebuilt web head, plus any body bytes already read, must reach the box before splicing
    // starts.
    if (!first.empty() && !channel.send(first.data(), first.size(), kHandshakeTimeoutMs, stop)) {
        return;
    }
    // A zeroed linger turns SO_LINGER off, so once spliced the local side closes normally instead
    // of with a reset.
    linger normal{};
    setsockopt(local.get(), SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    secureSplice(local.get(), channel, kIdleStreamMs, stop, bodyLeft);
}

// Only the user running the agent may use its tunnel.
bool sameUser(int fd)
{
    uid_t uid = 0;
    return peerUid(fd, uid) && uid == ::geteuid();
}

// The 200 ms accept poll lets the loop notice a stop. Finished forwards are pruned on every pass,
// even after time-outs. A negative accept result ends the mapping.
void runMapping(std::stop_token stop, std::shared_ptr<Mapping> m)
{
    std::list<std::unique_ptr<Forward>> forwards;
    while (!stop.stop_requested()) {
        Fd conn;
        int r = acceptTcp(m->listener.get(), kPollMs, conn);
        forwards.remove_if([](const std::unique_ptr<Forward>& f) { return f->done->load(); });
        if (r < 0) {
            break;
        }
        if (r == 0) {
            continue;
        }
        if (m->session->lost || m->session->ending) {
            continue;  // closes the connection: nothing to forward to
        }
        if (static_cast<int>(forwards.size()) >= kMaxForwardsPerMapping || !sameUser(conn.get())) {
            continue;  // closes it
        }
        auto f = std::make_unique<Forward>();
        f->thread = std::jthread([session = m->session, local = m->localPort, port = m->remotePort,
                                  check = m->hostCheck.load(), fd = std::move(conn),
                                  done = f->done](std::stop_token st) mutable {
            runForward(st, session, local, port, check, std::move(fd));
            *done = true;
        });
        forwards.push_back(std::move(f));
    }
    // Destroying the forwards stops and joins their threads.
}

// Each line is "uid host:port", and '#' starts a comment. The first line with a matching uid
// decides: a bad endpoint there returns false without trying later lines. The split is at the last
// colon, so "box1 somehost:4433" gives host "somehost" and port 4433.
bool resolveUid(const std::string& file, const std::string& uid, std::string& host, uint16_t& port)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream ls(line);
        std::string u, endpoint;
        if (!(ls >> u >> endpoint) || u != uid) {
            continue;
        }
        auto colon = endpoint.rfind(':');
        if (colon == std::string::npos) {
            return false;
        }
        int p = 0;
        try {
            p = std::stoi(endpoint.substr(colon + 1));
        } catch (...) {
            return false;
        }
        if (p <= 0 || p > 65535) {
            return false;
        }
        host = endpoint.substr(0, colon);
        port = static_cast<uint16_t>(p);
        return true;
    }
    return false;
}

// The session and all its mappings are removed under the lock. They are stopped outside it,
// mappings first, for the same reasons as in shutdownAll.
int Agent::endSessionById(int id, bool tellBox)
{
    std::shared_ptr<Session> s;
    std::vector<std::shared_ptr<Mapping>> maps;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(id);
        if (it == m_sessions.end()) {
            return kTunnelErrNoSession;
        }
        s = it->second;
        m_sessions.erase(it);
        for (auto mi = m_mappings.begin(); mi != m_mappings.end();) {
            if (mi->second->session == s) {
                maps.push_back(mi->second);
                mi = m_mappings.erase(mi);
            } else {
                ++mi;
            }
        }
    }
    for (auto& m : maps) {
        stopMapping(m);
    }
    endSession(s, tellBox);
    reapGraveyard();
    return 0;
}

}  // namespace

std::string TunnelAuthData(const std::string& user, const std::string& password)
{
    // Fills a zeroed buffer with the user at offset 0 and the password at offset 64. Each is cut
    // to 63 bytes, so a zero byte always ends its 64-byte slot.
    std::string data(kTunnelAuthDataLen, '\0');
    data.replace(0, std::min<size_t>(user.size(), 63), user, 0, 63);
    data.replace(64, std::min<size_t>(password.size(), 63), password, 0, 63);
    return data;
}

// Registers the status callback. report reads it at each call, so it can be replaced at any time.
int TunnelAgent_GetStatus(TunnelStatusCallback callback, void* context)
{
    std::lock_guard lock(agent().m_mutex);
    agent().m_callback = callback;
    agent().m_context = context;
    return 0;
}

int TunnelAgent_SetRendezvous(const std::string& path)
{
    std::lock_guard lock(agent().m_mutex);
    agent().m_rendezvous = path;
    return 0;
}

// maxServers is only checked for being non-zero.
int TunnelAgentInitialize(unsigned maxServers)
{
    if (maxServers == 0) {
        return kTunnelErrInvalidArg;
    }
    // Called before taking the lock, because reapGraveyard takes m_mutex itself.
    agent().reapGraveyard();
    std::lock_guard lock(agent().m_mutex);
    if (agent().m_initialised) {
        return kTunnelErrAlreadyInit;
    }
    agent().m_initialised = true;
    return 0;
}

int TunnelAgentDeInitialize()
{
    {
        std::lock_guard lock(agent().m_mutex);
        if (!agent().m_initialised) {
            return kTunnelErrNotInitialized;
        }
    }
    agent().shutdownAll();
    return 0;
}

int TunnelAgent_Connect(const char* uid, const void* authData, int authLen, int* rejectReason)
{
    if (rejectReason != nullptr) {
        *rejectReason = 0;
    }
    // The uid must be 1 to kMaxUidLen bytes, and the authentication data must fit in one frame.
    if (uid == nullptr || *uid == '\0' || strnlen(uid, kMaxUidLen + 1) > kMaxUidLen || authLen < 0 ||
        authLen > static_cast<int>(kMaxFrame) || (authLen > 0 && authData == nullptr)) {
        return kTunnelErrInvalidArg;
    }
    std::string rendezvous;
    {
        std::lock_guard lock(agent().m_mutex);
        if (!agent().m_initialised) {
            return kTunnelErrNotInitialized;
        }
        rendezvous = agent().m_rendezvous;
    }
    agent().reapGraveyard();

    auto s = std::make_shared<Session>();
    if (!resolveUid(rendezvous, uid, s->host, s->port)) {
        return kTunnelErrUidUnknown;
    }
    uint8_t type = 0;
    std::string payload;
    FrameReader reader;
    // An empty stop token: this handshake cannot be cancelled, only timed out.
    if (int err = openToBox(s->host, s->port, {}, s->control, reader, payload); err != 0) {
        return err;
    }
    Nonce boxNonce{}, agentNonce{};
    std::copy(payload.begin() + 1, payload.end(), boxNonce.begin());
    if (!randomBytes(agentNonce.data(), agentNonce.size())) {
        return kTunnelErrSocket;
    }
    const std::string auth(static_cast<const char*>(authData), static_cast<size_t>(authLen));
    const std::string uidText(uid);
    // Hello is our nonce, then a MAC over both nonces and the uid keyed by the authentication
    // data, then the uid.
    std::string hello = bytes(agentNonce) + bytes(helloMac(auth, boxNonce, agentNonce, uidText)) + uidText;
    if (!sendFrame(s->control.get(), kHello, hello, kHandshakeTimeoutMs)) {
        return kTunnelErrUnreachable;
    }
    int r = reader.next(s->control.get(), kHandshakeTimeoutMs, type, payload);
    if (r != 1) {
        return kTunnelErrUnreachable;
    }
    // A reject carries a 4-byte reason code, passed to the caller through rejectReason.
    if (type == kReject && payload.size() == 4) {
        if (rejectReason != nullptr) {
            *rejectReason = static_cast<int32_t>(getU32(payload, 0));
        }
        return kTunnelErrRejected;
    }
    // Welcome is the session id, a 4-byte keep-alive period, and a MAC over both.
    if (type != kWelcome || payload.size() != kSessionIdLen + 4 + kMacLen) {
        return kTunnelErrProtocol;
    }
    std::copy(payload.begin(), payload.begin() + kSessionIdLen, s->sid.begin());
    // The box proves it holds the same authentication data, and that the
    // keep-alive period is its own.
    const uint32_t keepAliveMs = getU32(payload, kSessionIdLen);
    if (!macEqual(welcomeMac(auth, boxNonce, agentNonce, s->sid, keepAliveMs), payload.substr(kSessionIdLen + 4))) {
        return kTunnelErrProtocol;
    }
    // The box's period is bounded: 50 becomes 100, and 60000 becomes 10000.
    s->keepAliveMs = static_cast<int>(std::clamp<uint32_t>(keepAliveMs, 100, 10000));
    s->key = sessionKey(auth, boxNonce, agentNonce, s->sid);
    ChannelKeys keys;
    if (!deriveChannelKeys(s->key, bytes(boxNonce) + bytes(agentNonce), "control", keys)) {
        return kTunnelErrSocket;
    }
    s->channel = std::make_unique<SecureChannel>(s->control.get(), keys.agentToBox, keys.boxToAgent,
                                                 reader.takeLeftover());

    // DeInitialize may have run during the handshake. Returning here drops `s` and the connection
    // with it.
    std::lock_guard lock(agent().m_mutex);
    if (!agent().m_initialised) {
        return kTunnelErrNotInitialized;
    }
    s->id = agent().m_nextSession++;
    if (agent().m_nextSession < 0) {
        agent().m_nextSession = 0;
    }
    agent().m_sessions[s->id] = s;
    // The thread starts while the lock is held, so a concurrent Disconnect cannot find the session
    // before its thread exists.
    s->thread = std::jthread(runSession, s);
    return s->id;
}

int TunnelAgent_PortMapping(int session, uint16_t localPort, uint16_t remotePort)
{
    if (localPort == 0 || remotePort == 0) {
        return kTunnelErrInvalidArg;
    }
    auto m = std::make_shared<Mapping>();
    {
        std::lock_guard lock(agent().m_mutex);
        if (!agent().m_initialised) {
            return kTunnelErrNotInitialized;
        }
        auto it = agent().m_sessions.find(session);
        if (it == agent().m_sessions.end() || it->second->lost) {
            return kTunnelErrNoSession;
        }
        m->session = it->second;
    }
    // Binds on loopback only, so only local processes can connect, and sameUser narrows that
    // further.
    int err = listenTcp("127.0.0.1", localPort, m->listener);
    if (err == EADDRINUSE) {
        return kTunnelErrPortInUse;
    }
    if (err != 0) {
        return kTunnelErrSocket;
    }
    m->localPort = localPort;
    m->remotePort = remotePort;

    std::lock_guard lock(agent().m_mutex);
    // If the session ended during the bind, `m` and its listener are simply dropped.
    if (agent().m_sessions.count(session) == 0) {
        return kTunnelErrNoSession;  // ended meanwhile
    }
    // The smallest free index, so indices stay small and never look like ports.
    int index = 0;
    // For example, with indices 0, 1 and 3 in use the new mapping gets 2.
    while (agent().m_mappings.count(index) != 0) {
        ++index;
    }
    m->index = index;
    agent().m_mappings[index] = m;
    m->thread = std::jthread(runMapping, m);
    return index;
}

int TunnelAgent_RequireLocalHost(int mapping)
{
    std::lock_guard lock(agent().m_mutex);
    auto it = agent().m_mappings.find(mapping);
    if (it == agent().m_mappings.end()) {
        return kTunnelErrNoMapping;
    }
    it->second->hostCheck = true;
    return 0;
}

// The value is tried as an index first and only then as a local port. For example, with mapping 0
// on port 8080, the value 8080 finds it by port. A value that is both an index and a port stops
// the mapping with that index.
int TunnelAgent_StopPortMapping(unsigned indexOrLocalPort)
{
    std::shared_ptr<Mapping> m;
    {
        std::lock_guard lock(agent().m_mutex);
        auto& maps = agent().m_mappings;
        auto it = indexOrLocalPort <= static_cast<unsigned>(INT32_MAX) ? maps.find(static_cast<int>(indexOrLocalPort))
                                                                        : maps.end();
        if (it == maps.end()) {
            it = std::find_if(maps.begin(), maps.end(),
                              [&](const auto& kv) { return kv.second->localPort == indexOrLocalPort; });
        }
        if (it == maps.end()) {
            return kTunnelErrNoMapping;
        }
        m = it->second;
        maps.erase(it);
    }
    agent().stopMapping(m);
    return 0;
}

int TunnelAgent_Disconnect(int session)
{
    // Disconnect sends the box a bye.
    return agent().endSessionById(session, true);
}

int TunnelAgent_Abort(int session)
{
    // Abort sends the box nothing and just closes the connection.
    return agent().endSessionById(session, false);
}

}  // namespace platform
