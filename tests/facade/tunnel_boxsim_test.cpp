// The whole road through the tunnel against zelvik-boxsim: the box's
// command port is reachable only through its tunnel end; the client opens
// the tunnel, connects and reads the firmware version over the mapped
// 127.0.0.1 port, and a box that goes away sends the client to the login.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/tunnel/tunnel.h"
#include "platform/tunnel/tunnel_agent.h"
#include "platform/window_messages.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"
#include "tests/tools/boxsim_web_client.h"
#include "tests/tq_client/file_box.h"
#include "tq_client/file_task/stream_transfer.h"
#include "tq_client/router_task/router_ops.h"
#include "tests/tq_client/session_box.h"
#include "tq_client/session/session.h"
#include "tq_client/tq_device.h"

using namespace std::chrono_literals;

namespace {

const char* kBoxAddr = "127.0.0.112";
const char* kUid = "ZELVIK-P2P-7112";

class TunnelBoxsimTest : public sessiontest::BoxFixture {
protected:
    const char* boxAddress() override { return kBoxAddr; }
    std::vector<std::string> boxArgs() override
    {
        // The box picks its tunnel port: a port probed here could go to its
        // command socket meanwhile.
        return {"--fw-version", "V9.9.9-tunnel", "--tunnel-port", "0",
                "--tunnel-uid", kUid, "--tunnel-user", "tun-user", "--tunnel-password", m_secret,
                "--tunnel-keepalive-ms", std::to_string(keepAliveMs())};
    }
    // Long enough that a slow run never loses a session by chance; the tests
    // about a stopped or frozen box use a short one.
    virtual int keepAliveMs() const { return 5000; }

    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setTunnelLogoutWindow(m_mainWindow);
        BoxFixture::SetUp();
        m_tunnelPort = m_box.waitForPort(std::string("tunnel: listening on ") + kBoxAddr + ":", 10s);
        ASSERT_NE(m_tunnelPort, 0) << m_box.output();
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"),
                                           std::string(kUid) + " " + kBoxAddr + ":" + std::to_string(m_tunnelPort) +
                                               "\n"));
        m_plan.serviceLocal = tunneltest::freeRange(2);
        m_plan.serviceRemote = m_port;
        m_plan.btLocal = tunneltest::freeRange(2);
        m_plan.syncLocal = tunneltest::freeRange(2);
        m_plan.attempts = 2;
        m_webPort = tunneltest::freeRange(2);
    }

    void TearDown() override
    {
        zel_closeTunnel();
        platform::TunnelAgentDeInitialize();
        BoxFixture::TearDown();
    }

    int logouts() const { return tunneltest::countPosted(m_mainWindow, UM_LOGOUT); }

    testsupport::TempDir m_dir;
    std::string m_secret = tunneltest::randomSecret();
    tunneltest::ScopedEnv m_rendezvousEnv{"OMBRIX_TUNNEL_RENDEZVOUS", m_dir.file("rendezvous.txt")};
    tunneltest::ScopedEnv m_userEnv{"OMBRIX_TUNNEL_USER", "tun-user"};
    tunneltest::ScopedEnv m_passwordEnv{"OMBRIX_TUNNEL_PASSWORD", m_secret};
    TunnelPortPlan m_plan;
    int m_tunnelPort = 0;
    int m_webPort = 0;
    platform::HWND m_mainWindow = reinterpret_cast<platform::HWND>(0x4242);
};

// Fault: a box reachable only through the tunnel staying unreachable, or
// the client's requests reaching something other than the box.
TEST_F(TunnelBoxsimTest, ConnectAndReadVersionThroughTheTunnel)
{
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk) << reason;
    const int port = zel_tunnelServicePort();
    ASSERT_EQ(port, m_plan.serviceLocal);

    tq_device dev = device();
    std::strcpy(dev.ip, "127.0.0.1");
    dev.loginPort = port;
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    char version[64] = {};
    ASSERT_EQ(tqRGetFwVersion(version, sizeof version), 0);
    EXPECT_STREQ(version, "V9.9.9-tunnel");
    EXPECT_EQ(m_box.output().find(m_secret), std::string::npos) << "the box log holds no tunnel password";
}

// Fault: a UID the box does not answer to being let in.
TEST_F(TunnelBoxsimTest, WrongUidIsRefusedWithTheBoxReason)
{
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"),
                                       std::string("ZELVIK-P2P-WRONG ") + kBoxAddr + ":" +
                                           std::to_string(m_tunnelPort) + "\n"));
    int reason = -1, offline = 0, sync = 0;
    EXPECT_EQ(zel_openTunnel("ZELVIK-P2P-WRONG", m_webPort, reason, offline, sync, m_plan), kTunnelOpenConnectFailed);
    EXPECT_EQ(reason, platform::kTunnelRejectBadCredentials) << "same answer as a wrong secret";
}

