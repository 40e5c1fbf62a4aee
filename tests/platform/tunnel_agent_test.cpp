// The tunnel agent against a real box end and real sockets on loopback:
// bytes forwarded both ways, refusals with the box's reason, ports in use,
// and a lost box reported through the status callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_box_end.h"
#include "platform/tunnel/tunnel_wire.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace std::chrono_literals;
namespace tw = platform::tunnelwire;

namespace {

const std::string kBoxAddr = "127.0.0.101";
const std::string kUid = "ZLVK-TEST-0001";

using tunneltest::BoxService;
using tunneltest::Ending;
using tunneltest::exchange;

bool roundTrip(uint16_t port, const std::string& request, std::string& answer)
{
    return exchange(port, request, answer) == Ending::kEof;
}

bool portBindable(uint16_t port)
{
    return tunneltest::bindable(port);
}

std::mutex g_statusMutex;
std::vector<std::pair<int, int>> g_statuses;

void recordStatus(int status, int session, void*)
{
    std::lock_guard lock(g_statusMutex);
    g_statuses.emplace_back(status, session);
}

// What the client does on a lost session: close everything from inside the
// callback, on the agent's own thread.
void closeAllOnLoss(int status, int session, void* ctx)
{
    recordStatus(status, session, ctx);
    if (status == kTunnelErrSessionLost) {
        TunnelAgent_Disconnect(session);
        TunnelAgentDeInitialize();
    }
}

class TunnelAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_statusMutex);
            g_statuses.clear();
        }
        TunnelAgent_GetStatus(recordStatus, nullptr);
        TunnelBoxEndConfig cfg;
        cfg.listenAddress = kBoxAddr;
        cfg.uid = kUid;
        cfg.authData = TunnelAuthData("tunnel-user", m_secret);
        cfg.targetAddress = kBoxAddr;
        cfg.allowedPorts = {m_servicePort, m_deadPort};
        cfg.keepAliveMs = keepAliveMs();
        configure(cfg);
        ASSERT_EQ(m_box.Start(cfg), 0);
        writeRendezvous({{kUid, m_box.port()}, {"ZLVK-OTHER-0002", m_box.port()}});
        ASSERT_EQ(TunnelAgentInitialize(1), 0);
    }
    void TearDown() override { TunnelAgentDeInitialize(); }
    virtual void configure(TunnelBoxEndConfig&) {}

    // Long enough that a slow run never loses a session by chance; the tests
    // about a lost session use a short one.
    virtual int keepAliveMs() const { return 5000; }

    void writeRendezvous(const std::vector<std::pair<std::string, int>>& entries)
    {
        std::string text = "# uid endpoint\n";
        for (auto& [uid, port] : entries) {
            text += uid + " " + kBoxAddr + ":" + std::to_string(port) + "\n";
        }
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"), text));
        TunnelAgent_SetRendezvous(m_dir.file("rendezvous.txt"));
    }

    int connectGood(int* reason = nullptr)
    {
        std::string auth = TunnelAuthData("tunnel-user", m_secret);
        int r = 0;
        return TunnelAgent_Connect(kUid.c_str(), auth.data(), kTunnelAuthDataLen, reason ? reason : &r);
    }

    std::vector<std::pair<int, int>> statuses()
    {
        std::lock_guard lock(g_statusMutex);
        return g_statuses;
    }

    testsupport::TempDir m_dir;
    std::string m_secret = tunneltest::randomSecret();
    uint16_t m_servicePort = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
    uint16_t m_deadPort = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
    TunnelBoxEnd m_box;
};

// Fault: bytes lost, reordered or cut at a half-close on the way through
// the tunnel (the command protocol reads answers to the end of the stream).
TEST_F(TunnelAgentTest, ForwardsLargeRequestAndAnswerBothWays)
{
    BoxService service(kBoxAddr, "", m_servicePort);
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    ASSERT_GE(TunnelAgent_PortMapping(sid, local, service.port), 0);

    std::string request(1 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : request) {
        c = static_cast<char>(rng());
    }
    std::string answers[3];
    bool ok[3] = {};
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 3; ++i) {
            clients.emplace_back([&, i] { ok[i] = roundTrip(local, request + std::to_string(i), answers[i]); });
        }
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ok[i]) << i;
        EXPECT_TRUE(answers[i] == request + std::to_string(i)) << "answer " << i << " differs, size " << answers[i].size();
    }
    EXPECT_GE(m_box.streamCount(), 3);
}

struct RefusalCase {
    const char* name;
    std::string uid;
    std::string user;
    std::string password;
    bool uidInRendezvous;
    int expectedResult;
    int expectedReason;
};

class TunnelRefusalTest : public TunnelAgentTest, public ::testing::WithParamInterface<RefusalCase> {};

