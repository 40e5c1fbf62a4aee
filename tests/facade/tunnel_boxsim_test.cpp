// The whole road through the tunnel against zelvik-boxsim: the box's
// command port is reachable only through its tunnel end; the client opens
// the tunnel, connects and reads the firmware version over the mapped
// 127.0.0.1 port, and a box that goes away sends the client to the login.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/tunnel/tunnel.h"
#include "platform/tunnel/tunnel_agent.h"
#include "platform/window_messages.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"
#include "tq_client/router_task/router_ops.h"
#include "tq_client/session/session.h"
#include "tq_client/tq_device.h"

using namespace std::chrono_literals;

namespace {

const char* kBoxAddr = "127.0.0.112";
const char* kUid = "ZELVIK-P2P-7112";

class TunnelBoxsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setTunnelLogoutWindow(m_mainWindow);
        m_commandPort = testsupport::freeTcpPort(kBoxAddr);
        m_tunnelPort = testsupport::freeTcpPort(kBoxAddr);
        std::vector<std::string> args = {"--address", kBoxAddr,
                                         "--port", std::to_string(m_commandPort),
                                         "--root", m_root.path(),
                                         "--password", "box-Pass1",
                                         "--fw-version", "V9.9.9-tunnel",
                                         "--discovery-port", std::to_string(testsupport::freeUdpPort()),
                                         "--tunnel-port", std::to_string(m_tunnelPort),
                                         "--tunnel-uid", kUid,
                                         "--tunnel-user", "tun-user",
                                         "--tunnel-password", "tun-Pass2",
                                         "--tunnel-keepalive-ms", "300"};
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("box.log")));
        ASSERT_TRUE(m_box.waitForOutput("tunnel: listening", 10s)) << m_box.output();
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"),
                                           std::string(kUid) + " " + kBoxAddr + ":" + std::to_string(m_tunnelPort) +
                                               "\n"));
        setenv("OMBRIX_TUNNEL_RENDEZVOUS", m_dir.file("rendezvous.txt").c_str(), 1);
        setenv("OMBRIX_TUNNEL_USER", "tun-user", 1);
        setenv("OMBRIX_TUNNEL_PASSWORD", "tun-Pass2", 1);

        m_plan.serviceLocal = tunneltest::freeRange(2);
        m_plan.serviceRemote = m_commandPort;
        m_plan.btLocal = tunneltest::freeRange(2);
        m_plan.syncLocal = tunneltest::freeRange(2);
        m_plan.attempts = 2;
        m_webPort = tunneltest::freeRange(2);

        m_task.configDir = m_config.path();
        m_task.listenPort = testsupport::freeUdpPort();
        m_task.discoveryEnabled = false;
        ASSERT_EQ(tqStartService(&m_task), 0);
    }

    void TearDown() override
    {
        tqStopServiceThreads();
        zel_closeTunnel();
        platform::TunnelAgentDeInitialize();
        m_box.stop();
        unsetenv("OMBRIX_TUNNEL_RENDEZVOUS");
        unsetenv("OMBRIX_TUNNEL_USER");
        unsetenv("OMBRIX_TUNNEL_PASSWORD");
    }

    int logouts()
    {
        int n = 0;
        for (auto& m : platform::RecordedMessages()) {
            n += (m.msg == UM_LOGOUT && m.hwnd == m_mainWindow) ? 1 : 0;
        }
        return n;
    }

    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_root, m_config, m_logs, m_dir;
    testsupport::ChildProcess m_box;
    router_task m_task;
    TunnelPortPlan m_plan;
    int m_commandPort = 0;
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

    tq_device dev{};
    std::strcpy(dev.ip, "127.0.0.1");
    dev.loginPort = port;
    std::strcpy(dev.username, "admin");
    std::strcpy(dev.password, "box-Pass1");
    std::strcpy(dev.device_id, "client-uuid-1");
    std::strcpy(dev.device_name, "test-pc");
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    char version[64] = {};
    ASSERT_EQ(tqRGetFwVersion(version, sizeof version), 0);
    EXPECT_STREQ(version, "V9.9.9-tunnel");
    EXPECT_EQ(m_box.output().find("tun-Pass2"), std::string::npos) << "the box log holds no tunnel password";
}

// Fault: a UID the box does not answer to being let in.
TEST_F(TunnelBoxsimTest, WrongUidIsRefusedWithTheBoxReason)
{
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"),
                                       std::string("ZELVIK-P2P-WRONG ") + kBoxAddr + ":" +
                                           std::to_string(m_tunnelPort) + "\n"));
    int reason = -1, offline = 0, sync = 0;
    EXPECT_EQ(zel_openTunnel("ZELVIK-P2P-WRONG", m_webPort, reason, offline, sync, m_plan), kTunnelOpenConnectFailed);
    EXPECT_EQ(reason, platform::kTunnelRejectWrongUid);
}

// Fault: a box gone away unnoticed; the user must be sent back to the login.
TEST_F(TunnelBoxsimTest, StoppedBoxReportsLostSessionAndLogsOut)
{
    int reason = -1, offline = 0, sync = 0;
    ASSERT_EQ(zel_openTunnel(kUid, m_webPort, reason, offline, sync, m_plan), kTunnelOpenOk);
    const int port = zel_tunnelServicePort();
    m_box.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logouts() == 1; }, 5s));
    EXPECT_EQ(zel_tunnelServicePort(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return tunneltest::bindable(port); }, 3s));
}

}  // namespace
