/*
 * Implements the tunnel's shared plumbing: TCP sockets that listen, connect and accept with
 * bounded waits, a send loop that retries until a deadline or a stop request, a parser for
 * length-prefixed frames, the HMAC-SHA256 handshake proofs and session key, and the keep-alive
 * loop of a control channel. Sockets are opened close-on-exec and are non-blocking, so every wait
 * goes through poll with a time-out taken from a steady-clock deadline. A frame is [u32 big-endian
 * length][u8 type][payload], and the length counts the type byte. FrameReader buffers bytes until
 * a frame is whole and hands any surplus to the caller that takes over the stream. Each MAC helper
 * starts its message with its own ASCII label before the nonces and ids, so the same key over the
 * same nonces yields a different MAC at each step.
 */
#include "platform/tunnel/tunnel_wire.h"

#include "platform/tunnel/tunnel_records.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::tunnelwire {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll would take a negative time-out as "wait forever". A deadline already
// past therefore becomes a non-blocking check.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Only IPv4 text in dotted form parses here. A host name makes inet_pton fail, and the callers
// then return EINVAL.
bool makeAddr(const std::string& address, uint16_t port, sockaddr_in& sa)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

// Keeps the other file status flags and only flips O_NONBLOCK. If F_GETFL fails, the socket is
// left as it is.
void setNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    }
}

}  // namespace

// Closes any descriptor already owned before it takes fd. reset() with no argument just closes and
// leaves the object empty.
void Fd::reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

// Returns 0 with out holding the listener, or the errno of the first step that failed. On every
// early return the local Fd closes the socket.
int listenTcp(const std::string& address, uint16_t port, Fd& out)
{
    sockaddr_in sa{};
    if (!makeAddr(address, port, sa)) {
        return EINVAL;
    }
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return errno;
    }
    // Lets a port come back at once after its last connection closed; an
    // active listener on the port still makes bind fail.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return errno;
    }
    if (::listen(fd.get(), 64) != 0) {
        return errno;
    }
    // Non-blocking, so an accept after poll returns EAGAIN instead of hanging when the pending
    // connection vanished in between.
    setNonBlocking(fd.get(), true);
    out = std::move(fd);
    return 0;
}

uint16_t localPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return 0;
    }
    return ntohs(sa.sin_port);
}

// The connect is non-blocking so it can be bounded: EINPROGRESS means it is still under way,
// POLLOUT marks its end, and SO_ERROR tells success (0) from failure. The socket stays
// non-blocking on success.
int connectTcp(const std::string& host, uint16_t port, int timeoutMs, Fd& out)
{
    sockaddr_in sa{};
    if (!makeAddr(host, port, sa)) {
        return EINVAL;
    }
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return errno;
    }
    setNonBlocking(fd.get(), true);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n == 0) {
            return ETIMEDOUT;
        }
        if (n < 0) {
            return errno;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Once the socket turns writable, SO_ERROR holds the connect result, e.g. ECONNREFUSED
        // when nothing listens on the port.
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            return err;
        }
    }
    int one = 1;
    // Disables Nagle's algorithm so that small frames and records leave at once instead of waiting
    // for more data.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(fd);
    return 0;
}

int acceptTcp(int listenFd, int timeoutMs, Fd& out, std::string* peerAddress)
{
    pollfd p{listenFd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    // A signal that interrupts the wait counts as a time-out. The caller can then check its own
    // stop condition and call again.
    if (n == 0 || (n < 0 && errno == EINTR)) {
        return 0;
    }
    if (n < 0) {
        return -1;
    }
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    int c = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
        // These are passing conditions: the connection was dropped before accept, or descriptors
        // ran out. They return 0 so an accept loop keeps going, and any other error returns -1.
        return (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                   ? 0
                   : -1;
    }
    if (peerAddress != nullptr) {
        // The buffer starts empty, so if inet_ntop fails the caller receives an empty string.
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        *peerAddress = text;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out.reset(c);
    return 1;
}

void abortOnClose(int fd)
{
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    // A linger time of zero makes close() drop unsent data and send RST instead of FIN.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// MSG_DONTWAIT makes each send return at once even on a blocking socket, and MSG_NOSIGNAL turns a
// closed peer into EPIPE instead of SIGPIPE. While the buffer is full, the loop polls in slices of
// at most 200 ms, so a stop request is seen within about that long even under a long time-out. A
// false return may come after part of the data went out.
bool sendAll(int fd, const void* data, size_t len, int timeoutMs, std::stop_token stop)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        // A zero-byte send, or a would-block or interrupt error, goes on to the wait like a full
        // buffer does.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        int left = remainingMs(deadline);
        if (left == 0 || stop.stop_requested()) {
            return false;
        }
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, left < 200 ? left : 200);
    }
    return true;
}

bool randomBytes(uint8_t* out, size_t len)
{
    return RAND_bytes(out, static_cast<int>(len)) == 1;
}

