// Device-link transport: the length-prefixed frame on TCP and UDP, socket
// set-up, bounded waits, and the request/answer exchanges built on them.
//
// Every exchange opens its own TCP connection, sends one framed request,
// reads the answer and closes; nothing is shared between exchanges. Frame
// functions return 0 or a byte count, or -9001..-9005; exchanges return 0, a
// device-link code (-10000..-10011) or the box's positive error. Received
// texts are returned in std::string values the caller owns; the exchanges
// store the answer in the record's `recv_buf` and free both texts before
// returning.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tq_client/tq_errors.h"

struct client_info;

namespace tqmsg {

// Largest payload a receiver accepts (10,485,760 bytes).
constexpr uint32_t kMaxFrameLength = 0xA00000;
constexpr size_t kPrefixLength = 4;
// Largest UDP datagram read.
constexpr size_t kMaxDatagram = 8192;

// Waits (`time_out` of the record), milliseconds.
constexpr int kTimeoutCommand = 10000;
constexpr int kTimeoutLongFileCommand = 20000;  // 109, 125, 206, 217
constexpr int kTimeoutListingChunk = 100000;    // per 16 KiB of a listing
constexpr int kTimeoutCopyWait = 500;           // per keep-alive round
constexpr int kTimeoutVaultMove = 60000;        // per answer of 205
constexpr int kTimeoutSearch = 10000;           // per answer of 113
constexpr int kTimeoutStreamAnswer = 15000;
constexpr int kTimeoutListener = 500;
constexpr int kTimeoutDiscovery = 100;

constexpr size_t kListingChunk = 16384;
// Sent bare while the box copies or deletes, so the connection stays in use.
constexpr char kCopyKeepAlive[] = "copy or delete task doing";
constexpr size_t kCopyKeepAliveLength = 25;

// Owns one socket descriptor; closes it on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : m_fd(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Fills a little-endian prefix for `length`.
void EncodePrefix(uint32_t length, unsigned char out[4]);
uint32_t DecodePrefix(const unsigned char in[4]);

// 0 when `fd` is readable within `timeoutMs` (0: no limit); MSGRET_TIMED_OUT
// on time-out or select failure (logged "MSGRET_TIMED_OUT ...").
int TQ_MsgWaitReadable(int fd, int timeoutMs);

// Parses `ip` as dotted IPv4 and `port`, creates a TCP socket and connects
// (non-blocking, waiting at most the 10 s command time-out). The command variant sets SO_LINGER 0 so closing resets at once;
// the stream variant sets nothing. 0 and `out` connected, or -1.
int TQ_MsgConnect(const char* ip, int port, Socket& out);
int TQ_MsgConnectStream(const char* ip, int port, Socket& out);

// Sends prefix and payload with one send call. 0; MSGRET_PEER_CLOSED on a broken
// pipe; MSGRET_IO_FAILED on any shortfall.
int TQ_MsgSend(int fd, const char* data, size_t length);
// Sends until done on a non-blocking socket; would-block is retried after
// 1 ms, at most 100 times in a row.
int TQ_MsgSendRetry(int fd, const char* data, size_t length);
// Sends raw bytes (no prefix) until done; same codes.
int TQ_MsgSendRaw(int fd, const char* data, size_t length);

// Receives one frame into `out` (payload only). Waits `timeoutMs` before each
// receive when `timeoutMs` is not null. Returns the payload length;
// MSGRET_PEER_CLOSED when the peer closed before the prefix; MSGRET_IO_FAILED on a
// short or failed read; MSGRET_NO_MEMORY when the prefix exceeds the cap (no
// payload read); MSGRET_TIMED_OUT. Memory grows with the bytes that arrive,
// never beyond the cap.
int TQ_MsgReceive(int fd, std::string& out, const int* timeoutMs);
// Patient variant for non-blocking sockets: would-block during the payload is
// retried after 1 ms, at most 100 times in a row. Same cap.
int TQ_MsgReceive_Try(int fd, std::string& out, int timeoutMs);

// UDP: one framed datagram. 0 or MSGRET_IO_FAILED.
int TQ_MsgUdpSend(int fd, const char* data, size_t length, const sockaddr_in& to);
// Waits (0: no limit), receives one datagram (at most 8,192 bytes), returns
// the datagram length with the payload in `out` (never more than arrived) and
// the sender in `from`. MSGRET_TIMED_OUT or MSGRET_IO_FAILED on failure.
int TQ_MsgUdpReceive(int fd, std::string& out, int timeoutMs, sockaddr_in* from);

// Broadcast sender: SO_BROADCAST on; `dest` gets `address` (255.255.255.255
// for "0.0.0.0") and `port`. 0 or -1.
int TQ_MsgUdpBroadcastSocket(const char* address, int port, Socket& out, sockaddr_in& dest);
// Listener: SO_REUSEADDR on, bound to `bindAddress` (all interfaces when
// null or empty) on `port`. 0 or -1.
int TQ_MsgUdpListenSocket(int port, Socket& out, const char* bindAddress = nullptr);

// Dotted form of an IPv4 socket address.
std::string AddressText(const sockaddr_in& addr);

}  // namespace tqmsg

// ---- exchanges (one client_info each) ----

// Session commands (codec api_process). Logs "tq_client_prcs_task failed!
// ret: %d" when the result is not 0.
int tq_client_prcs_task(client_info* info);
// Administration commands (codec router_process).
int tq_router_prcs_task(client_info* info);
// File commands (codec file_process) other than listings, copy, vault move
// and search.
int tq_file_prcs_task(client_info* info);
// Folder listings 101 and 203: the bare answer ends with the box's close.
int tq_list_prcs_task(client_info* info);

// Copy with keep-alive (110). `cancelled` is polled between rounds (may be
// empty); the exchange ends with 160 when it returns true.
int tq_copy_prcs_task(client_info* info, const std::function<bool()>& cancelled);

// Progress exchanges (205 vault move, 113 search): after each answer has been
// read with the file codec, `onAnswer` is called with the record; it returns
// 0 to wait for the next answer, 1 when the task has ended (finished or
// cancelled), or a negative code to stop with that code.
int tq_encrypt_prcs_task(client_info* info, const std::function<int(client_info*)>& onAnswer);
int tq_search_prcs_task(client_info* info, const std::function<int(client_info*)>& onAnswer);
