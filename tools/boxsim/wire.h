// The box's own side of the wire: the 4-byte little-endian length frame on
// TCP and UDP, sockets and bounded waits. Written for the emulator alone so
// that what it reads and writes never depends on the client's reading.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace boxsim::wire {

// Largest payload a frame may announce.
constexpr uint32_t kMaxFrame = 10485760;
// A UDP datagram is read into a buffer of this size (prefix included).
constexpr size_t kMaxDatagram = 8192;

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

void putPrefix(uint32_t length, unsigned char out[4]);
uint32_t getPrefix(const unsigned char in[4]);

// 0 when readable, -2 on time-out (0 ms: wait without limit), -1 on error.
int waitReadable(int fd, int timeoutMs);
// Sends every byte (a full send buffer is waited on, at most 10 s a time). 0 or -1.
int sendAll(int fd, const void* bytes, size_t len);
// Prefix and payload. 0 or -1.
int sendFrame(int fd, const std::string& text);
// One frame; waits at most timeoutMs before each read (0: no limit).
// 0, -1 closed/error/oversized, -2 time-out.
int readFrame(int fd, std::string& text, int timeoutMs);

int udpSendFrame(int fd, const std::string& text, const sockaddr_in& to);
// One datagram; its payload is the prefix's length, never more than arrived.
// 0, -1 error, -2 time-out.
int udpReadFrame(int fd, std::string& text, int timeoutMs, sockaddr_in* from);
// UDP socket with SO_REUSEADDR bound to `port` on all interfaces, or on
// `address` when given. 0 or -1.
int udpBind(int port, Socket& out, const char* address = nullptr);

std::string addressText(const sockaddr_in& addr);

}  // namespace boxsim::wire
