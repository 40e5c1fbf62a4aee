/*
 * Implements the emulator's framed wire: each message is a 4-byte little-endian length followed by
 * that many payload bytes. TCP streams use sendFrame and readFrame, and UDP datagrams use
 * udpSendFrame and udpReadFrame. The TCP reader calls waitReadable before every recv, so the
 * time-out applies to each read, not to a whole frame. Senders loop over partial sends through
 * sendAll. Socket owns one descriptor and closes it on reset or destruction. udpBind moves a bound
 * socket into its output only after every setup step has succeeded.
 */
#include "tools/boxsim/wire.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace boxsim::wire {

// Self-move is skipped, because reset would otherwise close the descriptor it is about to keep.
// Otherwise the held descriptor is closed and this takes the other's. The other is left at -1, so
// its destructor closes nothing.
Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

// Closes any held descriptor before adopting fd. The default -1 leaves the object empty, which is
// how the destructor releases it.
void Socket::reset(int fd)
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

void putPrefix(uint32_t length, unsigned char out[4])
{
    // Least significant byte first: length 261 (0x105) gives out = {0x05, 0x01, 0x00, 0x00}.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((length >> (8 * i)) & 0xffu);
}

uint32_t getPrefix(const unsigned char in[4])
{
    // Inverse of putPrefix: {0x05, 0x01, 0, 0} gives 261 whatever the host's byte order.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

int waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        // A timeoutMs of zero or below becomes -1, which poll treats as no limit. EINTR restarts
        // the wait with the full time-out again.
        rc = poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    // A positive count means fd is readable or has an error or hang-up condition, which the
    // caller's next recv reports.
    return rc == 0 ? -2 : 0;
}

int sendAll(int fd, const void* bytes, size_t len)
{
    const char* p = static_cast<const char*>(bytes);
    while (len > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A non-blocking socket with a full buffer waits up to 10 s for room. A time-out or poll
        // error abandons the send, possibly after some bytes were already sent.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd, POLLOUT, 0};
            if (poll(&pf, 1, 10000) <= 0) return -1;
            continue;
        }
        if (n <= 0) return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int sendFrame(int fd, const std::string& text)
{
    std::string wire(4, '\0');
    // The prefix is written over the four zero bytes and the payload appended, so both go out
    // through one sendAll call.
    putPrefix(static_cast<uint32_t>(text.size()), reinterpret_cast<unsigned char*>(wire.data()));
    wire += text;
    return sendAll(fd, wire.data(), wire.size());
}

namespace {

// Reads exactly len bytes. 0, -1 closed/error, -2 time-out.
int readExactly(int fd, char* out, size_t len, int timeoutMs)
{
    while (len > 0) {
        int w = waitReadable(fd, timeoutMs);
        if (w != 0) return w;
        ssize_t n = ::recv(fd, out, len, 0);
        // A spurious wake-up with nothing to read goes back to waitReadable rather than failing.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // recv returning 0 means the peer closed before len bytes arrived.
        if (n <= 0) return -1;
        out += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int readFrame(int fd, std::string& text, int timeoutMs)
{
    unsigned char prefix[4];
    int rc = readExactly(fd, reinterpret_cast<char*>(prefix), sizeof prefix, timeoutMs);
    if (rc != 0) return rc;
    const uint32_t len = getPrefix(prefix);
    // The length is checked before allocating, so a corrupt prefix cannot make text grow beyond
    // kMaxFrame (10 MiB).
    if (len > kMaxFrame) return -1;
    text.assign(len, '\0');
    // A zero-length frame reads nothing more and leaves text empty.
    return len == 0 ? 0 : readExactly(fd, text.data(), len, timeoutMs);
}

int udpSendFrame(int fd, const std::string& text, const sockaddr_in& to)
{
    std::string wire(4, '\0');
    putPrefix(static_cast<uint32_t>(text.size()), reinterpret_cast<unsigned char*>(wire.data()));
    wire += text;
    ssize_t n = ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A datagram is sent whole or not at all, so any shorter count is a failure.
    return n == static_cast<ssize_t>(wire.size()) ? 0 : -1;
}

int udpReadFrame(int fd, std::string& text, int timeoutMs, sockaddr_in* from)
{
    int w = waitReadable(fd, timeoutMs);
    if (w != 0) return w;
    std::vector<char> buf(kMaxDatagram);
    sockaddr_in src{};
    socklen_t slen = sizeof src;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&src), &slen);
    // Fewer than 4 bytes cannot hold a prefix. recvfrom cuts a datagram longer than kMaxDatagram
    // to the buffer's size.
    if (n < 4) return -1;
    const size_t announced = getPrefix(reinterpret_cast<const unsigned char*>(buf.data()));
    // Takes the smaller of the announced and the received payload length. A 10-byte datagram
    // announcing 100 yields 6 bytes; one announcing 2 yields 2 and drops the rest.
    text.assign(buf.data() + 4, std::min(announced, static_cast<size_t>(n) - 4));
    if (from) *from = src;
    return 0;
}

int udpBind(int port, Socket& out, const char* address)
{
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // On any failed step, s still owns the descriptor and closes it, and out is left untouched.
    // When address is given, it replaces INADDR_ANY.
    if (!s.valid() || setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (address && inet_pton(AF_INET, address, &addr.sin_addr) != 1) ||
        bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    out = std::move(s);
    return 0;
}

std::string addressText(const sockaddr_in& addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    // The zero-initialised buffer makes a failed conversion return an empty string.
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

}  // namespace boxsim::wire
