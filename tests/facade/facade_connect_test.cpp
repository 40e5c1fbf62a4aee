// The connection strategy end to end against zelvik-boxsim: a box that
// discovery reports is reached on the LAN; a box out of sight is reached
// through its tunnel after eight looks; a wrong tunnel UID fails with the
// box's reason; a lost tunnel or a lost LAN box sends the user to the login.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_wire.h"
#include "tests/facade/facade_box.h"
#include "tq_client/session/session.h"
#include "tq_client/tq_device.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;

namespace {

class LanBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.121"; }
};

class RemoteBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.122"; }
    std::vector<std::string> boxArgs() override { return {"--silent"}; }
};

// Fault: a box in sight on the LAN reached through the tunnel (or not at
// all), or the current device left pointing at the wrong address.
TEST_F(LanBox, SightedBoxIsConnectedOnTheLanAtOnce)
{
    ASSERT_TRUE(sighted()) << m_box.output();
    ZelConnectOutcome outcome;
    ASSERT_TRUE(zel_connectStrategy(&outcome)) << outcome.connectResult << "\n" << m_box.output();
    EXPECT_EQ(outcome.looks, 1);
    EXPECT_FALSE(outcome.remote);
    const ZelDevice cur = zel_currentDevice();
    EXPECT_EQ(cur.host, "127.0.0.121");
    EXPECT_EQ(cur.connectionMode, kZelModeLan);
    EXPECT_EQ(cur.servicePort, m_port);
    EXPECT_FALSE(tqBoxState().viaTunnel);
    EXPECT_EQ(zel_webPort(), 80);
    std::string version = "fw ";
    ASSERT_TRUE(zel_GetVersion(version));
    EXPECT_EQ(version, "fw V7.7.7-facade");
    EXPECT_EQ(zel_GetConnectStatus(cur), 0);
    EXPECT_TRUE(m_box.waitForOutput("request cmd 2 seq", 1s)) << "the connect logged in";
}

// Fault: a client that still believes it holds a session after logging out.
TEST_F(LanBox, ConnectStatusIsLostRightAfterDisconnect)
{
    ASSERT_TRUE(sighted());
    ASSERT_TRUE(zel_connectStrategy());
    ASSERT_EQ(zel_GetConnectStatus(zel_currentDevice()), 0);
    EXPECT_EQ(zel_DisConnectDevice(), 0);
    EXPECT_TRUE(m_box.waitForOutput("logout: user admin", 2s)) << m_box.output();
    EXPECT_EQ(zel_GetConnectStatus(zel_currentDevice()), -1);
}

// Fault: the scan view's list missing a box online, or without its account.
TEST_F(LanBox, OnlineDeviceListCarriesTheAccount)
{
    ASSERT_TRUE(sighted());
    ZelDeviceList list;
    list.push_back(std::make_shared<ZelDevice>());
    ASSERT_TRUE(zel_getOnlineDevices("bind-code-9", list));
    ASSERT_EQ(list.size(), 2u) << "appended after what the caller had";
    EXPECT_EQ(list[1]->host, "127.0.0.121");
    EXPECT_EQ(list[1]->mac, facadetest::kMac);
    EXPECT_EQ(list[1]->name, "box-f");
    EXPECT_EQ(list[1]->account, "bind-code-9");
    EXPECT_EQ(list[1]->connectionMode, kZelModeLan);
}

// Fault: a worker whose box restarted (connection refused meanwhile) never
// getting its session back.
TEST_F(LanBox, SessionIsRepairedAfterTheBoxRestarts)
{
    ASSERT_TRUE(sighted());
    ASSERT_TRUE(zel_connectStrategy());
    m_box.stop();
    ZelFileList roots;
    const int failed = zel_getDeviceFolderN(roots);
    ASSERT_NE(failed, 0);
    ASSERT_NE(failed, 160);
    ASSERT_TRUE(startBox()) << m_box.output();
    EXPECT_EQ(zel_reestablishSession(failed), 0) << m_box.output();
    roots.clear();
    EXPECT_EQ(zel_getDeviceFolderN(roots), 0);
    EXPECT_EQ(logouts(), 0);
}

// Fault: the user logged out because some other box left the network, or
// left in a dead session when the box in use did.
TEST_F(LanBox, OnlyTheCurrentBoxGoingOutOfSightLogsOut)
{
    ASSERT_TRUE(sighted());
    ASSERT_TRUE(zel_connectStrategy());
    tq_device other{};
    std::snprintf(other.ip, sizeof other.ip, "%s", "127.0.0.149");
    zel_onDeviceLost(&other);
    EXPECT_EQ(logouts(), 0);
    EXPECT_EQ(zel_lanDevices().size(), 1u);

    tq_device mine{};
    std::snprintf(mine.ip, sizeof mine.ip, "%s", "127.0.0.121");
    zel_onDeviceLost(&mine);
    EXPECT_EQ(logouts(), 1);
    EXPECT_TRUE(zel_lanDevices().empty());
    zel_onDeviceLost(&mine);
    EXPECT_EQ(logouts(), 1) << "a box already gone is not reported twice";
}

