// Emulator core: module registry, session store, path resolver, status
// pushes and the TCP server (a pool of long-lived workers that accept and
// serve one connection at a time).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <thread>

#include "tools/boxsim/box_core.h"
#include "tools/boxsim/paths.h"
#include "tools/boxsim/server.h"
#include "tools/boxsim/wire.h"

namespace boxsim {

// Commands whose answers go unframed to the end of the connection.
constexpr int kCmdFileList = 101;
constexpr int kCmdVaultList = 203;

// ---- registry ----

void Registry::addHandler(int cmd, Handler h, bool needsSession)
{
    // A true needsSession makes serve() answer kErrSessionExpired before the handler runs when the
    // request's token names no session.
    m_handlers.push_back({cmd, needsSession, std::move(h)});
}

void Registry::addOption(Option o) { m_options.push_back(std::move(o)); }

void Registry::addService(std::string name, Service s) { m_services.emplace_back(std::move(name), std::move(s)); }

Registrar::Registrar(std::function<void(Registry&)> setup) { setups().push_back(std::move(setup)); }

std::vector<std::function<void(Registry&)>>& Registrar::setups()
{
    // A function-local static is built on first use, so Registrar objects in other translation
    // units can append to it whatever their initialisation order.
    static std::vector<std::function<void(Registry&)>> s;
    return s;
}

// ---- json helpers ----

json_object* dataArray(json_object* element0)
{
    // The array takes over element0, so the caller must not release it afterwards; a null element0
    // gives an empty array.
    json_object* arr = json_object_new_array();
    if (element0) json_object_array_add(arr, element0);
    return arr;
}

std::string getString(json_object* obj, const char* key, const std::string& def)
{
    json_object* v = nullptr;
    // A missing object or key, or a value of another type (a number 5, say), yields def rather
    // than a converted text.
    if (!obj || !json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_string)) return def;
    return json_object_get_string(v);
}

int64_t getInt(json_object* obj, const char* key, int64_t def)
{
    json_object* v = nullptr;
    if (!obj || !json_object_object_get_ex(obj, key, &v)) return def;
    if (!json_object_is_type(v, json_type_int)) return def;
    return json_object_get_int64(v);
}

bool hasKey(json_object* obj, const char* key)
{
    return obj && json_object_is_type(obj, json_type_object) && json_object_object_get_ex(obj, key, nullptr);
}

bool parseIntOption(const std::string& v, long long lo, long long hi, long long& out)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives 8;
    // errno is cleared first because strtoll only sets it on overflow.
    long long n = std::strtoll(v.c_str(), &end, 0);
    // An empty string leaves end on the terminator and would pass the other tests, hence the
    // explicit check; trailing text such as "12ms" fails on *end.
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
    out = n;
    return true;
}

// ---- session store ----

namespace {

std::string randomToken()
{
    unsigned char raw[16] = {};
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (f) {
        size_t got = std::fread(raw, 1, sizeof raw, f);
        std::fclose(f);
        (void)got;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, high nibble first (0xa3 gives "a3"), so a token
    // is always 32 characters long.
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

std::string BoxCore::createSession(SessionContext ctx)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::string token;
    // Draws again while the token already names a session, so a new login never takes over an
    // existing entry.
    do {
        token = randomToken();
    } while (m_sessions.count(token));
    ctx.valid = true;
    ctx.token = token;
    m_sessions[token] = std::move(ctx);
    return token;
}

bool BoxCore::findSession(const std::string& token, SessionContext& ctx) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sessions.find(token);
    // An empty token never matches; the context is copied out under the lock, so a later
    // dropSession leaves the caller's copy intact.
    if (token.empty() || it == m_sessions.end()) return false;
    ctx = it->second;
    return true;
}

void BoxCore::dropSession(const std::string& token)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sessions.erase(token);
}

size_t BoxCore::sessionCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_sessions.size();
}

void BoxCore::setListener(const std::string& address, int port, int statusFlag)
{
    // Only one listener is kept: a new registration replaces the address, port and flag of the
    // previous one.
    std::lock_guard<std::mutex> g(m_lock);
    m_listenerAddress = address;
    m_listenerPort = port;
    m_listenerFlag = statusFlag;
}