// Fault: built-in credentials that every copy of the program and the box
// share; an agent written with them must not get in.
TEST_F(TunnelBoxsimTest, OldBuiltInCredentialsAreRefused)
{
    ASSERT_EQ(platform::TunnelAgentInitialize(1), 0);
    platform::TunnelAgent_SetRendezvous(m_dir.file("rendezvous.txt"));
    const std::string auth = platform::TunnelAuthData("zelvik", "zelvik-tunnel");
    int reason = 0;
    EXPECT_EQ(platform::TunnelAgent_Connect(kUid, auth.data(), platform::kTunnelAuthDataLen, &reason),
              platform::kTunnelErrRejected);
    EXPECT_EQ(reason, platform::kTunnelRejectBadCredentials);
}

struct TunnelCutCase {
    const char* name;
    int64_t tail;              // bytes of the stream the box never stores
    bool dropTail = false;     // the box reads them and closes normally
    bool recordsKnown = true;  // false: 108 answers status 0 whatever the box holds
};

void PrintTo(const TunnelCutCase& c, std::ostream* os) { *os << c.name; }

class TunnelLateUploadCut : public TunnelBoxsimTest, public ::testing::WithParamInterface<TunnelCutCase> {
protected:
    static constexpr int64_t kUp = 32 * 1024 * 1024;
    int64_t cut() const { return kUp - GetParam().tail; }
    std::vector<std::string> boxArgs() override
    {
        std::vector<std::string> args = TunnelBoxsimTest::boxArgs();
        args.insert(args.end(), {"--cut-stream-after", std::to_string(cut())});
        if (GetParam().dropTail) args.push_back("--discard-cut-uploads");
        if (!GetParam().recordsKnown) args.push_back("--uploads-unknown");
        return args;
    }
};

// Fault: through the tunnel the client's stream ends at the local agent,
// which takes every byte at once, so a box that stops reading just before
// the end (or stops storing and reads the rest) must still fail the attempt;
// the next one sends the rest (all of it, when the box's 108 keeps no
// record), and the box's file matches.
TEST_P(TunnelLateUploadCut, FailsTheAttemptAndTheNextCompletes)
{
    const TunnelCutCase& c = GetParam();
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk) << reason;
    tq_device dev = device();
    std::strcpy(dev.ip, "127.0.0.1");
    dev.loginPort = zel_tunnelServicePort();
    dev.viaTunnel = 1;
    ASSERT_EQ(tqConnectDevice(&dev), 0) << m_box.output();

    testsupport::TempDir local;
    filetest::makeFile(local.file("late.bin"), filetest::patternBytes(kUp, 11), 1650000000);
    std::filesystem::create_directories(m_root.path() + "/disk1");
    EXPECT_NE(TQ_FileUpload(&m_task, 31, nullptr, local.file("late.bin"), "/disk1/late.bin"), 0) << m_box.output();
    ASSERT_TRUE(boxSaid("received " + std::to_string(cut()) + " (cut)", 5s)) << m_box.output();
    if (c.dropTail) {
        EXPECT_TRUE(boxSaid(std::to_string(c.tail) + " bytes after the cut read and dropped")) << m_box.output();
    }
    EXPECT_FALSE(filetest::exists(m_root.path() + "/disk1/late.bin"));

    ASSERT_EQ(TQ_FileUpload(&m_task, 32, nullptr, local.file("late.bin"), "/disk1/late.bin"), 0) << m_box.output();
    const int64_t resumeAt = c.recordsKnown ? cut() : 0;
    EXPECT_TRUE(boxSaid("stream 107 /disk1/late.bin [" + std::to_string(resumeAt) + ", " + std::to_string(kUp) +
                        ") received " + std::to_string(kUp - resumeAt) + ", complete"))
        << m_box.output();
    // Confirmed by the box before the call returned.
    const std::string confirmed = c.recordsKnown ? "check 108 /disk1/late.bin: status 1, 0 missing parts"
                                                 : "attributes 105 /disk1/late.bin: size " + std::to_string(kUp);
    EXPECT_TRUE(boxSaid(confirmed)) << m_box.output();
    EXPECT_EQ(testsupport::sha256File(m_root.path() + "/disk1/late.bin"),
              testsupport::sha256File(local.file("late.bin")));
}