// Fault: turning to the tunnel too early (or never), or a remote session
// whose requests do not reach the box.
TEST_F(RemoteBox, AbsentBoxIsReachedThroughTheTunnelAfterEightLooks)
{
    const auto began = std::chrono::steady_clock::now();
    ZelConnectOutcome outcome;
    ASSERT_TRUE(zel_connectStrategy(&outcome)) << outcome.tunnelResult << " " << outcome.rejectReason << " "
                                               << outcome.connectResult << "\n" << m_box.output();
    EXPECT_EQ(outcome.looks, 8);
    EXPECT_TRUE(outcome.remote);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3500ms) << "seven waits of 500 ms before the tunnel";
    const ZelDevice cur = zel_currentDevice();
    EXPECT_EQ(cur.host, "127.0.0.1");
    EXPECT_EQ(cur.connectionMode, kZelModeTunnel);
    EXPECT_EQ(cur.servicePort, m_plan.serviceLocal);
    // Uploads on this session are confirmed by the box itself.
    EXPECT_TRUE(tqBoxState().viaTunnel);
    std::string version;
    ASSERT_TRUE(zel_GetVersion(version));
    EXPECT_EQ(version, "V7.7.7-facade");
    EXPECT_EQ(logouts(), 0);

    // The box's tunnel end goes away: the lost session reaches the main window once.
    m_box.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return logouts() >= 1; }, 5s));
    // A second logout could only come from an agent thread still running.
    tunneltest::settleAgent();
    EXPECT_EQ(logouts(), 1);
}

// Fault: a refused tunnel reported as success, or its reason lost.
TEST_F(RemoteBox, WrongUidFailsWithTheBoxReason)
{
    ASSERT_TRUE(testsupport::writeFile(m_logs.file("rendezvous.txt"), std::string("ZELVIK-P2P-WRONG ") +
                                                                          boxAddress() + ":" +
                                                                          std::to_string(m_tunnelPort) + "\n"));
    ZelDevice dev = zel_currentDevice();
    dev.tunnelUid = "ZELVIK-P2P-WRONG";
    zel_setCurrentDevice(dev);
    ZelConnectOutcome outcome;
    EXPECT_FALSE(zel_connectStrategy(&outcome));
    EXPECT_TRUE(outcome.remote);
    EXPECT_EQ(outcome.tunnelResult, 2);
    EXPECT_EQ(outcome.rejectReason, platform::kTunnelRejectBadCredentials) << "same answer as a wrong secret";
    EXPECT_EQ(zel_GetConnectStatus(zel_currentDevice()), -1);
}

// Fault: a cancelled login that goes on looking and opens the tunnel anyway.
TEST_F(RemoteBox, CancelStopsTheLooks)
{
    ZelConnectOutcome outcome;
    auto run = std::async(std::launch::async, [&] { return zel_connectStrategy(&outcome); });
    std::this_thread::sleep_for(700ms);
    // Repeated: a cancel that came before a slow-starting strategy reset its
    // flag would be lost.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    do {
        zel_cancelConnect();
    } while (run.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < limit);
    ASSERT_EQ(run.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(run.get());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.remote);
    EXPECT_LT(outcome.looks, 8);
    EXPECT_EQ(zel_tunnelServicePort(), 0);
}

// Fault: the tunnel's command port not following the fixed rule (13128,
// or 13129 when 13128 is taken), so the client talks to the wrong port.
TEST_F(RemoteBox, DefaultCommandPortIs13128Or13129WhenTaken)
{
    if (!tunneltest::bindable(13128) || !tunneltest::bindable(13129)) {
        GTEST_SKIP() << "13128 or 13129 is in use on this machine; the fixed-port rule cannot be checked";
    }
    TunnelPortPlan plan = m_plan;
    plan.serviceLocal = TunnelPortPlan().serviceLocal;
    plan.attempts = TunnelPortPlan().attempts;
    zel_setTunnelPlan(plan);
    ASSERT_TRUE(zel_connectStrategy());
    EXPECT_EQ(zel_currentDevice().servicePort, 13128);
    zel_closeTunnel();

    platform::tunnelwire::Fd taken;
    ASSERT_EQ(platform::tunnelwire::listenTcp("127.0.0.1", 13128, taken), 0);
    ZelConnectOutcome outcome;
    ASSERT_TRUE(zel_connectStrategy(&outcome)) << outcome.tunnelResult;
    EXPECT_EQ(zel_currentDevice().servicePort, 13129);
    std::string version;
    EXPECT_TRUE(zel_GetVersion(version));
}

}  // namespace