namespace {

bool faultApplies(int faultCmd, int cmd) { return faultCmd == -1 || faultCmd == cmd; }

// The delay a test wrote into the file; a missing or unreadable file is none.
int readDelayFile(const std::string& path)
{
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return 0;
    long ms = 0;
    // Values below 0 or above 3600000 ms (an hour) count as no delay; serve() reads the file on
    // every request, so a test can change it while the emulator runs.
    if (std::fscanf(in, "%ld", &ms) != 1 || ms < 0 || ms > 3600000) ms = 0;
    std::fclose(in);
    return static_cast<int>(ms);
}

std::string envelope(int cmd, const std::string& session, int seq, int error, json_object* data)
{
    // data is handed to root and released with it by json_object_put below, so every caller gives
    // up its reference here.
    json_object* root = json_object_new_object();
    if (data) json_object_object_add(root, "data", data);
    json_object* header = json_object_new_object();
    json_object_object_add(header, "cmd", json_object_new_int(cmd));
    json_object_object_add(header, "session", json_object_new_string(session.c_str()));
    json_object_object_add(header, "seq", json_object_new_int(seq));
    json_object_object_add(header, "error", json_object_new_int(error));
    json_object_object_add(root, "header", header);
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    return text;
}

// The request as text for the log, with secrets replaced and long texts cut.
std::string maskedText(json_object* root)
{
    static const char* const kSecrets[] = {"password", "new_password", "safecode", "wifi_password", "session"};
    // Masking works on a deep copy, so the request the handlers receive keeps its real values.
    json_object* copy = nullptr;
    if (json_object_deep_copy(root, &copy, nullptr) != 0 || !copy) return "(unprintable)";
    json_object* data = nullptr;
    if (json_object_object_get_ex(copy, "data", &data) && json_object_is_type(data, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(data); ++i) {
            json_object* e = json_object_array_get_idx(data, i);
            if (!json_object_is_type(e, json_type_object)) continue;
            // Only keys already present are overwritten, so the log shows no fields the client did
            // not send.
            for (const char* key : kSecrets)
                if (json_object_object_get_ex(e, key, nullptr))
                    json_object_object_add(e, key, json_object_new_string("***"));
        }
    }
    json_object* header = nullptr;
    if (json_object_object_get_ex(copy, "header", &header) && json_object_object_get_ex(header, "session", nullptr))
        json_object_object_add(header, "session", json_object_new_string("***"));
    std::string text = json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN);
    json_object_put(copy);
    // A 600-character text becomes its first 512 characters plus "...", 515 in all.
    if (text.size() > 512) text = text.substr(0, 512) + "...";
    return text;
}

class BoxImpl;

class ConnectionImpl : public Connection {
public:
    ConnectionImpl(int fd, std::string peer, BoxImpl& box) : m_sock(fd), m_peer(std::move(peer)), m_box(box) {}
    int answer(const Request& req, int error, json_object* data) override { return answerAs(req.cmd, req, error, data); }
    int answerAs(int cmd, const Request& req, int error, json_object* data) override;
    int writeFrame(const std::string& text) override;
    int writeRaw(const void* bytes, size_t len) override;
    ssize_t readRaw(void* bytes, size_t len, int timeoutMs) override;
    int readFrame(std::string& text, int timeoutMs) override;
    void shutdownWrite() override { ::shutdown(m_sock.get(), SHUT_WR); }
    int fd() const override { return m_sock.get(); }
    const std::string& peerAddress() const override { return m_peer; }
    bool closed() const { return m_closed; }
    // After this every read and write method returns -1 without touching the socket, and the
    // shutdown lets the peer see the end of the stream at once.
    void closeNow()
    {
        m_closed = true;
        ::shutdown(m_sock.get(), SHUT_RDWR);
    }

private:
    wire::Socket m_sock;
    std::string m_peer;
    BoxImpl& m_box;
    bool m_closed = false;
};

class BoxImpl : public BoxCore {
public:
    const Config& config() const override { return m_config; }
    Config& mutableConfig() override { return m_config; }
    int resolvePath(const std::string& boxPath, std::string& realPath) const override;
    int pushStatus(int cmd, int seq, json_object* data0, int replyTimeoutMs, int headerError) override;
    void listener(std::string& address, int& port, int& statusFlag) const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        address = m_listenerAddress;
        port = m_listenerPort;
        statusFlag = m_listenerFlag;
    }
    void log(const char* format, ...) override
    {
        char buf[2048];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        // Formatting happens outside the lock; only the write is serialised, so lines from
        // different workers never interleave.
        std::lock_guard<std::mutex> g(m_logLock);
        std::fprintf(stdout, "%s\n", buf);
        std::fflush(stdout);
    }

    Registry registry;
    int start(std::string& error);
    void stop();
    int boundPort() const { return m_boundPort; }

