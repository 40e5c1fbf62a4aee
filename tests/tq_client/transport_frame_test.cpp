// Frame layer against a real socket peer: what goes on the wire, and what a
// garbage, huge, short or silent peer makes the reader return.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/tq_client/transport_peer.h"
#include "tq_client/tq_errors.h"
#include "tq_client/transport/transport.h"

namespace {

// A connected pair of stream sockets; the "box" end writes scripted bytes.
struct Pair {
    int client = -1;
    int box = -1;
    Pair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            client = sv[0];
            box = sv[1];
        }
    }
    ~Pair()
    {
        if (client >= 0) close(client);
        if (box >= 0) close(box);
    }
    void closeBox()
    {
        close(box);
        box = -1;
    }
};

// A 3-byte payload must produce exactly 7 bytes on the wire: a 4-byte length prefix holding 3,
// lowest byte first, then the payload with no terminating NUL.
TEST(TransportFrame, SendWritesLittleEndianPrefixAndPayloadWithoutNul)
{
    Pair p;
    ASSERT_EQ(tqmsg::TQ_MsgSend(p.client, "{ }", 3), 0);
    char buf[16] = {};
    // Asking for up to 16 bytes but getting exactly 7 shows nothing follows the frame.
    ASSERT_EQ(recv(p.box, buf, sizeof buf, 0), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("\x03\x00\x00\x00{ }", 7));
}

TEST(TransportFrame, PrefixOfLargeLengthIsLittleEndian)
{
    unsigned char out[4];
    // Little-endian order puts the lowest byte first. DecodePrefix then reads the same bytes back,
    // so both directions of the encoding agree.
    tqmsg::EncodePrefix(0x00A00000u, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xA0);
    EXPECT_EQ(out[3], 0x00);
    EXPECT_EQ(tqmsg::DecodePrefix(out), 0x00A00000u);
}

// A payload of exactly the cap is accepted in full; its bytes arrive intact.
TEST(TransportFrame, PayloadOfExactlyTheCapIsAccepted)
{
    Pair p;
    std::string payload(tqmsg::kMaxFrameLength, 'x');
    payload.front() = '<';
    payload.back() = '>';
    // The writer runs on its own thread because a cap-sized frame can be larger than the socket
    // pair's buffer. A single thread writing the whole frame before reading could block forever.
    std::thread writer([&] {
        std::string wire = peer::prefixed(payload);
        tqmsg::TQ_MsgSendRaw(p.box, wire.data(), wire.size());
    });
    std::string out;
    int wait = 5000;
    int rc = tqmsg::TQ_MsgReceive(p.client, out, &wait);
    writer.join();
    // On success the return value is the payload length, so the frame's bytes are checked as well
    // as its size.
    ASSERT_EQ(rc, static_cast<int>(tqmsg::kMaxFrameLength));
    EXPECT_EQ(out.size(), payload.size());
    EXPECT_EQ(out, payload);
}

// One byte over the cap is refused before any payload is read, and the
// reader does not first allocate what the prefix announces.
TEST(TransportFrame, PayloadOneOverTheCapIsRefusedBeforeReading)
{
    Pair p;
    // The prefix announces one byte more than the cap and is followed by 7 literal bytes that the
    // reader must not consume.
    std::string wire = peer::prefixOnly(tqmsg::kMaxFrameLength + 1) + "payload";
    ASSERT_EQ(write(p.box, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    std::string out;
    int wait = 1000;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(p.client, out, &wait), MSGRET_NO_MEMORY);
    EXPECT_TRUE(out.empty());
    char rest[16] = {};
    // MSG_DONTWAIT keeps this check from blocking. Getting 7 shows every byte after the prefix is
    // still in the socket.
    EXPECT_EQ(recv(p.client, rest, sizeof rest, MSG_DONTWAIT), 7) << "payload must be left unread";
}

// A peer that announces the full cap and then sends little must not make the
// reader hold the announced size.
TEST(TransportFrame, AnnouncedLengthIsNotAllocatedBeforeBytesArrive)
{
    Pair p;
    std::string wire = peer::prefixOnly(tqmsg::kMaxFrameLength) + "abc";
    ASSERT_EQ(write(p.box, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    // Closing the box end makes the reader see end of stream after 3 payload bytes, so it fails
    // with an I/O error instead of waiting out its timeout.
    p.closeBox();
    std::string out;
    int wait = 1000;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(p.client, out, &wait), MSGRET_IO_FAILED);
    // A small capacity shows the buffer grew with the bytes that actually arrived, not with the
    // length the prefix claimed.
    EXPECT_LT(out.capacity(), size_t(1) << 20);
}

// One peer behaviour: its name labels the test instance and its output, the wire bytes are written
// before the peer closes, and expected is the reader's return code.
struct ShortCase {
    const char* name;
    std::string wire;
    int expected;
};

// Makes gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class TransportShortPeer : public ::testing::TestWithParam<ShortCase> {};

// Each case runs twice on fresh socket pairs, once through TQ_MsgReceive and once through
// TQ_MsgReceive_Try, and both must return the same code.
TEST_P(TransportShortPeer, ReaderReportsWhatThePeerDid)
{
    Pair p;
    const ShortCase& c = GetParam();
    if (!c.wire.empty()) {
        ASSERT_EQ(write(p.box, c.wire.data(), c.wire.size()), static_cast<ssize_t>(c.wire.size()));
    }
    p.closeBox();
    std::string out;
    int wait = 1000;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(p.client, out, &wait), c.expected);
    std::string out2;
    // A second pair is needed because the first one's bytes were consumed and its peer end is
    // already closed.
    Pair q;
    if (!c.wire.empty()) {
        ASSERT_EQ(write(q.box, c.wire.data(), c.wire.size()), static_cast<ssize_t>(c.wire.size()));
    }
    q.closeBox();
    EXPECT_EQ(tqmsg::TQ_MsgReceive_Try(q.client, out2, 1000), c.expected) << "patient variant";
}

// Closing before any byte counts as a clean peer close. A cut-off prefix or payload is an I/O
// failure. A zero-length frame returns 0, and the 7-character JSON payload returns 7. A prefix of
// four 0xff bytes decodes as the largest 32-bit length and is refused as out of memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportShortPeer,
    ::testing::Values(ShortCase{"closed_before_prefix", "", MSGRET_PEER_CLOSED},
                      ShortCase{"two_prefix_bytes", std::string("\x05\x00", 2), MSGRET_IO_FAILED},
                      ShortCase{"prefix_only", peer::prefixOnly(10), MSGRET_IO_FAILED},
                      ShortCase{"partial_payload", peer::prefixOnly(10) + "abc", MSGRET_IO_FAILED},
                      ShortCase{"empty_frame", peer::prefixOnly(0), 0},
                      ShortCase{"whole_frame", peer::prefixed("{\"a\":1}"), 7},
                      ShortCase{"garbage_huge_prefix", std::string("\xff\xff\xff\xff garbage", 12), MSGRET_NO_MEMORY}),
    [](const ::testing::TestParamInfo<ShortCase>& i) { return std::string(i.param.name); });

