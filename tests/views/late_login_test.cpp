// The login window while the box is out of reach through a tunnel that never
// finishes its handshake and every box answer is 8 s late: cancelling and
// starting the login again, then quitting during the tunnel connect, never
// hold the window's thread, and the window closes at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <vector>

#include "facade/tunnel/tunnel.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tests/facade/facade_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/ui_block_probe.h"
#include "tests/views/views_test_support.h"

using namespace std::chrono_literals;
using viewstest::pump;
using viewstest::pumpFor;

namespace {

// A listener whose backlog takes the connection and which never answers:
// the tunnel's handshake waits for its whole bound.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        for (int fd : m_taken) ::close(fd);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // Connections that arrived so far; each is kept open and never answered.
    int connections()
    {
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        for (int fd; (fd = ::accept(m_fd, nullptr, nullptr)) >= 0;) m_taken.push_back(fd);
        return int(m_taken.size());
    }

private:
    int m_fd = -1;
    std::vector<int> m_taken;
    int m_port = 0;
};

class LateLogin : public facadetest::FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.160"; }
    // Off the LAN, so the login goes through the tunnel.
    std::vector<std::string> boxArgs() override { return {"--silent", "--delay-file", m_delayFile}; }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
        m_delayFile = m_local.file("delay.txt");
        ASSERT_TRUE(testsupport::writeFile(m_delayFile, "8000"));
        setEnv("OMBRIX_TUNNEL_USER", "fa-user");
        setEnv("OMBRIX_TUNNEL_PASSWORD", m_tunnelSecret);
        FacadeBox::SetUp();
        ASSERT_GT(m_silent.port(), 0);
        ASSERT_TRUE(testsupport::writeFile(
            m_logs.file("rendezvous.txt"),
            std::string(facadetest::kUid) + " 127.0.0.1:" + std::to_string(m_silent.port()) + "\n"));
    }

    void TearDown() override
    {
        delete m_login.data();
        viewstest::closeWindows(nullptr, nullptr);
        EXPECT_TRUE(WaitForWindowJobs(60s));
        FacadeBox::TearDown();
    }

    testsupport::TempDir m_local;
    std::string m_delayFile;
    SilentListener m_silent;
    QPointer<CLoginWindowBase> m_login;
};

TEST_F(LateLogin, CancelThenLoginAgainThenQuitDuringTheTunnelConnectNeverHoldTheWindow)
{
    m_login = new CLoginWindowBase();
    ASSERT_TRUE(m_login->Create());
    m_login->show();
    viewstest::BlockProbe probe;
    probe.start();

    platform::PostMessage(m_login->Handle(), UM_SHOW_TUTK, 0, 0);
    ASSERT_TRUE(pump([&] { return m_login->CurrentView() == 1; }));
    // The box is looked for on the LAN, then the tunnel connects and waits.
    ASSERT_TRUE(pump([&] { return m_silent.connections() >= 1; }, 30s));
    auto* cancel = m_login->Find<QPushButton>("tutk_cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(pump([&] { return m_login->CurrentView() == 0; }, 10s));

    // Again at once: the cancelled login still waits on the tunnel.
    platform::PostMessage(m_login->Handle(), UM_SHOW_TUTK, 0, 0);
    ASSERT_TRUE(pump([&] { return m_login->CurrentView() == 1; }));
    const int before = m_silent.connections();
    ASSERT_TRUE(pump([&] { return m_silent.connections() > before; }, 40s));

    platform::PostMessage(m_login->Handle(), UM_APP_EXIT, 0, 0);
    ASSERT_TRUE(pump([&] { return !m_login->isVisible(); }, 10s));
    probe.stop();
    EXPECT_LT(probe.worstWaitMs(), 100) << "the window's thread waited on the box or the tunnel";
}

}  // namespace