private:
    void workerLoop(const std::shared_ptr<std::atomic<bool>>& done);
    void spawnWorkerLocked();
    void serve(std::shared_ptr<ConnectionImpl> conn);
    void reapFinishedLocked();

    Config m_config;
    // Header sequence numbers for pushes when pushSeqCounter is set: the first push carries 1000,
    // the next 1001.
    std::atomic<int> m_pushCounter{1000};
    std::mutex m_logLock;
    wire::Socket m_listen;
    int m_boundPort = 0;
    std::vector<std::jthread> m_services;
    // Workers block in accept() themselves, so a connection costs no thread
    // start and no hand-over; the pool grows while every worker is busy (a
    // long stream never holds up a short exchange) and shrinks back.
    std::mutex m_connLock;
    std::atomic<bool> m_stopping{false};
    int m_idleWorkers = 0;
    // Each thread is paired with a flag it sets as its last step, so reapFinishedLocked can join
    // it without waiting on a live connection.
    std::list<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> m_workers;
    // Descriptors being served right now, guarded by m_connLock, so stop() can shut them down and
    // unblock serve().
    std::set<int> m_liveFds;
};

BoxImpl& box()
{
    // Constructed on the first call; core(), serverBox() and serverRegistry() all reach this one
    // object.
    static BoxImpl b;
    return b;
}

int ConnectionImpl::answerAs(int cmd, const Request& req, int error, json_object* data)
{
    const Faults& f = m_box.config().faults;
    std::string session = req.session;
    // Built before the closed check so that data, which envelope takes over and frees, is released
    // on every path, including the early returns.
    std::string text = envelope(cmd, session, req.seq, error, data);
    if (m_closed) return -1;
    // Faults match the request's cmd, not the cmd written into the header, so answerAs with
    // another number is affected just the same.
    if (f.closeAfterPrefix && faultApplies(f.faultCmd, req.cmd)) {
        unsigned char prefix[4];
        // The prefix announces the real length but no body follows, so the client sees a frame cut
        // off after its 4-byte length.
        wire::putPrefix(static_cast<uint32_t>(text.size()), prefix);
        writeRaw(prefix, sizeof prefix);
        m_box.log("fault: closed after the prefix of cmd %d", req.cmd);
        closeNow();
        return -1;
    }
    if (f.oversizedPrefix != 0 && faultApplies(f.faultCmd, req.cmd)) {
        unsigned char prefix[4];
        // Here the prefix announces f.oversizedPrefix bytes while the real body follows, which
        // exercises the client's frame-length check.
        wire::putPrefix(f.oversizedPrefix, prefix);
        writeRaw(prefix, sizeof prefix);
        writeRaw(text.data(), text.size());
        m_box.log("fault: prefix %u sent for cmd %d", f.oversizedPrefix, req.cmd);
        closeNow();
        return -1;
    }
    if (cmd == kCmdFileList || cmd == kCmdVaultList) {
        // Listings are answered unframed to the end of the connection, errors too.
        int rc = writeRaw(text.data(), text.size());
        shutdownWrite();
        return rc;
    }
    return writeFrame(text);
}

int ConnectionImpl::writeFrame(const std::string& text)
{
    if (m_closed) return -1;
    return wire::sendFrame(m_sock.get(), text);
}

int ConnectionImpl::writeRaw(const void* bytes, size_t len)
{
    if (m_closed) return -1;
    return wire::sendAll(m_sock.get(), bytes, len);
}

