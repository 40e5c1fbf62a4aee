// Fixture of the background-operation tests: one zelvik-boxsim on a loopback
// address of this suite's own, the facade started and logged in to it, and a
// recorder for completion callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "facade/zel_facade.h"
#include "platform/window_messages.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"
#include "transfers/bgops/bg_ops.h"

namespace bgopstest {

using namespace std::chrono_literals;
using tunneltest::ScopedEnv;

// The same value goes to the box's --password argument and to m_device.password.
inline constexpr const char* kPassword = "bg-Ops-41";
inline constexpr const char* kVaultPassword = "vault-Bg-9";
// Passed to the box as --mac and set as the device's mac, so both sides use one value.
inline constexpr const char* kMac = "02:00:5e:10:01:90";

// One completion as the view would see it.
struct Completion {
    uint32_t msg = 0;
    bool hasList = false;
    ZelFileList list;
    uint64_t stamp = 0;
    int result = 0;
};

class Recorder {
public:
    // The callback captures `this`, so the Recorder must outlive every runner using it. It may be
    // called from another thread, hence the lock and the notify.
    bgops::BgCompletion callback()
    {
        return [this](uint32_t msg, std::unique_ptr<ZelFileList> list, const bgops::BgRequest& req, int result) {
            // The list is copied out of the unique_ptr. A null list yields hasList false and an
            // empty list.
            Completion c{msg, list != nullptr, list ? *list : ZelFileList{}, req.stamp, result};
            std::lock_guard g(m_lock);
            m_seen.push_back(std::move(c));
            m_cv.notify_all();
        };
    }
    // Waits (bounded) for `count` completions.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock g(m_lock);
        // The predicate absorbs spurious wakeups. The call returns false if fewer than `count`
        // completions arrived before the timeout.
        return m_cv.wait_for(g, timeout, [&] { return m_seen.size() >= count; });
    }
    std::vector<Completion> seen()
    {
        std::lock_guard g(m_lock);
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Completion> m_seen;
};

class BgBox : public ::testing::Test {
protected:
    // Each derived fixture supplies its own loopback address. It is used for --address, as the
    // device host, and to find the box's listening line.
    virtual const char* boxAddress() = 0;
    virtual std::vector<std::string> boxArgs() { return {}; }
    // Files and folders made under the box's root before it starts.
    virtual void fillRoot() {}

    // Environment ports and the root's contents are set before the box starts, because both go
    // into its launch. The service, device and login follow only once the box's port is known.
    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setMainWindow(m_mainWindow);
        // The same discovery port goes into the environment here and into the box's
        // --discovery-port below.
        setEnv("OMBRIX_DISCOVERY_PORT", std::to_string(m_discoveryPort));
        setEnv("OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort()));
        fillRoot();
        std::vector<std::string> args = {
            "--address",   boxAddress(), "--port",           "0",                    "--root",
            m_root.path(), "--password", kPassword,          "--discovery-port",     std::to_string(m_discoveryPort),
            "--mac",       kMac,         "--vault-password", kVaultPassword};
        for (auto& a : boxArgs()) args.push_back(a);
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("box.log")));
        // The box was started with port 0, so its real port is read from its "listening on
        // <address>:" output line; 0 means it never appeared.
        m_port = m_box.waitForPort(std::string("zelvik-boxsim listening on ") + boxAddress() + ":", 10s);
        ASSERT_NE(m_port, 0) << m_box.output();
        setEnv("OMBRIX_BOX_PORT", std::to_string(m_port));

