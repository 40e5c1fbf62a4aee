// The sync tab of the main window against zelvik-boxsim, with the box's
// sync page served by the test on the box's address and port 8886: the
// address the embedded view is given on the LAN and through the tunnel, a
// tab visit that loads only a new address against the refresh button that
// always loads, the service question, and (on a real X screen) the page
// rendered inside the tab.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>

#include "UIView/main_view.h"
#include "facade/zel_session.h"
#include "shell/lang_strings.h"
#include "tests/tq_client/file_box.h"
#include "tests/views/main_box.h"
#include "tests/views/service_shots.h"

using namespace std::chrono_literals;
using viewstest::BoxDriver;
using viewstest::pump;

namespace {

// Before the application exists: the web engine runs as root in CI only
// without its sandbox, and shares the window's GL contexts.
const bool kEngineReady = [] {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

constexpr uint32_t kBitSync = 1u << 26;
const QByteArray kPage =
    "<!DOCTYPE html><html><head><meta charset=utf-8><title>box sync page</title></head>"
    "<body style=\"margin:0;background:#1e8e3e;color:#fff;font:24px sans-serif\"><p style=\"padding:24px\">Box "
    "sync page</p></body></html>";

// The box's sync page: one fixed page for every request, connection closed
// after each answer; `requests` counts those for the page itself.
class SyncPage {
public:
    bool listen(const char* address)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_request += s->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    // The browser asks for its icon too; only the page counts.
                    if (m_request.startsWith("GET / ")) ++requests;
                    m_request.clear();
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                        "Content-Length: " +
                        QByteArray::number(kPage.size()) + "\r\n\r\n" + kPage);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress(QString::fromLatin1(address)), 8886);
    }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_request;
};

class SyncTabBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.186"; }
    std::vector<std::string> boxArgs() override
    {
        std::vector<std::string> args = {"--func-mask", std::to_string(kBitSync), "--sync-state", m_syncState};
        if (!onLan()) args.push_back("--silent");
        return args;
    }
    void fillBox() override
    {
        ASSERT_TRUE(kEngineReady);
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath(viewstest::ShotLanguageFile())));
        filetest::makeDir(real("/disk1"));
        ASSERT_TRUE(m_page.listen(boxAddress()));
    }

    int tab() { return m_main->Find<QStackedWidget>("main_content_tab")->currentIndex(); }

    void click(const char* name)
    {
        auto* b = m_main->Find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Visits the tab by its entry and waits until the visit has ended.
    void visit()
    {
        ASSERT_TRUE(pump([&] { return m_main->Find("left_verysync")->isVisible(); })) << m_box.output();
        click("left_verysync");
        ASSERT_TRUE(pump([&] { return !m_main->SyncView().Busy(); })) << m_box.output();
    }

    bool pageShown()
    {
        QWebEngineView* web = m_main->SyncView().Browser();
        return web && web->page()->title() == QStringLiteral("box sync page");
    }

    std::string m_syncState = "1";
    SyncPage m_page;
};

// On the LAN: the box's address and 8886; the page shows inside the tab.
TEST_F(SyncTabBox, LanVisitShowsTheBoxPageAtPort8886)
{
    BoxDriver driver(ui::IDOK);
    visit();
    EXPECT_EQ(tab(), 6);
    EXPECT_TRUE(driver.boxes.empty());
    const QUrl expected(QStringLiteral("http://127.0.0.186:8886"));
    EXPECT_EQ(m_main->SyncView().Home(), expected);
    QWebEngineView* web = m_main->SyncView().Browser();
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->url().adjusted(QUrl::StripTrailingSlash), expected);
    ASSERT_TRUE(pump([&] { return pageShown(); }, 30s)) << web->page()->title().toStdString();
    EXPECT_GE(m_page.requests, 1);
    EXPECT_TRUE(web->isVisible());

    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    // On a real screen: the page's colour in the middle of the view, as the
    // X server shows it.
    const auto middleIsGreen = [&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor c = screen.pixelColor(web->mapToGlobal(QPoint(web->width() / 2, web->height() / 2)));
        return std::abs(c.red() - 0x1e) < 12 && std::abs(c.green() - 0x8e) < 12 && std::abs(c.blue() - 0x3e) < 12;
    };
    EXPECT_TRUE(pump(middleIsGreen, 20s));
    viewstest::Shot("sync_page");
}

// A tab visit loads only a new address; the refresh button always loads.
TEST_F(SyncTabBox, TabVisitKeepsThePageAndTheButtonLoadsItAgain)
{
    BoxDriver driver(ui::IDOK);
    visit();
    ASSERT_TRUE(pump([&] { return pageShown(); }, 30s));
    EXPECT_EQ(m_main->SyncView().Navigations(), 1);
    const int served = m_page.requests;

    click("up_folder");
    visit();
    viewstest::pumpFor(500ms);
    EXPECT_EQ(m_main->SyncView().Navigations(), 1);
    EXPECT_EQ(m_page.requests, served) << "coming back to the tab keeps the page";
    EXPECT_EQ(tab(), 6);

    click("verysync_tab_refresh");
    ASSERT_TRUE(pump([&] { return m_main->SyncView().Navigations() == 2; }));
    ASSERT_TRUE(pump([&] { return m_page.requests > served; }, 30s));
    ASSERT_TRUE(pump([&] { return !m_main->SyncView().Busy(); }));

    // A tab visit after the button is a tab visit again.
    click("up_folder");
    visit();
    viewstest::pumpFor(500ms);
    EXPECT_EQ(m_main->SyncView().Navigations(), 2);
}

class SyncTabOff : public SyncTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.187"; }
    void SetUp() override
    {
        m_syncState = "0";
        SyncTabBox::SetUp();
    }
};

// Off: declined goes back to the folder tab with nothing loaded; accepted
// switches the service on and then loads the page.
TEST_F(SyncTabOff, QuestionDeclinedThenAccepted)
{
    {
        BoxDriver driver(ui::IDCANCEL);
        visit();
        ASSERT_TRUE(pump([&] { return tab() == 0; }));
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0], GetLangString("TQ_UI_BTDOWN_MSG_ENABLEVERY"));
        EXPECT_EQ(m_main->SyncView().Navigations(), 0);
        EXPECT_EQ(countLog("switch 225"), 0u);
    }
    BoxDriver driver(ui::IDOK);
    visit();
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(countLog("switch 225: status 1"), 1u) << m_box.output();
    EXPECT_EQ(m_main->SyncView().Home(), QUrl(QStringLiteral("http://127.0.0.187:8886")));
    EXPECT_TRUE(pump([&] { return pageShown(); }, 30s));
}

class SyncTabThroughTunnel : public SyncTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.188"; }
    bool onLan() const override { return false; }
};

// Through the tunnel: 127.0.0.1 and the mapped sync port, and the page
// comes through it.
TEST_F(SyncTabThroughTunnel, AddressIsLoopbackAndTheMappedSyncPort)
{
    ASSERT_EQ(zel_currentDevice().host, "127.0.0.1");
    ASSERT_GE(zel_syncPort(), m_plan.syncLocal);
    ASSERT_LT(zel_syncPort(), m_plan.syncLocal + 2);
    BoxDriver driver(ui::IDOK);
    visit();
    EXPECT_EQ(m_main->SyncView().Home(), QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(zel_syncPort())));
    EXPECT_TRUE(pump([&] { return pageShown(); }, 30s)) << m_main->SyncView().Browser()->page()->title().toStdString();
}

}  // namespace