ssize_t ConnectionImpl::readRaw(void* bytes, size_t len, int timeoutMs)
{
    if (m_closed) return -1;
    // A nonzero result of waitReadable is passed up unchanged, so callers can tell it from data
    // and from 0, which recv returns once the peer has closed.
    if (int w = wire::waitReadable(m_sock.get(), timeoutMs); w != 0) return w;
    ssize_t n;
    do {
        n = recv(m_sock.get(), bytes, len, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
}

int ConnectionImpl::readFrame(std::string& text, int timeoutMs)
{
    if (m_closed) return -1;
    return wire::readFrame(m_sock.get(), text, timeoutMs);
}

int BoxImpl::resolvePath(const std::string& boxPath, std::string& realPath) const
{
    return resolveBoxPath(m_config.root, boxPath, realPath, kErrPathRefused);
}

// Returns 0 on success, -1 without a listener or when the datagram could not be sent, -2 with no
// reply, -3 for a mismatching reply and -4 for any reply to a watched copy push (cmd 112).
int BoxImpl::pushStatus(int cmd, int seq, json_object* data0, int replyTimeoutMs, int headerError)
{
    std::string address;
    int port = 0, flag = 0;
    listener(address, port, flag);
    // Read before data0 is handed to the envelope, to check the client's echo later.
    int status = static_cast<int>(getInt(data0, "status", 0));
    int statusCode = static_cast<int>(getInt(data0, "statusCode", 0));
    // The header's number is the box's own; a task's number travels in "data".
    const int headerSeq = m_config.pushSeqCounter ? m_pushCounter.fetch_add(1) : seq;
    // data0 is taken over here, before the listener check, so it is released whichever path
    // returns.
    std::string text = envelope(cmd, "", headerSeq, headerError, dataArray(data0));
    if (address.empty() || port == 0) {
        log("push: no listener registered for cmd %d", cmd);
        return -1;
    }
    // A fresh UDP socket per push, bound to the configured address with port 0; the reply is read
    // on the same socket, so the kernel-chosen source port is where the client answers.
    wire::Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, m_config.address.c_str(), &self.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (!s.valid() || bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        wire::udpSendFrame(s.get(), text, to) != 0) {
        log("push: cmd %d to %s:%d could not be sent", cmd, address.c_str(), port);
        return -1;
    }
    log("push: cmd %d status %d seq %d error %d sent to %s:%d", cmd, status, headerSeq, headerError, address.c_str(),
        port);
    std::string reply;
    sockaddr_in from{};
    if (cmd == 112) {
        // A copy push gets no reply; when asked to watch (timeout > 0), any
        // datagram that comes back within a short while is a fault.
        if (replyTimeoutMs <= 0) return 0;
        // The watch lasts at most 500 ms even when a longer timeout is asked for.
        if (wire::udpReadFrame(s.get(), reply, std::min(replyTimeoutMs, 500), &from) == 0) {
            log("push: unexpected reply to cmd 112: %s", reply.c_str());
            return -4;
        }
        return 0;
    }
    // Other pushes wait replyTimeoutMs, or 2000 ms when it is 0 or negative.
    if (wire::udpReadFrame(s.get(), reply, replyTimeoutMs > 0 ? replyTimeoutMs : 2000, &from) != 0) {
        log("push: no reply to cmd %d", cmd);
        return -2;
    }
    // A status push (18) is acknowledged with cmd 19; any other cmd is expected back unchanged.
    const int want = cmd == 18 ? 19 : cmd;
    json_object* root = json_tokener_parse(reply.c_str());
    json_object* header = nullptr;
    json_object* data = nullptr;
    // The reply must parse and have a header and a non-empty data array; otherwise gotCmd stays -1
    // and e0 null.
    bool ok = root && json_object_object_get_ex(root, "header", &header) &&
              json_object_object_get_ex(root, "data", &data) && json_object_is_type(data, json_type_array) &&
              json_object_array_length(data) >= 1;
    const int gotCmd = ok ? static_cast<int>(getInt(header, "cmd", -1)) : -1;
    json_object* e0 = ok ? json_object_array_get_idx(data, 0) : nullptr;
    // The header error must match the one sent, and the first element must carry both status keys
    // even when their values are not compared.
    ok = ok && gotCmd == want && getInt(header, "error", -1) == headerError && hasKey(e0, "status") &&
         hasKey(e0, "statusCode");
    if (headerError == 0) {
        // The client read the push, so it echoes what it read.
        ok = ok && getInt(e0, "status", -1) == status && getInt(e0, "statusCode", -1) == statusCode &&
             getInt(header, "seq", -1) == headerSeq;
    }
    if (root) json_object_put(root);
    // With noPushReplyCheck a mismatching reply is logged as ok and the push counts as delivered.
    if (!ok && !m_config.faults.noPushReplyCheck) {
        log("push: bad reply to cmd %d: %s", cmd, reply.c_str());
        return -3;
    }
    if (headerError != 0)
        log("push: reply cmd %d error %d ok", gotCmd, headerError);
    else
        log("push: reply cmd %d status %d statusCode %d ok", gotCmd, status, statusCode);
    return 0;
}

// One request per connection: the worker reads a single frame, handles it and returns, and the
// connection is then dropped.
void BoxImpl::serve(std::shared_ptr<ConnectionImpl> conn)
{
    std::string text;
    if (conn->readFrame(text, 30000) != 0) return;
    json_object* root = json_tokener_parse(text.c_str());
    json_object* header = nullptr;
    if (!root || !json_object_is_type(root, json_type_object) || !json_object_object_get_ex(root, "header", &header) ||
        !json_object_is_type(header, json_type_object)) {
        // A frame that is not a JSON object with an object header is only logged; nothing is sent
        // back.
        log("request from %s: not a message (%zu bytes)", conn->peerAddress().c_str(), text.size());
        if (root) json_object_put(root);
        return;
    }
    Request req;
    req.root = root;
    // A missing or non-integer cmd becomes -1, which matches no handler and gets
    // kErrUnknownCommand; seq defaults to 0.
    req.cmd = static_cast<int>(getInt(header, "cmd", -1));
    req.seq = static_cast<int>(getInt(header, "seq", 0));
    req.session = getString(header, "session");
    req.peerAddress = conn->peerAddress();
    json_object* data = nullptr;
    if (json_object_object_get_ex(root, "data", &data) && json_object_is_type(data, json_type_array) &&
        json_object_array_length(data) > 0)
        req.data0 = json_object_array_get_idx(data, 0);
    log("request cmd %d seq %d from %s: %s", req.cmd, req.seq, req.peerAddress.c_str(), maskedText(root).c_str());

    const Faults& f = m_config.faults;
    // A configured delay file overrides the fixed delayMs; the delay comes before every other
    // fault and the handler.
    const int delayMs = f.delayFile.empty() ? f.delayMs : readDelayFile(f.delayFile);
    if (delayMs > 0 && faultApplies(f.delayCmd, req.cmd)) {
        log("fault: delaying cmd %d by %d ms", req.cmd, delayMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    const HandlerEntry* entry = nullptr;
    // Every entry is scanned and the last match kept, so a later registration of the same cmd
    // wins.
    for (const HandlerEntry& h : registry.handlers())
        if (h.cmd == req.cmd) entry = &h;
    SessionContext ctx;
    // Nothing is written, so the client only sees the connection end once serve returns.
    if (f.closeBeforePrefix && faultApplies(f.faultCmd, req.cmd)) {
        log("fault: closed before the answer of cmd %d", req.cmd);
    } else if (f.errorCode != 0 && faultApplies(f.errorCmd, req.cmd)) {
        log("fault: answering cmd %d with error %d", req.cmd, f.errorCode);
        conn->answer(req, f.errorCode, nullptr);
    } else if (!entry) {
        log("unknown cmd %d", req.cmd);
        conn->answer(req, kErrUnknownCommand, nullptr);
    } else if (entry->needsSession && !findSession(req.session, ctx)) {
        log("cmd %d: unknown session", req.cmd);
        conn->answer(req, kErrSessionExpired, nullptr);
    } else {
        // Handlers that need no session still get the context filled in when the token happens to
        // be valid; otherwise ctx stays default-constructed.
        findSession(req.session, ctx);
        entry->handler(req, ctx, *conn);
    }
    // Handlers that keep part of the request past this point must take their own reference, as
    // onControlPush does for its payload.
    json_object_put(root);
}

// Workers kept waiting for the next connection; more end once idle.
constexpr int kSpareWorkers = 4;
// Upper bound of workers; beyond it connections wait in the backlog.
constexpr size_t kMaxWorkers = 256;

void BoxImpl::reapFinishedLocked()
{
    // Called with m_connLock held; only threads whose flag is set are joined, and they have
    // already left workerLoop, so join returns almost at once.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->second->load()) {
            it->first.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void BoxImpl::spawnWorkerLocked()
{
    reapFinishedLocked();
    if (m_workers.size() >= kMaxWorkers) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted as idle before the thread starts, so an accept in another worker already sees it in
    // the count.
    ++m_idleWorkers;
    m_workers.emplace_back(std::jthread([this, done] { workerLoop(done); }), done);
}

void BoxImpl::workerLoop(const std::shared_ptr<std::atomic<bool>>& done)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // accept4 runs without the lock so every idle worker can wait at once; SOCK_CLOEXEC keeps
        // the socket out of child processes.
        int fd = accept4(m_listen.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        std::unique_lock<std::mutex> g(m_connLock);
        // stop() sets the flag and shuts the listening socket under this lock, so a worker woken
        // by that shutdown always sees the flag here.
        if (m_stopping) {
            if (fd >= 0) ::close(fd);
            break;
        }
        if (fd < 0) {
            g.unlock();
            // Aborted handshakes and signals are normal; anything else
            // (out of descriptors) must not spin.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_liveFds.insert(fd);
        // Spawns a replacement when this worker took the last idle slot: after start's two
        // workers, the first connection leaves one idle, the second drops the count to 0 and adds
        // a third.
        if (--m_idleWorkers == 0) spawnWorkerLocked();
        g.unlock();

        auto conn = std::make_shared<ConnectionImpl>(fd, wire::addressText(peer), *this);
        serve(conn);
        g.lock();
        m_liveFds.erase(fd);
        g.unlock();
        conn.reset();  // closes unless a module kept it; after the erase, as the number may be reused
        g.lock();
        // A worker rejoins the idle pool only while fewer than kSpareWorkers wait; with 4 already
        // idle it ends, so the pool shrinks after a burst.
        if (m_stopping || m_idleWorkers >= kSpareWorkers) break;
        ++m_idleWorkers;
    }
    *done = true;
}

int BoxImpl::start(std::string& error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_config.port));
    if (inet_pton(AF_INET, m_config.address.c_str(), &addr.sin_addr) != 1) {
        error = "bad address " + m_config.address;
        return -1;
    }
    wire::Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    // SO_REUSEADDR lets a restarted emulator bind the same port while old connections linger in
    // TIME_WAIT; the backlog holds 64 pending connections.
    if (!s.valid() || setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.get(), 64) != 0) {
        error = std::string("cannot listen: ") + strerror(errno);
        return -1;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    // The real port is read back, so a configured 0 turns into the port the kernel assigned.
    m_boundPort = ntohs(bound.sin_port);
    // Services (the tunnel's port list among them) see the port in use.
    m_config.port = m_boundPort;
    m_listen = std::move(s);
    {
        std::lock_guard<std::mutex> g(m_connLock);
        spawnWorkerLocked();
        spawnWorkerLocked();
    }
    for (const auto& [name, service] : registry.services()) {
        Service svc = service;
        // Each service gets its own jthread and a copy of its function; the stop_token lets stop()
        // ask it to finish.
        m_services.emplace_back([this, svc](std::stop_token st) { svc(st, *this); });
    }
    log("zelvik-boxsim listening on %s:%d root %s", m_config.address.c_str(), m_boundPort, m_config.root.c_str());
    return 0;
}

void BoxImpl::stop()
{
    {
        std::lock_guard<std::mutex> g(m_connLock);
        m_stopping = true;
        // Wakes every worker blocked in accept() (it then fails).
        ::shutdown(m_listen.get(), SHUT_RDWR);
    }
    for (auto& t : m_services) t.request_stop();
    m_services.clear();  // joins
    std::list<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> workers;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        // Shutting down live connections makes their blocked reads and writes fail, so serve
        // returns and the workers can reach their exit.
        for (int fd : m_liveFds) ::shutdown(fd, SHUT_RDWR);
        // The list is moved out and joined after the lock is released, since workers take
        // m_connLock after serving and joining under it would block both sides.
        workers.swap(m_workers);
    }
    workers.clear();  // joins
    m_listen.reset();
    log("zelvik-boxsim stopped");
}

}  // namespace

BoxCore& core() { return box(); }

Box& serverBox() { return box(); }

Registry& serverRegistry() { return box().registry; }

int serverStart(std::string& error) { return box().start(error); }

void serverStop() { box().stop(); }

}  // namespace boxsim
