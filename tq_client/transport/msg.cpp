// Frame layer: prefix, waits, connect, framed send and receive on TCP and UDP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/easy_log.h"
#include "platform/tick.h"
#include "tq_client/transport/transport.h"

namespace tqmsg {

namespace {

// Implements the length-prefixed frame on TCP and UDP: a 4-byte little-endian length followed by
// that many payload bytes. Connects are bounded by a non-blocking connect and a poll; receives
// read the prefix, check it against kMaxFrameLength, then read the payload in 64 KiB steps through
// readExact. Patient variants retry would-block results after 1 ms, at most this many times in a
// row, the count resetting whenever bytes move. Helpers build a Socket locally and move it into
// the caller's only on success.
constexpr int kWouldBlockRetries = 100;
// Payload memory grows by at most this much per step, so an announced length
// costs nothing until the bytes really arrive.
constexpr size_t kGrowStep = 64 * 1024;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE; the send
// paths turn that into MSGRET_PEER_CLOSED.
int sendFlags() { return MSG_NOSIGNAL; }

// Reads exactly `len` bytes into `dst`. `waitMs` (when not null) bounds each
// wait; `patient` retries would-block results. Returns 0 or a frame code.
int readExact(int fd, char* dst, size_t len, const int* waitMs, bool patient)
{
    // Each wait bounds one recv, so a peer sending a byte at a time can take len waits in all. A 0
    // from recv means the peer closed mid-read and gives MSGRET_IO_FAILED.
    size_t got = 0;
    int retries = 0;
    while (got < len) {
        if (waitMs) {
            int rc = TQ_MsgWaitReadable(fd, *waitMs);
            if (rc != 0) return rc;
        }
        ssize_t n = recv(fd, dst + got, len - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            retries = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && patient && wouldBlock(errno) && retries < kWouldBlockRetries) {
            ++retries;
            TQ_LOG_M("try again");
            platform::SleepMs(1);
            continue;
        }
        return MSGRET_IO_FAILED;
    }
    return 0;
}

int receiveFrame(int fd, std::string& out, const int* waitMs, bool patient)
{
    out.clear();
    unsigned char prefix[kPrefixLength];
    if (waitMs) {
        int rc = TQ_MsgWaitReadable(fd, *waitMs);
        if (rc != 0) return rc;
    }
    ssize_t n;
    do {
        n = recv(fd, prefix, sizeof prefix, 0);
    } while (n < 0 && errno == EINTR);
    // No bytes before the prefix means the peer closed between frames; apart from a reset, this is
    // the only MSGRET_PEER_CLOSED result.
    if (n == 0) return MSGRET_PEER_CLOSED;
    if (n < 0 && patient && wouldBlock(errno)) n = 0;  // spurious wake-up: read it all below
    else if (n < 0) {
        int err = errno;
        TQ_LOG_E("bad read, rc=%d errno=%d reason:%s", static_cast<int>(n), err, strerror(err));
        return err == ECONNRESET ? MSGRET_PEER_CLOSED : MSGRET_IO_FAILED;
    }
    if (n < static_cast<ssize_t>(sizeof prefix)) {
        // The rest of a split prefix; a peer that closes here sent a short frame.
        int rc = readExact(fd, reinterpret_cast<char*>(prefix) + n, sizeof prefix - static_cast<size_t>(n), waitMs, patient);
        if (rc != 0) {
            TQ_LOG_E("bad read, rc=%d errno=%d reason:%s", static_cast<int>(n), errno, strerror(errno));
            return MSGRET_IO_FAILED;
        }
    }
    // Bytes 10 00 00 00 give 16. A length above 10,485,760 is refused before any payload memory is
    // taken, and its payload stays unread on the socket.
    uint32_t length = DecodePrefix(prefix);
    if (length > kMaxFrameLength) {
        TQ_LOG_E("nTotalRemaining = %d, is too big, check you length...", static_cast<int>(length));
        return MSGRET_NO_MEMORY;
    }
    size_t have = 0;
    while (have < length) {
        // Memory follows the bytes: a 200,000-byte frame grows the string to 65,536, 131,072,
        // 196,608 and then 200,000 bytes, each step read fully before the next.
        size_t step = std::min<size_t>(length - have, kGrowStep);
        try {
            out.resize(have + step);
        } catch (...) {
            TQ_LOG_E("realloc to %ld bytes failed", static_cast<long>(have + step));
            out.clear();
            return MSGRET_NO_MEMORY;
        }
        int rc = readExact(fd, out.data() + have, step, waitMs, patient);
        if (rc != 0) {
            // Once the prefix is in, a stalled or closed peer leaves a partial payload.
            out.clear();
            return MSGRET_IO_FAILED;
        }
        have += step;
    }
    return static_cast<int>(length);
}

// A box that answers no SYN (switched off, a wrong address) must not hold
// the caller for the system's minutes of retries: the connect runs
// non-blocking and waits at most waitMs. The socket's own mode is kept.
bool connectBounded(int fd, const sockaddr_in& addr, int waitMs)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p{};
        p.fd = fd;
        p.events = POLLOUT;
        // The deadline is absolute, so a poll interrupted by a signal resumes with only the time
        // left: with 10,000 ms and a signal after 3,000 ms, the next poll waits about 7,000 ms.
        const uint64_t deadline = platform::GetTickCount64() + static_cast<uint64_t>(waitMs);
        for (;;) {
            const uint64_t now = platform::GetTickCount64();
            rc = poll(&p, 1, now >= deadline ? 0 : static_cast<int>(deadline - now));
            if (rc < 0 && errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, and its
        // value becomes errno for the caller's log.
        int err = 0;
        socklen_t len = sizeof err;
        if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
        errno = err;
        rc = err == 0 ? 0 : -1;
    }
    // Restoring the flags may overwrite errno, so the connect's error is kept across the fcntl
    // call.
    const int saved = errno;
    if (fcntl(fd, F_SETFL, flags) != 0) return false;
    errno = saved;
    return rc == 0;
}

int connectWith(const char* ip, int port, Socket& out, bool linger0)
{
    out.reset();
    if (!ip || port <= 0 || port > 65535) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only a numeric dotted IPv4 address is accepted; host names fail here.
    if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) return -1;
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return -1;
    // A zero linger makes close send a reset and drop unsent data at once, so no TIME_WAIT
    // remains.
    if (linger0) {
        linger lg{};
        lg.l_onoff = 1;
        lg.l_linger = 0;
        if (setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
            TQ_LOG_E("set SO_LINGER errno=%d port=%d fd=%d reason:%s", errno, port, s.get(), strerror(errno));
        }
    }
    if (!connectBounded(s.get(), addr, kTimeoutCommand)) {
        TQ_LOG_E("connect %s:%d failed: %s", ip, port, strerror(errno));
        return -1;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        TQ_LOG_M("local port = %d", ntohs(local.sin_port));
    }
    out = std::move(s);
    return 0;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // The self-check keeps a self-move from closing the descriptor it would then keep.
    if (this != &other) reset(other.release());
    return *this;
}

int Socket::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Socket::reset(int fd)
{
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
}

void EncodePrefix(uint32_t length, unsigned char out[4])
{
    // Least significant byte first: 300 becomes 2C 01 00 00.
    out[0] = static_cast<unsigned char>(length & 0xff);
    out[1] = static_cast<unsigned char>((length >> 8) & 0xff);
    out[2] = static_cast<unsigned char>((length >> 16) & 0xff);
    out[3] = static_cast<unsigned char>((length >> 24) & 0xff);
}

uint32_t DecodePrefix(const unsigned char in[4])
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

int TQ_MsgWaitReadable(int fd, int timeoutMs)
{
    // poll instead of select: descriptors above FD_SETSIZE must not corrupt memory.
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    int rc;
    // A timeoutMs of 0 or less waits without limit; otherwise the remaining time is recomputed
    // from the deadline after each EINTR.
    uint64_t deadline = platform::GetTickCount64() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int wait = -1;
        if (timeoutMs > 0) {
            uint64_t now = platform::GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    // Readiness includes hang-up and error, so a closed peer returns 0 here and is seen by the
    // next recv. A poll failure is reported as a time-out too.
    if (rc > 0) return 0;
    TQ_LOG_E("MSGRET_TIMED_OUT iRc=%d,nTimeOut=%d iFd=%d", rc, timeoutMs, fd);
    return MSGRET_TIMED_OUT;
}

int TQ_MsgConnect(const char* ip, int port, Socket& out) { return connectWith(ip, port, out, true); }

int TQ_MsgConnectStream(const char* ip, int port, Socket& out) { return connectWith(ip, port, out, false); }

int TQ_MsgSend(int fd, const char* data, size_t length)
{
    // A null buffer is allowed only with length 0; the 32-bit prefix cannot carry more than
    // UINT32_MAX.
    if (!data && length) return MSGRET_NO_BUFFER;
    if (length > UINT32_MAX) return MSGRET_IO_FAILED;
    // Prefix and payload are copied into one buffer so one send carries both; a partial send is
    // not continued and gives MSGRET_IO_FAILED.
    std::string buf;
    try {
        buf.resize(kPrefixLength + length);
    } catch (...) {
        TQ_LOG_E("malloc to %d bytes failed", static_cast<int>(kPrefixLength + length));
        return MSGRET_NO_MEMORY;
    }
    EncodePrefix(static_cast<uint32_t>(length), reinterpret_cast<unsigned char*>(buf.data()));
    if (length) memcpy(buf.data() + kPrefixLength, data, length);
    ssize_t n;
    do {
        n = send(fd, buf.data(), buf.size(), sendFlags());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(buf.size())) return 0;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return MSGRET_PEER_CLOSED;
    return MSGRET_IO_FAILED;
}

namespace {

int sendAllRetry(int fd, const char* p, size_t len)
{
    // The count resets after each successful write, so only 100 consecutive would-block results,
    // about 100 ms without progress, end the send.
    int retries = 0;
    while (len > 0) {
        ssize_t n = send(fd, p, len, sendFlags());
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            retries = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock(errno) && retries < kWouldBlockRetries) {
            ++retries;
            platform::SleepMs(1);
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return MSGRET_PEER_CLOSED;
        return MSGRET_IO_FAILED;
    }
    return 0;
}

}  // namespace

int TQ_MsgSendRetry(int fd, const char* data, size_t length)
{
    if (!data && length) return MSGRET_NO_BUFFER;
    if (length > UINT32_MAX) return MSGRET_IO_FAILED;
    unsigned char prefix[kPrefixLength];
    EncodePrefix(static_cast<uint32_t>(length), prefix);
    // Prefix and payload go out in two calls; the stream reassembles them, so the payload is not
    // copied.
    int rc = sendAllRetry(fd, reinterpret_cast<const char*>(prefix), sizeof prefix);
    if (rc != 0) return rc;
    return sendAllRetry(fd, data, length);
}

int TQ_MsgSendRaw(int fd, const char* data, size_t length)
{
    if (!data && length) return MSGRET_NO_BUFFER;
    return sendAllRetry(fd, data, length);
}

// Blocking variant: would-block is an immediate I/O failure, and a null wait lets every read block
// without limit.
int TQ_MsgReceive(int fd, std::string& out, const int* timeoutMs) { return receiveFrame(fd, out, timeoutMs, false); }

// The wait is copied to a local, so the same bound applies before the prefix and before each
// payload read.
int TQ_MsgReceive_Try(int fd, std::string& out, int timeoutMs) { return receiveFrame(fd, out, &timeoutMs, true); }

int TQ_MsgUdpSend(int fd, const char* data, size_t length, const sockaddr_in& to)
{
    if (!data && length) return MSGRET_NO_BUFFER;
    // The stack buffer holds the prefix plus at most kMaxDatagram bytes, so longer payloads are
    // refused before copying.
    if (length > kMaxDatagram) return MSGRET_IO_FAILED;
    char buf[kPrefixLength + kMaxDatagram];
    EncodePrefix(static_cast<uint32_t>(length), reinterpret_cast<unsigned char*>(buf));
    if (length) memcpy(buf + kPrefixLength, data, length);
    ssize_t n = sendto(fd, buf, kPrefixLength + length, sendFlags(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(kPrefixLength + length) ? 0 : MSGRET_IO_FAILED;
}

int TQ_MsgUdpReceive(int fd, std::string& out, int timeoutMs, sockaddr_in* from)
{
    out.clear();
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return MSGRET_IO_FAILED;
    if (rc == 0) return MSGRET_TIMED_OUT;
    char buf[kMaxDatagram + 4] = {};
    sockaddr_in sender{};
    socklen_t slen = sizeof sender;
    // At most kMaxDatagram bytes are read, so a longer datagram is cut and its prefix may announce
    // more than arrived.
    ssize_t n = recvfrom(fd, buf, kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&sender), &slen);
    if (n < 0) return MSGRET_IO_FAILED;
    if (from) *from = sender;
    // The payload is the smaller of announced and arrived: a 104-byte datagram announcing 200
    // yields 100 bytes. A datagram shorter than the prefix leaves out empty, yet its length is
    // still returned.
    if (n >= static_cast<ssize_t>(kPrefixLength)) {
        size_t announced = DecodePrefix(reinterpret_cast<unsigned char*>(buf));
        size_t arrived = static_cast<size_t>(n) - kPrefixLength;
        out.assign(buf + kPrefixLength, std::min(announced, arrived));
    }
    return static_cast<int>(n);
}

int TQ_MsgUdpBroadcastSocket(const char* address, int port, Socket& out, sockaddr_in& dest)
{
    out.reset();
    dest = {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(port));
    const char* target = (!address || strcmp(address, "0.0.0.0") == 0) ? "255.255.255.255" : address;
    if (inet_pton(AF_INET, target, &dest.sin_addr) != 1) return -1;
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        TQ_LOG_E("Could not create socket ipaddr=%s errorcode:%d ", target, errno);
        return -1;
    }
    int on = 1;
    // Without SO_BROADCAST a send to a broadcast address fails, so a failure here yields no
    // socket.
    if (setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        TQ_LOG_E("Could not create socket ipaddr=%s errorcode:%d ", target, errno);
        return -1;
    }
    out = std::move(s);
    return 0;
}

int TQ_MsgUdpListenSocket(int port, Socket& out, const char* bindAddress)
{
    out.reset();
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return -1;
    int on = 1;
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        TQ_LOG_E("setsockopt errno=%d port=%d fd=%d reason:%s", errno, port, s.get(), strerror(errno));
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // A given address must parse; a null or empty one keeps INADDR_ANY, every interface.
    if (bindAddress && *bindAddress && inet_pton(AF_INET, bindAddress, &addr.sin_addr) != 1) return -1;
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        TQ_LOG_E("bind errno=%d port=%d fd=%d reason:%s", errno, port, s.get(), strerror(errno));
        return -1;
    }
    out = std::move(s);
    return 0;
}

std::string AddressText(const sockaddr_in& addr)
{
    // The buffer is zeroed, so if inet_ntop fails the result is an empty string.
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

}  // namespace tqmsg