// Fault: a box that accepts the wrong UID or wrong credentials, or a refusal
// reported without the box's reason.
TEST_P(TunnelRefusalTest, ConnectFailsWithTheBoxReason)
{
    const RefusalCase& c = GetParam();
    std::string auth = TunnelAuthData(c.user, c.password.empty() ? m_secret : c.password);
    int reason = -1;
    int r = TunnelAgent_Connect(c.uid.c_str(), auth.data(), kTunnelAuthDataLen, &reason);
    EXPECT_EQ(r, c.expectedResult);
    EXPECT_EQ(reason, c.expectedReason);
    EXPECT_EQ(m_box.sessionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelRefusalTest,
    ::testing::Values(
        // A wrong UID gets the same answer as wrong credentials, so a
        // stranger cannot tell which UIDs exist.
        RefusalCase{"WrongUid", "ZLVK-OTHER-0002", "tunnel-user", "", true, kTunnelErrRejected,
                    kTunnelRejectBadCredentials},
        RefusalCase{"WrongPassword", kUid, "tunnel-user", "guess", true, kTunnelErrRejected,
                    kTunnelRejectBadCredentials},
        RefusalCase{"WrongUser", kUid, "admin", "", true, kTunnelErrRejected, kTunnelRejectBadCredentials},
        RefusalCase{"UidNotKnown", "ZLVK-NOWHERE-9", "tunnel-user", "", false, kTunnelErrUidUnknown, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault: a connect that hangs, or reports success, when the box's tunnel
// end does not answer.
TEST_F(TunnelAgentTest, UnreachableBoxFailsPromptly)
{
    int deadPort = testsupport::freeTcpPort(kBoxAddr);
    writeRendezvous({{kUid, deadPort}});
    int reason = -1;
    EXPECT_EQ(connectGood(&reason), kTunnelErrUnreachable);
    EXPECT_EQ(reason, 0);
}

// Fault: a mapping over a port another program listens on silently fails or
// steals the port; the caller needs -30002 to try the next one.
TEST_F(TunnelAgentTest, LocalPortInUseIsReported)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    tw::Fd other;
    uint16_t taken = static_cast<uint16_t>(testsupport::freeTcpPort());
    ASSERT_EQ(tw::listenTcp("127.0.0.1", taken, other), 0);
    EXPECT_EQ(TunnelAgent_PortMapping(sid, taken, 13111), kTunnelErrPortInUse);
    // Two mappings of our own on one port collide the same way.
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    ASSERT_GE(TunnelAgent_PortMapping(sid, local, 13111), 0);
    EXPECT_EQ(TunnelAgent_PortMapping(sid, local, 80), kTunnelErrPortInUse);
}

// Fault: a second initialisation failing the caller, or calls before it
// doing work.
TEST_F(TunnelAgentTest, InitialiseStates)
{
    EXPECT_EQ(TunnelAgentInitialize(1), kTunnelErrAlreadyInit);
    EXPECT_EQ(TunnelAgentDeInitialize(), 0);
    EXPECT_EQ(connectGood(), kTunnelErrNotInitialized);
    EXPECT_EQ(TunnelAgentDeInitialize(), kTunnelErrNotInitialized);
    EXPECT_EQ(TunnelAgentInitialize(1), 0);
    EXPECT_GE(connectGood(), 0);
}

// Fault: a released mapping that keeps the local port, or keeps forwarding.
TEST_F(TunnelAgentTest, StopMappingByIndexOrPortReleasesThePort)
{
    BoxService service(kBoxAddr, "", m_servicePort);
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t a = static_cast<uint16_t>(testsupport::freeTcpPort());
    uint16_t b = static_cast<uint16_t>(testsupport::freeTcpPort());
    int ia = TunnelAgent_PortMapping(sid, a, service.port);
    int ib = TunnelAgent_PortMapping(sid, b, service.port);
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    EXPECT_NE(ia, ib);
    std::string answer;
    ASSERT_TRUE(roundTrip(a, "hello", answer));
    EXPECT_EQ(answer, "hello");

    EXPECT_EQ(TunnelAgent_StopPortMapping(static_cast<unsigned>(ia)), 0);
    EXPECT_TRUE(portBindable(a));
    EXPECT_EQ(TunnelAgent_StopPortMapping(b), 0);
    EXPECT_TRUE(portBindable(b));
    EXPECT_EQ(TunnelAgent_StopPortMapping(b), kTunnelErrNoMapping);
}

// Fault: a forwarded connection left hanging when nothing listens on the
// box's port; the local program must see the connection end.
TEST_F(TunnelAgentTest, DeadBoxPortClosesTheLocalConnection)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    uint16_t dead = m_deadPort;
    ASSERT_GE(TunnelAgent_PortMapping(sid, local, dead), 0);
    std::string answer;
    EXPECT_NE(exchange(local, "request", answer), Ending::kNone);
    EXPECT_EQ(answer, "");
}

// Fault: the box keeping a session the client ended.
TEST_F(TunnelAgentTest, DisconnectEndsTheSessionOnTheBox)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 1; }, 3s));
    EXPECT_EQ(TunnelAgent_Disconnect(sid), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 0; }, 3s));
    EXPECT_EQ(TunnelAgent_Disconnect(sid), kTunnelErrNoSession);
    EXPECT_TRUE(statuses().empty()) << "an ended session is not a lost one";
}

