// Opening the remote-access tunnel against a real box end on loopback: the
// box's ports are reachable only through the tunnel's 127.0.0.1 ports, busy
// local ports move the mapping on, refusals carry the box's reason, and a
// lost session closes the tunnel and sends the user back to the login.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "facade/tunnel/tunnel.h"
#include "facade/tunnel/web_link.h"
#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_box_end.h"
#include "platform/tunnel/tunnel_wire.h"
#include "platform/window_messages.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
namespace tw = platform::tunnelwire;

namespace {

const std::string kUid = "ZELVIK-P2P-7001";

using tunneltest::ask;
using tunneltest::bindable;
using tunneltest::BoxService;
using tunneltest::freeRange;

using tunneltest::ScopedEnv;

class TunnelOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setTunnelLogoutWindow(m_mainWindow);
        m_boxAddr = "127.0.0.110";
        startBox();
        ASSERT_TRUE(m_command.ok && m_web.ok && m_bt.ok && m_sync.ok);
        m_plan.serviceRemote = m_command.port;
        m_plan.webRemote = m_web.port;
        m_plan.btRemote = m_bt.port;
        m_plan.syncRemote = m_sync.port;
        m_plan.attempts = 3;
        for (int* base : {&m_plan.serviceLocal, &m_webStart, &m_plan.btLocal, &m_plan.syncLocal}) {
            *base = freeRange(3);
            ASSERT_NE(*base, 0);
        }
        writeRendezvous({{kUid, m_box.port()}, {"ZELVIK-P2P-OTHER", m_box.port()}});
    }
    void TearDown() override
    {
        zel_closeTunnel();
        platform::TunnelAgentDeInitialize();
    }

    void startBox()
    {
        platform::TunnelBoxEndConfig cfg;
        cfg.listenAddress = m_boxAddr;
        cfg.uid = kUid;
        cfg.authData = platform::TunnelAuthData("", m_secret);
        cfg.targetAddress = m_boxAddr;
        cfg.allowedPorts = {m_command.port, m_web.port, m_bt.port, m_sync.port, 13111};
        cfg.keepAliveMs = keepAliveMs();
        ASSERT_EQ(m_box.Start(cfg), 0);
    }

    // Long enough that a slow run never loses a session by chance; the test
    // about a lost session uses a short one.
    virtual int keepAliveMs() const { return 5000; }

    void writeRendezvous(const std::vector<std::pair<std::string, int>>& entries)
    {
        std::string text;
        for (auto& [uid, port] : entries) {
            text += uid + " " + m_boxAddr + ":" + std::to_string(port) + "\n";
        }
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"), text));
    }

    int open(const std::string& uid)
    {
        m_webPort = m_webStart;
        return zel_openTunnel(uid, m_webPort, m_reason, m_offlinePort, m_syncPort, m_plan);
    }

    int logoutCount() const { return tunneltest::countPosted(m_mainWindow, UM_LOGOUT); }

    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_dir;
    ScopedEnv m_rendezvousEnv{"OMBRIX_TUNNEL_RENDEZVOUS", m_dir.file("rendezvous.txt")};
    std::string m_secret = tunneltest::randomSecret();
    ScopedEnv m_passwordEnv{"OMBRIX_TUNNEL_PASSWORD", m_secret};
    std::string m_boxAddr = "127.0.0.110";
    BoxService m_command{"127.0.0.110", "CMD:"};
    BoxService m_web{"127.0.0.110", "WEB:"};
    BoxService m_bt{"127.0.0.110", "BT:"};
    BoxService m_sync{"127.0.0.110", "WLS:"};
    platform::TunnelBoxEnd m_box;
    TunnelPortPlan m_plan;
    platform::HWND m_mainWindow = reinterpret_cast<platform::HWND>(0x1234);
    int m_webStart = 0;
    int m_webPort = 0;
    int m_reason = -1;
    int m_offlinePort = 0;
    int m_syncPort = 0;
};

