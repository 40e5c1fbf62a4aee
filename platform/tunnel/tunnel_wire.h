// Pieces shared by the tunnel agent and the box end: sockets with RAII,
// bounded socket I/O, the framed handshake messages, the MACs that prove
// both sides hold the same authentication data, and the keys derived from
// them for the record layer (tunnel_records.h).
// Internal to platform/tunnel; callers outside use tunnel_agent.h or
// tunnel_box_end.h.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>

namespace platform::tunnelwire {

// Owns one file descriptor; closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

constexpr size_t kNonceLen = 16;
constexpr size_t kMacLen = 32;
constexpr size_t kSessionIdLen = 16;
constexpr size_t kMaxUidLen = 64;
constexpr size_t kMaxFrame = 1024;

using Nonce = std::array<uint8_t, kNonceLen>;
using Mac = std::array<uint8_t, kMacLen>;
using SessionId = std::array<uint8_t, kSessionIdLen>;

enum FrameType : uint8_t {
    kChallenge = 1,  // box -> agent: version, nonce
    kHello = 2,      // agent -> box: nonce, mac, uid
    kWelcome = 3,    // box -> agent: session id, keep-alive ms, mac
    kReject = 4,     // box -> agent: reason (int32)
    kStream = 5,     // agent -> box: session id, target port, agent nonce, mac
    kOpened = 6,     // box -> agent: stream spliced
    kPing = 7,       // either way, keeps the control channel alive
    kBye = 8,        // agent -> box: orderly end of the session
};

constexpr uint8_t kProtocolVersion = 2;

// Listening TCP socket on address:port (port 0 = any). Returns 0, or the
// errno of the failing call (EADDRINUSE when the port is taken).
int listenTcp(const std::string& address, uint16_t port, Fd& out);
uint16_t localPort(int fd);
// Connects within timeoutMs; 0 or an errno value.
int connectTcp(const std::string& host, uint16_t port, int timeoutMs, Fd& out);
// Waits up to timeoutMs for a connection; 1 accepted, 0 time-out, -1 error.
// peerAddress, when given, receives the peer's dotted address.
int acceptTcp(int listenFd, int timeoutMs, Fd& out, std::string* peerAddress = nullptr);
// Makes the socket's close send a reset instead of a normal end, so the
// peer reading it sees an error (ECONNRESET), never a complete stream.
void abortOnClose(int fd);
// Writes everything within timeoutMs or until stop is requested.
bool sendAll(int fd, const void* data, size_t len, int timeoutMs, std::stop_token stop = {});

bool randomBytes(uint8_t* out, size_t len);

// Reads frames from a stream socket: [u32 length BE][u8 type][payload].
// Bytes read past the last frame stay in leftover().
class FrameReader {
public:
    // 1 frame read, 0 time-out without a full frame, -1 closed or broken.
    int next(int fd, int timeoutMs, uint8_t& type, std::string& payload);
    std::string takeLeftover();
    // Bytes read but not yet taken as frames.
    size_t buffered() const { return m_buf.size(); }
    // Parsing without a socket: feed bytes, then take frames (1 frame,
    // 0 more bytes needed, -1 broken).
    void feed(const char* data, size_t len) { m_buf.append(data, len); }
    int take(uint8_t& type, std::string& payload);

private:
    bool extract(uint8_t& type, std::string& payload, bool& broken);
    std::string m_buf;
};

std::string makeFrame(uint8_t type, const std::string& payload);
bool sendFrame(int fd, uint8_t type, const std::string& payload, int timeoutMs);

Mac hmac(const std::string& key, const std::string& message);
bool macEqual(const Mac& a, const std::string& b);
std::string bytes(const uint8_t* p, size_t n);
template <size_t N>
std::string bytes(const std::array<uint8_t, N>& a)
{
    return bytes(a.data(), N);
}

// Proofs of the handshake; every input of the exchange is bound in.
Mac helloMac(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const std::string& uid);
Mac welcomeMac(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid,
               uint32_t keepAliveMs);
std::string sessionKey(const std::string& auth, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid);
Mac streamMac(const std::string& sessionKey, const Nonce& boxNonce, const Nonce& agentNonce, const SessionId& sid,
              uint16_t port);

void putU16(std::string& s, uint16_t v);
void putU32(std::string& s, uint32_t v);
uint16_t getU16(const std::string& s, size_t at);
uint32_t getU32(const std::string& s, size_t at);

class SecureChannel;

// Keeps a control channel alive: sends a ping every keepAliveMs and waits
// for frames. Returns true when the peer is gone (closed, said bye, broke a
// record, or sent nothing for three periods), false when stop was requested.
bool keepAlive(SecureChannel& channel, int keepAliveMs, std::stop_token stop);

}  // namespace platform::tunnelwire
