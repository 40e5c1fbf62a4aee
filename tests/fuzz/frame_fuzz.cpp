// Fuzzes the frame readers with whatever a box could send: the stream reader
// (both variants) over a socket pair that ends after the input, and the UDP
// reader over a datagram pair; the payload then goes through the push reader
// as the status listener would. Checks that nothing reads past the cap and
// that a returned payload is exactly what followed the prefix.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/transport/transport.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void check(bool ok)
{
    if (!ok) abort();
}

void streamCase(const uint8_t* data, size_t size, bool patient)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    int buf = 4 * kMaxInput;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(sv[1], data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    std::string out;
    int rc = patient ? tqmsg::TQ_MsgReceive_Try(sv[0], out, 100) : tqmsg::TQ_MsgReceive(sv[0], out, nullptr);
    check(rc <= static_cast<int>(tqmsg::kMaxFrameLength));
    if (rc >= 0) {
        check(sent >= 4 + static_cast<size_t>(rc));
        check(out.size() == static_cast<size_t>(rc));
        check(std::memcmp(out.data(), data + 4, out.size()) == 0);
        client_info c;
        c.recv_buf = out;
        if (api_parse(c) >= 0) api_push_reply(c);
    } else {
        check(out.empty());
    }
    close(sv[0]);
    close(sv[1]);
}

void datagramCase(const uint8_t* data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) return;
    if (send(sv[1], data, size, 0) < 0) {
        close(sv[0]);
        close(sv[1]);
        return;
    }
    std::string out;
    int rc = tqmsg::TQ_MsgUdpReceive(sv[0], out, 100, nullptr);
    if (rc >= 0) {
        check(out.size() <= tqmsg::kMaxDatagram);
        check(out.size() + 4 <= static_cast<size_t>(rc) || rc < 4);
    }
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    streamCase(data, size, false);
    streamCase(data, size, true);
    datagramCase(data, size);
    return 0;
}