// The box end stays open but sends nothing, so the only way out is the 200 ms wait expiring.
TEST(TransportFrame, SilentPeerTimesOut)
{
    Pair p;
    std::string out;
    int wait = 200;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(p.client, out, &wait), MSGRET_TIMED_OUT);
    EXPECT_EQ(tqmsg::TQ_MsgWaitReadable(p.client, 100), MSGRET_TIMED_OUT);
}

// A peer that stalls after the prefix leaves a partial payload, not a hang.
TEST(TransportFrame, PeerStallingMidPayloadEndsTheRead)
{
    // The box stays open after sending 3 of the 100 announced bytes. A stall in the middle of a
    // frame must report an I/O failure, which is distinct from the timeout a silent peer produces.
    Pair p;
    std::string wire = peer::prefixOnly(100) + "abc";
    ASSERT_EQ(write(p.box, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    std::string out;
    int wait = 200;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(p.client, out, &wait), MSGRET_IO_FAILED);
}

// Descriptors above FD_SETSIZE must not break the wait (select would).
TEST(TransportFrame, WaitWorksOnHighDescriptor)
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Duplicating the descriptor to 1500 or above needs a soft limit well above that.
    if (rl.rlim_cur < 2000) GTEST_SKIP() << "descriptor limit too low";
    Pair p;
    // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above 1500. The next assertion
    // confirms it lies above 1024.
    int high = fcntl(p.client, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1024);
    ASSERT_EQ(write(p.box, "x", 1), 1);
    // 0 means readable; the single byte written beforehand makes the descriptor ready.
    EXPECT_EQ(tqmsg::TQ_MsgWaitReadable(high, 500), 0);
    close(high);
}

TEST(TransportFrame, UdpFrameRoundTripAndShortDatagram)
{
    tqmsg::Socket rx;
    // Port 0 lets the system pick a port, and getsockname reads the bound address back into `to`
    // to use as the destination.
    ASSERT_EQ(tqmsg::TQ_MsgUdpListenSocket(0, rx, "127.0.0.1"), 0);
    sockaddr_in to{};
    socklen_t len = sizeof to;
    getsockname(rx.get(), reinterpret_cast<sockaddr*>(&to), &len);
    tqmsg::Socket tx(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(tqmsg::TQ_MsgUdpSend(tx.get(), "{\"x\":2}", 7, to), 0);
    std::string out;
    sockaddr_in from{};
    // The return value counts the whole datagram (4-byte prefix plus 7 payload bytes = 11), while
    // `out` holds only the payload.
    EXPECT_EQ(tqmsg::TQ_MsgUdpReceive(rx.get(), out, 1000, &from), 11);
    EXPECT_EQ(out, "{\"x\":2}");
    EXPECT_EQ(tqmsg::AddressText(from), "127.0.0.1");

    // A prefix announcing more than arrived yields only what arrived.
    std::string lie = peer::prefixOnly(5000) + "abc";
    // A raw sendto bypasses TQ_MsgUdpSend so the prefix can claim 5000 bytes that never follow.
    sendto(tx.get(), lie.data(), lie.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(tqmsg::TQ_MsgUdpReceive(rx.get(), out, 1000, &from), 7);
    EXPECT_EQ(out, "abc");
    // With no datagram left, the short wait ends in a timeout.
    EXPECT_EQ(tqmsg::TQ_MsgUdpReceive(rx.get(), out, 100, &from), MSGRET_TIMED_OUT);
}

TEST(TransportFrame, ConnectToClosedPortFails)
{
    int port = 0;
    {
        // The peer is built with an empty script and without reading a request. Leaving the scope
        // destroys it, which closes its listener, so the remembered port then refuses connections.
        peer::ScriptedPeer p({}, false);
        port = p.port();
    }
    tqmsg::Socket s;
    // A failed connect returns -1 and leaves the Socket invalid.
    EXPECT_EQ(tqmsg::TQ_MsgConnect("127.0.0.1", port, s), -1);
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(tqmsg::TQ_MsgConnect("not-an-address", 80, s), -1);
}

}  // namespace