// At least 5 bytes (length and type) must be buffered before parsing starts. A length of 0 cannot
// hold the type byte, and one above kMaxFrame would never be accepted, so both mark the stream
// broken instead of waiting. Example: bytes 00 00 00 03 05 'a' 'b' give type 5 and payload "ab",
// and 7 bytes are erased.
bool FrameReader::extract(uint8_t& type, std::string& payload, bool& broken)
{
    if (m_buf.size() < 5) {
        return false;
    }
    uint32_t len = getU32(m_buf, 0);
    if (len == 0 || len > kMaxFrame) {
        broken = true;
        return false;
    }
    if (m_buf.size() < 4 + static_cast<size_t>(len)) {
        return false;
    }
    type = static_cast<uint8_t>(m_buf[4]);
    payload.assign(m_buf, 5, len - 1);
    m_buf.erase(0, 4 + len);
    return true;
}

int FrameReader::take(uint8_t& type, std::string& payload)
{
    bool broken = false;
    if (extract(type, payload, broken)) {
        return 1;
    }
    return broken ? -1 : 0;
}

// Frames that are already buffered come out without touching the socket. After that it polls for
// the time left and reads up to 4096 bytes at a time. The deadline is fixed at entry, so retries
// after EINTR or EAGAIN do not extend it. An orderly close (recv 0) returns -1 even with a partial
// frame buffered.
int FrameReader::next(int fd, int timeoutMs, uint8_t& type, std::string& payload)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool broken = false;
        if (extract(type, payload, broken)) {
            return 1;
        }
        if (broken) {
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        char buf[4096];
        ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) {
            return -1;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return -1;
        }
        m_buf.append(buf, static_cast<size_t>(r));
    }
}

// Hands over every unparsed byte and empties the reader, so bytes read past the handshake can go
// to whatever reads the stream next.
std::string FrameReader::takeLeftover()
{
    std::string out;
    out.swap(m_buf);
    return out;
}

std::string makeFrame(uint8_t type, const std::string& payload)
{
    std::string f;
    // The length counts the type byte as well as the payload. For example, type 7 with an empty
    // payload gives 00 00 00 01 07.
    putU32(f, static_cast<uint32_t>(payload.size() + 1));
    f.push_back(static_cast<char>(type));
    f += payload;
    return f;
}

bool sendFrame(int fd, uint8_t type, const std::string& payload, int timeoutMs)
{
    std::string f = makeFrame(type, payload);
    return sendAll(fd, f.data(), f.size(), timeoutMs);
}

// kMacLen matches SHA-256's 32-byte output, so HMAC fills all of out.
Mac hmac(const std::string& key, const std::string& message)
{
    Mac out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &len);
    return out;
}

bool macEqual(const Mac& a, const std::string& b)
{
    // CRYPTO_memcmp takes the same time however many leading bytes match. A b of the wrong length
    // fails before any bytes are compared.
    return b.size() == a.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bytes(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

Mac helloMac(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const std::string& uid)
{
    // The "hello" label keeps this MAC apart from the welcome, session and stream values computed
    // under the same auth.
    return hmac(auth, "hello" + bytes(boxNonce) + bytes(agentNonce) + uid);
}

Mac welcomeMac(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid,
               uint32_t keepAliveMs)
{
    std::string msg = "welcome" + bytes(boxNonce) + bytes(agentNonce) + bytes(sid);
    // The keep-alive interval goes in big-endian after the fixed-size fields, so a changed
    // interval changes the MAC.
    putU32(msg, keepAliveMs);
    return hmac(auth, msg);
}

std::string sessionKey(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid)
{
    // The 32 raw HMAC bytes come back as a string so they can serve directly as an HMAC key, which
    // is how streamMac takes its key.
    return bytes(hmac(auth, "session" + bytes(boxNonce) + bytes(agentNonce) + bytes(sid)));
}

Mac streamMac(const std::string& key, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid,
              uint16_t port)
{
    std::string msg = "stream" + bytes(boxNonce) + bytes(agentNonce) + bytes(sid);
    putU16(msg, port);
    return hmac(key, msg);
}

// High byte first: 0x1F90 becomes 1F 90.
void putU16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xff));
}

void putU32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<char>((v >> shift) & 0xff));
    }
}

// Has no bounds check, so the caller must ensure that at + 1 is less than s.size().
uint16_t getU16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// Reads big-endian: 00 00 01 00 gives 256. Four bytes from at must exist.
uint32_t getU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    }
    return v;
}

bool keepAlive(SecureChannel& channel, int keepAliveMs, std::stop_token stop)
{
    const auto period = std::chrono::milliseconds(keepAliveMs);
    // Loss is declared after three periods of silence plus 500 ms of slack. For example, a 5000 ms
    // period gives up after 15.5 s with no frame.
    const auto lossAfter = period * 3 + std::chrono::milliseconds(500);
    auto lastRx = Clock::now();
    auto lastTx = Clock::now();
    while (!stop.stop_requested()) {
        uint8_t type = 0;
        std::string payload;
        // The 200 ms receive wait paces the loop, so pings go out close to schedule and a stop
        // request is seen promptly.
        int r = channel.receiveFrame(type, payload, 200);
        if (r < 0 || (r == 1 && type == kBye)) {
            return true;
        }
        auto now = Clock::now();
        if (r == 1) {
            // Any frame counts as a sign of life, not only a ping.
            lastRx = now;
        }
        if (now - lastTx >= period) {
            // The ping's own send time-out is one period.
            if (!channel.sendFrame(kPing, {}, keepAliveMs)) {
                return true;
            }
            lastTx = now;
        }
        if (now - lastRx > lossAfter) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::tunnelwire