// Fault: the client unable to reach a box that is only reachable through
// the tunnel, or a port of the plan leading to the wrong box service.
TEST_F(TunnelOpenTest, EachMappedPortReachesItsBoxService)
{
    ASSERT_EQ(open(kUid), kTunnelOpenOk);
    EXPECT_EQ(m_reason, 0);
    EXPECT_EQ(zel_tunnelServicePort(), m_plan.serviceLocal);
    EXPECT_EQ(m_webPort, m_webStart);
    EXPECT_EQ(m_offlinePort, m_plan.btLocal);
    EXPECT_EQ(m_syncPort, m_plan.syncLocal);
    EXPECT_EQ(ask(m_plan.serviceLocal, "ls", 6), "CMD:ls");
    for (auto [port, greeting] : {std::pair{m_webPort, "WEB:"}, {m_offlinePort, "BT:"}, {m_syncPort, "WLS:"}}) {
        const std::string get = tunneltest::httpGet(port);
        const std::string forwarded = tunneltest::asForwarded(get);
        EXPECT_EQ(ask(port, get, forwarded.size() + strlen(greeting)), greeting + forwarded) << port;
    }
}

// Fault: a busy local port failing the open, or the client talking to the
// other program on it instead of the box. Each mapping moves to the next
// port; the web link follows the web port.
TEST_F(TunnelOpenTest, BusyLocalPortsMoveToTheNext)
{
    tw::Fd s, w, b, y;
    ASSERT_EQ(tw::listenTcp("127.0.0.1", static_cast<uint16_t>(m_plan.serviceLocal), s), 0);
    ASSERT_EQ(tw::listenTcp("127.0.0.1", static_cast<uint16_t>(m_webStart), w), 0);
    ASSERT_EQ(tw::listenTcp("127.0.0.1", static_cast<uint16_t>(m_plan.btLocal), b), 0);
    ASSERT_EQ(tw::listenTcp("127.0.0.1", static_cast<uint16_t>(m_plan.syncLocal), y), 0);
    ASSERT_EQ(open(kUid), kTunnelOpenOk);
    EXPECT_EQ(zel_tunnelServicePort(), m_plan.serviceLocal + 1);
    EXPECT_EQ(m_webPort, m_webStart + 1);
    EXPECT_EQ(m_offlinePort, m_plan.btLocal + 1);
    EXPECT_EQ(m_syncPort, m_plan.syncLocal + 1);
    EXPECT_EQ(ask(m_plan.serviceLocal + 1, "ls", 6), "CMD:ls");
    EXPECT_EQ(ask(m_webPort, tunneltest::httpGet(m_webPort), 4).substr(0, 4), "WEB:");
    EXPECT_EQ(MakeWebLink("127.0.0.1", true, m_webPort, "/disk1/a.jpg", ""),
              "http://127.0.0.1:" + std::to_string(m_webStart + 1) + "/disk1/a.jpg");
}

struct RefusalCase {
    const char* name;
    std::string uid;
    std::string password;
    int expected;
    int reason;
};

class TunnelRefusalTest : public TunnelOpenTest, public ::testing::WithParamInterface<RefusalCase> {};

// Fault: a refused or impossible connect reported as success or without
// the reason the login view shows.
TEST_P(TunnelRefusalTest, OpenFailsWithStepCodeAndReason)
{
    const RefusalCase& c = GetParam();
    // "" keeps the box's secret, "-" clears the setting.
    std::unique_ptr<ScopedEnv> password;
    if (c.password == "-") {
        unsetenv("OMBRIX_TUNNEL_PASSWORD");
    } else if (!c.password.empty()) {
        password = std::make_unique<ScopedEnv>("OMBRIX_TUNNEL_PASSWORD", c.password);
    }
    EXPECT_EQ(open(c.uid), c.expected);
    if (c.expected != kTunnelOpenEmptyUid) {
        EXPECT_EQ(m_reason, c.reason);
    }
    EXPECT_EQ(zel_tunnelServicePort(), 0);
    EXPECT_TRUE(bindable(m_plan.serviceLocal));
    EXPECT_EQ(m_box.sessionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelRefusalTest,
    ::testing::Values(RefusalCase{"EmptyUid", "", "", kTunnelOpenEmptyUid, 0},
                      // Wrong UID and wrong password get one answer: a stranger
                      // learns nothing about which UIDs exist.
                      RefusalCase{"WrongUid", "ZELVIK-P2P-OTHER", "", kTunnelOpenConnectFailed,
                                  platform::kTunnelRejectBadCredentials},
                      RefusalCase{"WrongPassword", kUid, "0123456789abcdef0123456789abcdef0123", kTunnelOpenConnectFailed,
                                  platform::kTunnelRejectBadCredentials},
                      // No setting, or a short memorable one: nothing is sent.
                      RefusalCase{"NoSecretSet", kUid, "-", kTunnelOpenConnectFailed, platform::kTunnelErrInvalidArg},
                      RefusalCase{"OldBuiltInSecret", kUid, "zelvik-tunnel", kTunnelOpenConnectFailed,
                                  platform::kTunnelErrInvalidArg},
                      RefusalCase{"UidNowhere", "ZELVIK-P2P-NOWHERE", "", kTunnelOpenConnectFailed,
                                  platform::kTunnelErrUidUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault: an agent initialised earlier (-30007) stopping the open.
TEST_F(TunnelOpenTest, AlreadyInitialisedAgentStillConnects)
{
    ASSERT_EQ(platform::TunnelAgentInitialize(1), 0);
    EXPECT_EQ(open(kUid), kTunnelOpenOk);
}

class TunnelLossTest : public TunnelOpenTest {
protected:
    int keepAliveMs() const override { return 300; }
};

// Fault: a lost session leaving the client on dead ports instead of
// returning to the login window.
TEST_F(TunnelLossTest, LostSessionClosesTunnelAndLogsOut)
{
    ASSERT_EQ(open(kUid), kTunnelOpenOk);
    const int service = zel_tunnelServicePort();
    m_box.Stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logoutCount() > 0; }, 5s));
    EXPECT_EQ(zel_tunnelServicePort(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return bindable(service) && bindable(m_webPort); }, 3s));
    // A second logout could only come from an agent thread still running.
    tunneltest::settleAgent();
    EXPECT_EQ(logoutCount(), 1);
}

