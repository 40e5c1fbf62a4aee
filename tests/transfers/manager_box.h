// Test fixture of the transfer-manager suites: a zelvik-boxsim on a loopback
// address of the suite's own (127.0.0.170 to .189), the device-link service
// started without discovery, the facade's current device logged in to the
// box, and the account's transfer database open in a temporary data folder.
// Window messages go to the recording sink; done records are freed here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <cstdlib>
#include <string>
#include <vector>

#include "facade/zel_facade.h"
#include "platform/window_messages.h"
#include "tests/support/test_support.h"
#include "tests/tq_client/file_box.h"
#include "tq_client/session/session.h"
#include "transfers/db/transfer_db.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

namespace managertest {

using namespace std::chrono_literals;

inline constexpr const char* kPassword = "Mgr-Pass-5";
inline constexpr const char* kAccount = "ZV12345";
inline constexpr const char* kDeviceId = "box-mgr-1";
inline const platform::HWND kMainWindow = reinterpret_cast<platform::HWND>(0x5252);

using filetest::patternBytes;

inline void makeDirs(const std::string& p) { testsupport::runCommand("mkdir -p '" + p + "'"); }

// Set before the managers are built: they read it when constructed.
struct NoSleepInhibitor {
    NoSleepInhibitor() { setenv("OMBRIX_SLEEP_INHIBIT_COMMAND", "", 1); }
    ~NoSleepInhibitor() { unsetenv("OMBRIX_SLEEP_INHIBIT_COMMAND"); }
};

class ManagerBox : public ::testing::Test {
protected:
    virtual const char* boxAddress() = 0;
    virtual std::vector<std::string> boxArgs() { return {}; }
    // Files to place on the box before it starts.
    virtual void fillBox() {}

    void SetUp() override
    {
        platform::ClearRecordedMessages();
        zel_setMainWindow(kMainWindow);
        fillBox();
        std::vector<std::string> args = {"--address", boxAddress(), "--port", "0", "--root",
                                         m_root.path(), "--password", kPassword, "--device-id", kDeviceId,
                                         "--discovery-port", std::to_string(testsupport::freeUdpPort())};
        for (auto& a : boxArgs())
            args.push_back(a);
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("box.log")));
        m_port = m_box.waitForPort(std::string("zelvik-boxsim listening on ") + boxAddress() + ":", 10s);
        ASSERT_GT(m_port, 0) << m_box.output();
        setenv("OMBRIX_BOX_PORT", std::to_string(m_port).c_str(), 1);

        m_task.configDir = m_config.path();
        m_task.listenPort = testsupport::freeUdpPort();
        m_task.discoveryEnabled = false;
        ASSERT_EQ(tqStartService(&m_task), 0);
        m_serviceStarted = true;

        ASSERT_EQ(connectTo(testDevice(kDeviceId, boxAddress(), m_port)), 0) << m_box.output();
        ASSERT_EQ(TransferDb::Current().open(m_dbDir.path(), kAccount, kDeviceId), kTransferDbOk);
    }

    // The box at `host`:`port` as the facade's current device.
    static ZelDevice testDevice(const std::string& deviceId, const std::string& host, int port)
    {
        ZelDevice dev;
        dev.deviceId = deviceId;
        dev.host = host;
        dev.servicePort = port;
        dev.password = kPassword;
        dev.name = "box-mgr";
        dev.clientHostName = "mgr-pc";
        dev.clientProcessorId = "00AA11BB22CC33DD";
        return dev;
    }
    // Makes `dev` the current device and logs in to it.
    static int connectTo(const ZelDevice& dev)
    {
        zel_setCurrentDevice(dev);
        zel_setCurrentUserName("admin");
        return zel_ConnectDevice(dev, "admin");
    }

    void TearDown() override
    {
        m_upload.shutdown();
        m_download.shutdown();
        TransferDb::Current().close();
        if (m_serviceStarted)
            tqStopServiceThreads();
        m_box.stop();
        freeDoneRecords();
        unsetenv("OMBRIX_BOX_PORT");
    }

    // The done messages own a record each; the test plays the receiver.
    void freeDoneRecords()
    {
        for (auto& m : platform::RecordedMessages())
            if (m.msg == UM_DOWNLOAD_DONE || m.msg == UM_UPLOAD_DONE)
                delete reinterpret_cast<UPLOAD_TASK*>(m.wParam);
        platform::ClearRecordedMessages();
    }

    int posted(uint32_t msg) const
    {
        int n = 0;
        for (auto& m : platform::RecordedMessages())
            n += (m.msg == msg && m.hwnd == kMainWindow) ? 1 : 0;
        return n;
    }

    size_t countLog(const std::string& text) const
    {
        std::string out = m_box.output();
        size_t n = 0;
        for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
            ++n;
        return n;
    }

    // Status of every task of a manager, active and finished, by src.
    static std::vector<int> statuses(transfers::TransferManager& m)
    {
        std::vector<int> out;
        for (bool finished : {false, true})
            for (auto& t : m.snapshot(finished))
                out.push_back(t->status);
        return out;
    }

    // The rows of a table: task_seq -> status.
    static std::map<int32_t, int32_t> rowStatuses(TaskTable table)
    {
        TaskList rows;
        TransferDb::Current().readAllTasks(table, rows);
        std::map<int32_t, int32_t> out;
        for (auto& r : rows)
            out[r->task_seq] = r->status;
        return out;
    }

    std::string real(const std::string& boxPath) const { return m_root.path() + boxPath; }

    NoSleepInhibitor m_noInhibitor;
    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_root;
    testsupport::TempDir m_config;
    testsupport::TempDir m_logs;
    testsupport::TempDir m_dbDir;
    testsupport::TempDir m_local;
    testsupport::ChildProcess m_box;
    router_task m_task;
    bool m_serviceStarted = false;
    int m_port = 0;
    transfers::UpDownManager m_download;
    transfers::UploadManager m_upload;
};

// A task that failed on the first run: the link dropped, or the box
// answered with its own error; started again by a reconnect or a new login.
struct LostCase {
    const char* name;
    const char* address;
    bool boxRefuses;  // the box answers with its own error instead of losing the link
    bool byLogin;     // started again by a new login (the restore) instead of a reconnect
};
inline void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

// The four cases on two boxes: one for reconnects, one for logins.
inline std::vector<LostCase> LostCases(const char* reconnectAddress, const char* loginAddress)
{
    return {{"LinkLostThenReconnect", reconnectAddress, false, false},
            {"LinkLostThenLogin", loginAddress, false, true},
            {"BoxRefusedThenReconnect", reconnectAddress, true, false},
            {"BoxRefusedThenLogin", loginAddress, true, true}};
}

}  // namespace managertest