        // A failed ASSERT returns from SetUp early, so derived SetUps check HasFatalFailure before
        // going on.
        ASSERT_TRUE(zel_startTQService(""));
        m_device.mac = kMac;
        m_device.name = "box-bg";
        m_device.host = boxAddress();
        m_device.servicePort = m_port;
        m_device.password = kPassword;
        m_device.clientHostName = "bgops-pc";
        m_device.clientProcessorId = "0123456789ABCDEF";
        zel_setCurrentDevice(m_device);
        zel_setCurrentUserName("admin");
        ASSERT_EQ(zel_ConnectDevice(m_device, "admin"), 0);
    }

    // Order matters: folder listings must finish first, then the service shuts down, and only then
    // does the box stop.
    void TearDown() override
    {
        // Detached folder listings must be over before the facade goes.
        EXPECT_TRUE(testsupport::waitUntil([] { return bgops::RunningFolderListings() == 0; }, 30s));
        zel_shutdownTQService();
        m_box.stop();
    }

    void setEnv(const char* name, const std::string& value)
    {
        // Each ScopedEnv is held by pointer, so it keeps one address as the vector grows and
        // restores its variable when the fixture is destroyed.
        m_env.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // Makes a file (and its folders) below the box's root.
    void boxFile(const std::string& boxPath, const std::string& content)
    {
        // Box paths begin with '/', so "/disk/top.txt" maps to the root directory plus
        // "/disk/top.txt".
        const std::string real = m_root.path() + boxPath;
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        ASSERT_TRUE(testsupport::writeFile(real, content));
    }
    void boxFolder(const std::string& boxPath) { std::filesystem::create_directories(m_root.path() + boxPath); }
    std::string real(const std::string& boxPath) const { return m_root.path() + boxPath; }

    // Requests of command `cmd` the box has logged so far.
    int requestsOf(int cmd) const
    {
        // The trailing space keeps command 10 from also counting log lines for command 101.
        const std::string needle = "request cmd " + std::to_string(cmd) + " ";
        const std::string log = m_box.output();
        int n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }

    // Runs one operation to its completion and returns it (an empty record,
    // with a test failure, when none came).
    Completion runOnce(const std::function<int(bgops::BgRunner&)>& start, std::chrono::milliseconds timeout = 30s)
    {
        // The runner is joined before results are read, so no completion can arrive late.
        bgops::BgRunner runner;
        EXPECT_EQ(start(runner), bgops::kBgOk);
        EXPECT_TRUE(m_recorder.waitFor(1, timeout));
        runner.join();
        auto seen = m_recorder.seen();
        // The recorder is never cleared, so runOnce expects to be the only operation in a test;
        // seen[0] is the first completion ever recorded.
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? Completion{} : seen[0];
    }

    static ZelFilePtr fileRecord(const std::string& path, bool folder = false, int64_t size = 0)
    {
        auto f = std::make_shared<ZelFile>();
        f->path = path;
        // The name is the last path component, so "/disk/album" gives "album".
        f->name = std::filesystem::path(path).filename().string();
        f->kind = folder ? kZelKindFolder : kZelKindUnclassified;
        f->size = size;
        return f;
    }

    bgops::BgRequest request(const std::string& path, uint64_t stamp = 0)
    {
        bgops::BgRequest r;
        r.path = path;
        r.stamp = stamp;
        // Wires the request's completion to the recorder so runOnce and waitFor can see it.
        r.done = m_recorder.callback();
        return r;
    }

    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_root;
    testsupport::TempDir m_logs;
    // Chosen when the fixture is constructed, so SetUp can give the same port to both the
    // environment and the box.
    int m_discoveryPort = testsupport::freeUdpPort();
    // As a member, this variable is set before SetUp runs and stays set until the fixture is
    // destroyed.
    ScopedEnv m_broadcastEnv{"OMBRIX_BROADCAST_ADDRESS", "127.255.255.255"};
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    testsupport::ChildProcess m_box;
    ZelDevice m_device;
    int m_port = 0;
    Recorder m_recorder;
    // A fixed handle value passed to zel_setMainWindow; tests match recorded messages against it.
    platform::HWND m_mainWindow = reinterpret_cast<platform::HWND>(0x7190);
};

}  // namespace bgopstest