// Fault: a half-opened tunnel (connected, one mapping failed) left behind,
// holding ports and later reporting its loss as a logout.
TEST_F(TunnelOpenTest, FailedMappingReleasesTheSession)
{
    std::vector<tw::Fd> busy(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tw::listenTcp("127.0.0.1", static_cast<uint16_t>(m_plan.btLocal + i), busy[i]), 0);
    }
    EXPECT_EQ(open(kUid), kTunnelOpenBtMapFailed);
    EXPECT_EQ(m_reason, platform::kTunnelErrPortInUse);
    EXPECT_TRUE(bindable(m_plan.serviceLocal));
    EXPECT_TRUE(bindable(m_webStart));
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 0; }, 3s));
    m_box.Stop();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(logoutCount(), 0);
}

// Fault: a closed tunnel keeping the box session or the local ports.
TEST_F(TunnelOpenTest, CloseReleasesPortsAndSession)
{
    ASSERT_EQ(open(kUid), kTunnelOpenOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 1; }, 3s));
    zel_closeTunnel();
    EXPECT_TRUE(bindable(m_plan.serviceLocal));
    EXPECT_TRUE(bindable(m_webPort));
    EXPECT_TRUE(bindable(m_offlinePort));
    EXPECT_TRUE(bindable(m_syncPort));
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_box.sessionCount() == 0; }, 3s));
    zel_closeTunnel();
    // A second open works after a close.
    EXPECT_EQ(open(kUid), kTunnelOpenOk);
    EXPECT_EQ(logoutCount(), 0);
}

// The real plan: the box's command port 13111 on 127.0.0.1:13128, and on
// 13129 when another program holds 13128. Runs only where those are free;
// one test, so the two halves never race each other for 13128.
TEST_F(TunnelOpenTest, DefaultPlanMapsCommandPortTo13128OrTheNext)
{
    if (!bindable(13128) || !bindable(13129)) {
        GTEST_SKIP() << "13128/13129 in use on this machine";
    }
    BoxService command("127.0.0.111", "BOX13111:", 13111);
    if (!command.ok) {
        GTEST_SKIP() << "127.0.0.111:13111 in use";
    }
    m_box.Stop();
    m_boxAddr = "127.0.0.111";
    startBox();
    writeRendezvous({{kUid, m_box.port()}});
    for (int expected : {13128, 13129}) {
        tw::Fd other;
        if (expected == 13129) {
            ASSERT_EQ(tw::listenTcp("127.0.0.1", 13128, other), 0);
        }
        int webPort = 13228, reason = 0, offline = 0, sync = 0;
        ASSERT_EQ(zel_openTunnel(kUid, webPort, reason, offline, sync), kTunnelOpenOk);
        EXPECT_EQ(zel_tunnelServicePort(), expected);
        EXPECT_EQ(ask(expected, "hi", 11), "BOX13111:hi");
        zel_closeTunnel();
    }
}

}  // namespace