// A tail of a megabyte, and one small enough to sit whole in the buffers
// between the client, the agent and the box; a box that drops the tail
// early (after 8 MiB) or late (the last megabyte), with and without records.
INSTANTIATE_TEST_SUITE_P(Tails, TunnelLateUploadCut,
                         ::testing::Values(TunnelCutCase{"Tail1MiB", 1024 * 1024},
                                           TunnelCutCase{"Tail64KiB", 64 * 1024},
                                           TunnelCutCase{"DroppedEarly", 24 * 1024 * 1024, true},
                                           TunnelCutCase{"DroppedLate", 1024 * 1024, true},
                                           TunnelCutCase{"DroppedEarlyNoRecord", 24 * 1024 * 1024, true, false},
                                           TunnelCutCase{"DroppedLateNoRecord", 1024 * 1024, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The box's web port behind the tunnel: the emulator cannot take port 80
// in a test, so it serves a fixed free port and the plan maps to that.
class TunnelBoxsimWebTest : public TunnelBoxsimTest {
protected:
    std::vector<std::string> boxArgs() override
    {
        auto args = TunnelBoxsimTest::boxArgs();
        args.push_back("--web-port");
        args.push_back(std::to_string(m_boxWebPort));
        return args;
    }
    int m_boxWebPort = testsupport::freeTcpPort(kBoxAddr);
};

// Fault: pictures and media unreachable in remote mode (web links point at
// the mapped web port), or byte ranges lost on the way.
TEST_F(TunnelBoxsimWebTest, WebPortAnswersRangesThroughTheTunnel)
{
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
    std::filesystem::create_directories(m_root.path() + "/disk1");
    ASSERT_TRUE(testsupport::writeFile(m_root.path() + "/disk1/p 1.jpg", body));
    m_plan.webRemote = m_boxWebPort;
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk) << reason;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_webPort) + "\r\n";

    const std::string whole =
        boxsimweb::exchange("127.0.0.1", m_webPort, "GET /disk1/p%201.jpg HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_EQ(whole.compare(0, 15, "HTTP/1.1 200 OK"), 0) << whole.substr(0, 200);
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), body);

    const std::string part = boxsimweb::exchange(
        "127.0.0.1", m_webPort, "GET /disk1/p%201.jpg HTTP/1.1\r\n" + host + "Range: bytes=65536-\r\n\r\n");
    ASSERT_EQ(part.compare(0, 12, "HTTP/1.1 206"), 0) << part.substr(0, 200);
    EXPECT_NE(part.find("Content-Range: bytes 65536-299999/300000"), std::string::npos);
    EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), body.substr(65536));

    const std::string past = boxsimweb::exchange(
        "127.0.0.1", m_webPort, "GET /disk1/p%201.jpg HTTP/1.1\r\n" + host + "Range: bytes=300000-\r\n\r\n");
    EXPECT_EQ(past.compare(0, 12, "HTTP/1.1 416"), 0) << past.substr(0, 200);
}

class TunnelBoxsimLossTest : public TunnelBoxsimTest {
protected:
    int keepAliveMs() const override { return 300; }
};

// Fault: a box gone away unnoticed; the user must be sent back to the login.
TEST_F(TunnelBoxsimLossTest, StoppedBoxReportsLostSessionAndLogsOut)
{
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk);
    const int port = zel_tunnelServicePort();
    m_box.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logouts() == 1; }, 5s));
    EXPECT_EQ(zel_tunnelServicePort(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return tunneltest::bindable(port); }, 3s));
}

// Fault: a box that hangs (no close, no answer) keeping the client on a dead
// tunnel; the keep-alive must notice it within a few seconds.
TEST_F(TunnelBoxsimLossTest, FrozenBoxIsNoticedByKeepAlive)
{
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk);
    ASSERT_EQ(kill(m_box.pid(), SIGSTOP), 0);
    const bool noticed = testsupport::waitUntil([&] { return logouts() == 1; }, 5s);
    kill(m_box.pid(), SIGCONT);
    EXPECT_TRUE(noticed);
    EXPECT_EQ(zel_tunnelServicePort(), 0);
}

// Fault: a box whose tunnel end opens with a built-in or guessable secret.
// Without a generated secret of 32 characters or more it stays off.
TEST(TunnelBoxsimSecret, NoOrShortSecretKeepsTheTunnelEndOff)
{
    testsupport::TempDir root;
    testsupport::TempDir logs;
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    for (const Case& c : {Case{"none", {}}, Case{"short", {"--tunnel-password", "zelvik-tunnel"}}}) {
        testsupport::ChildProcess box;
        std::vector<std::string> args = {"--address", "127.0.0.113", "--port", "0", "--root",
                                         root.path(), "--tunnel-port", "0",
                                         "--discovery-port", std::to_string(testsupport::freeUdpPort())};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(box.start(testsupport::binPath("zelvik-boxsim"), args, logs.file(std::string(c.name) + ".log")));
        EXPECT_TRUE(box.waitForOutput("tunnel off", 10s)) << c.name << ": " << box.output();
        EXPECT_EQ(box.output().find("tunnel: listening"), std::string::npos) << c.name;
        box.stop();
    }
}

}  // namespace
