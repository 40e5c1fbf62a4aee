// Test fixture: a zelvik-boxsim on its own loopback address and free port,
// and the device-link service started against a temporary configuration
// folder with its status listener on a free UDP port. Discovery stays off.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tq_client/session/session.h"

namespace sessiontest {

using namespace std::chrono_literals;

// Each test gets a fresh emulator process and a fresh service. SetUp starts the box first because
// its real port must be known before anything can reach it, and subclasses change the box only
// through boxArgs and boxAddress.
class BoxFixture : public ::testing::Test {
protected:
    // Extra emulator arguments for this test; called from SetUp.
    virtual std::vector<std::string> boxArgs() { return {}; }
    // The address is used three times: as the emulator's --address, in the banner waited for at
    // start, and as the ip in device(). Overriding it therefore moves all three together.
    virtual const char* boxAddress() { return "127.0.0.10"; }

    void SetUp() override
    {
        // "--port 0" lets the emulator pick its own port, which is then read from its banner. The
        // discovery port comes from freeUdpPort so that runs going on at the same time do not
        // collide. The connect tests check the mask, code and version values given here.
        std::vector<std::string> args = {"--address", boxAddress(), "--port", "0",
                                         "--root", m_root.path(), "--password", kPassword,
                                         "--func-mask", "4456512", "--custom-code", "ZV-TEST",
                                         "--version-code", "207", "--version-flag", "3",
                                         "--discovery-port", std::to_string(testsupport::freeUdpPort())};
        // Extra arguments are appended after the defaults.
        for (auto& a : boxArgs()) args.push_back(a);
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("box.log")));
        // Returns a port of 0 or less if the banner does not show up within 10 s, and the assert
        // below then prints the box output.
        m_port = m_box.waitForPort(std::string("zelvik-boxsim listening on ") + boxAddress() + ":", 10s);
        ASSERT_GT(m_port, 0) << m_box.output();

        m_task.configDir = m_config.path();
        m_task.listenPort = testsupport::freeUdpPort();
        m_task.discoveryEnabled = false;
        // With discovery off, the box is reached only through the address in device().
        ASSERT_EQ(tqStartService(&m_task), 0);
    }

    void TearDown() override
    {
        tqStopServiceThreads();
        m_box.stop();
    }

    // Builds the login record for this box. Because of the zero-initialisation, the strncpy
    // bounded to size minus 1 always leaves the password terminated. The const_cast is needed
    // because boxAddress is a non-const virtual.
    tq_device device(const char* password = kPassword) const
    {
        tq_device d{};
        std::strcpy(d.ip, const_cast<BoxFixture*>(this)->boxAddress());
        d.loginPort = m_port;
        std::strcpy(d.username, "admin");
        std::strncpy(d.password, password, sizeof d.password - 1);
        std::strcpy(d.device_id, "client-uuid-1");
        std::strcpy(d.device_name, "test-pc");
        return d;
    }

    // Waits up to `wait` (3 s by default) for `text` to appear in the emulator's output.
    bool boxSaid(const std::string& text, std::chrono::milliseconds wait = 3s) const
    {
        return m_box.waitForOutput(text, wait);
    }

    static constexpr const char* kPassword = "s3cret-Pass";
    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_root;
    testsupport::TempDir m_config;
    testsupport::TempDir m_logs;
    testsupport::ChildProcess m_box;
    router_task m_task;
    int m_port = 0;
};

}  // namespace sessiontest
