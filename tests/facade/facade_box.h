// Test fixture for the facade: one zelvik-boxsim on its own loopback address
// with a discovery responder on this test's own port and a tunnel end, and
// the facade started with discovery pointed at 127.255.255.255. The current
// device and user are set to the box's; nothing is connected yet.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "facade/zel_facade.h"
#include "platform/tunnel/tunnel_agent.h"
#include "platform/window_messages.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"

namespace facadetest {

using namespace std::chrono_literals;
using tunneltest::ScopedEnv;

inline constexpr const char* kPassword = "fa-Cade-77";
inline constexpr const char* kMac = "02:00:5e:10:01:20";
inline constexpr const char* kUid = "ZELVIK-P2P-F120";

class FacadeBox : public ::testing::Test {
protected:
    virtual const char* boxAddress() = 0;
    // Extra emulator arguments (e.g. "--silent" keeps the box off the LAN).
    virtual std::vector<std::string> boxArgs() { return {}; }

    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setMainWindow(m_mainWindow);
        setEnv("OMBRIX_DISCOVERY_PORT", std::to_string(m_discoveryPort));
        setEnv("OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort()));
        setEnv("OMBRIX_TUNNEL_WEB_PORT", std::to_string(tunneltest::freeRange(2)));
        setEnv("OMBRIX_TUNNEL_RENDEZVOUS", m_logs.file("rendezvous.txt"));
        ASSERT_TRUE(startBox()) << m_box.output();
        ASSERT_TRUE(testsupport::writeFile(m_logs.file("rendezvous.txt"), std::string(kUid) + " " + boxAddress() +
                                                                             ":" + std::to_string(m_tunnelPort) + "\n"));
        setEnv("OMBRIX_BOX_PORT", std::to_string(m_port));

        m_plan.serviceLocal = tunneltest::freeRange(2);
        m_plan.serviceRemote = m_port;
        m_plan.btLocal = tunneltest::freeRange(2);
        m_plan.syncLocal = tunneltest::freeRange(2);
        m_plan.attempts = 2;
        zel_setTunnelPlan(m_plan);

        ASSERT_TRUE(zel_startTQService(""));
        ZelDevice dev;
        dev.mac = kMac;
        dev.tunnelUid = kUid;
        dev.name = "box-f";
        dev.password = kPassword;
        dev.clientHostName = "facade-pc";
        dev.clientProcessorId = "0123456789ABCDEF";
        zel_setCurrentDevice(dev);
        zel_setCurrentUserName("admin");
    }

    void TearDown() override
    {
        zel_closeTunnel();
        platform::TunnelAgentDeInitialize();
        zel_shutdownTQService();
        m_box.stop();
    }

    void setEnv(const char* name, const std::string& value) { m_env.push_back(std::make_unique<ScopedEnv>(name, value)); }

    // The first start lets the box pick its command and tunnel ports (a port
    // probed here could be handed to the box's other socket meanwhile); a
    // restart asks for the same ports again.
    bool startBox()
    {
        std::vector<std::string> args = {"--address", boxAddress(), "--port", std::to_string(m_port),
                                         "--root", m_root.path(), "--password", kPassword,
                                         "--discovery-port", std::to_string(m_discoveryPort), "--mac", kMac,
                                         "--device-name", "box-f", "--fw-version", "V7.7.7-facade",
                                         "--tunnel-port", std::to_string(m_tunnelPort), "--tunnel-uid", kUid,
                                         "--tunnel-user", "fa-user", "--tunnel-password", m_tunnelSecret,
                                         // Long enough that a slow run never loses a tunnel by chance.
                                         "--tunnel-keepalive-ms", "5000"};
        for (auto& a : boxArgs()) {
            args.push_back(a);
        }
        m_port = m_box.startOnPort(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("box.log"),
                                   std::string("zelvik-boxsim listening on ") + boxAddress() + ":", m_port);
        if (m_port == 0) {
            return false;
        }
        if (m_tunnelPort == 0) {
            m_tunnelPort = m_box.waitForPort(std::string("tunnel: listening on ") + boxAddress() + ":", 10s);
            return m_tunnelPort != 0;
        }
        return m_box.waitForOutput("tunnel: listening", 10s);
    }

    // Waits until discovery has put the box in the LAN sighting list.
    bool sighted(std::chrono::milliseconds wait = 20s)
    {
        return testsupport::waitUntil(
            [&] {
                for (const auto& d : zel_lanDevices()) {
                    if (d->mac == kMac) {
                        return true;
                    }
                }
                return false;
            },
            wait);
    }

    int logouts() const { return tunneltest::countPosted(m_mainWindow, UM_LOGOUT); }
    std::string real(const std::string& boxPath) const { return m_root.path() + boxPath; }

    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_root;
    testsupport::TempDir m_logs;
    int m_discoveryPort = testsupport::freeUdpPort();
    ScopedEnv m_broadcastEnv{"OMBRIX_BROADCAST_ADDRESS", "127.255.255.255"};
    ScopedEnv m_userEnv{"OMBRIX_TUNNEL_USER", "fa-user"};
    std::string m_tunnelSecret = tunneltest::randomSecret();
    ScopedEnv m_passwordEnv{"OMBRIX_TUNNEL_PASSWORD", m_tunnelSecret};
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    testsupport::ChildProcess m_box;
    TunnelPortPlan m_plan;
    int m_port = 0;
    int m_tunnelPort = 0;
    platform::HWND m_mainWindow = reinterpret_cast<platform::HWND>(0x7120);
};

}  // namespace facadetest