// Fault: a cancelled connect leaving the session or its ports behind, or
// being reported as a lost session.
TEST_F(TunnelAgentTest, AbortEndsSessionAndMappingsWithoutReport)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    ASSERT_GE(TunnelAgent_PortMapping(sid, local, 80), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 1; }, 3s));
    EXPECT_EQ(TunnelAgent_Abort(sid), 0);
    EXPECT_TRUE(portBindable(local));
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 0; }, 3s));
    EXPECT_EQ(TunnelAgent_PortMapping(sid, local, 80), kTunnelErrNoSession);
    EXPECT_TRUE(statuses().empty());
}

class TunnelAgentLossTest : public TunnelAgentTest {
protected:
    int keepAliveMs() const override { return 300; }
};

// Fault: a lost box going unnoticed, so the client keeps talking to a dead
// tunnel instead of returning to the login.
TEST_F(TunnelAgentLossTest, StoppedBoxEndReportsLostSession)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    m_box.Stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !statuses().empty(); }, 5s));
    auto st = statuses();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].first, kTunnelErrSessionLost);
    EXPECT_EQ(st[0].second, sid);
    EXPECT_EQ(TunnelAgent_PortMapping(sid, static_cast<uint16_t>(testsupport::freeTcpPort()), 80), kTunnelErrNoSession);
}

// Fault: a deadlock or crash when the client closes the tunnel from inside
// the lost-session callback, as it does.
TEST_F(TunnelAgentLossTest, CallbackMayCloseEverything)
{
    TunnelAgent_GetStatus(closeAllOnLoss, nullptr);
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    ASSERT_GE(TunnelAgent_PortMapping(sid, local, 80), 0);
    m_box.Stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !statuses().empty(); }, 5s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return portBindable(local); }, 3s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return TunnelAgentInitialize(1) == 0; }, 3s));
}

// Fault: the box splicing a stream for anyone who names a port; a stream
// must belong to a session and carry its proof.
TEST_F(TunnelAgentTest, BoxRefusesStreamWithoutSession)
{
    tw::Fd fd;
    ASSERT_EQ(tw::connectTcp(kBoxAddr, m_box.port(), 3000, fd), 0);
    tw::FrameReader reader;
    uint8_t type = 0;
    std::string payload;
    ASSERT_EQ(reader.next(fd.get(), 3000, type, payload), 1);
    ASSERT_EQ(type, tw::kChallenge);
    std::string req(tw::kSessionIdLen, 'S');
    tw::putU16(req, 22);
    req += std::string(tw::kNonceLen, 'N');
    req += std::string(tw::kMacLen, 'M');
    ASSERT_TRUE(tw::sendFrame(fd.get(), tw::kStream, req, 3000));
    ASSERT_EQ(reader.next(fd.get(), 3000, type, payload), 1);
    EXPECT_EQ(type, tw::kReject);
    ASSERT_EQ(payload.size(), 4u);
    EXPECT_EQ(static_cast<int>(tw::getU32(payload, 0)), kTunnelRejectNoSession);
    EXPECT_EQ(m_box.streamCount(), 0);
}

// Fault: the password crossing the wire in the clear during the handshake.
TEST_F(TunnelAgentTest, CredentialsNeverCrossTheWire)
{
    // A relay between agent and box that keeps every byte the agent sends.
    tw::Fd relay;
    uint16_t relayPort = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
    ASSERT_EQ(tw::listenTcp(kBoxAddr, relayPort, relay), 0);
    writeRendezvous({{kUid, relayPort}});
    std::string seen;
    std::jthread relayThread([&](std::stop_token st) {
        tw::Fd in;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!st.stop_requested() && std::chrono::steady_clock::now() < until && tw::acceptTcp(relay.get(), 100, in) != 1) {
        }
        tw::Fd out;
        if (!in.valid() || tw::connectTcp(kBoxAddr, m_box.port(), 3000, out) != 0) {
            return;
        }
        char buf[4096];
        while (!st.stop_requested() && std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{in.get(), POLLIN, 0}, {out.get(), POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) {
                continue;
            }
            if (p[0].revents) {
                ssize_t n = recv(in.get(), buf, sizeof buf, 0);
                if (n <= 0) break;
                seen.append(buf, static_cast<size_t>(n));
                tw::sendAll(out.get(), buf, static_cast<size_t>(n), 3000);
            }
            if (p[1].revents) {
                ssize_t n = recv(out.get(), buf, sizeof buf, 0);
                if (n <= 0) break;
                tw::sendAll(in.get(), buf, static_cast<size_t>(n), 3000);
            }
        }
    });
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    TunnelAgent_Disconnect(sid);
    relayThread.request_stop();
    relayThread.join();
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.find("tunnel-pass"), std::string::npos);
    EXPECT_EQ(seen.find("tunnel-user"), std::string::npos);
}

}  // namespace
