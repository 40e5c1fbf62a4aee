// The BT download and sync service tabs of the main window on the offscreen
// platform against zelvik-boxsim: the navigation entries by the box's
// function mask, the service question (declined, accepted, switching
// refused), the page prepared once with its config.js on the LAN and
// through the tunnel, the link copied, the page opened once for two quick
// clicks; and config.js read by a real browser with hostile host values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>

#include "UIView/main_view.h"
#include "UIView/service_page.h"
#include "base/settings.h"
#include "facade/zel_session.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/main_box.h"
#include "tests/views/service_shots.h"
#include "tests/views/views_test_support.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;
using viewstest::BoxDriver;
using viewstest::LoginStandIn;
using viewstest::pump;

namespace {

constexpr uint32_t kBitBT = 1u << 23;
constexpr uint32_t kBitSync = 1u << 26;

class ServiceTabsBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.181"; }
    std::vector<std::string> boxArgs() override
    {
        std::vector<std::string> args = {"--func-mask", std::to_string(m_mask), "--bt-state",
                                         m_btState,     "--sync-state",         "1"};
        args.insert(args.end(), m_extra.begin(), m_extra.end());
        return args;
    }

    // The installed page folder.
    virtual std::string pageSource() { return ombrix_test::SourcePath("aria2"); }

    void fillBox() override
    {
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath(viewstest::ShotLanguageFile())));
        filetest::makeDir(real("/disk1"));
        setEnv("OMBRIX_ARIA2_DIR", pageSource());
        setEnv("OMBRIX_OPEN_COMMAND", m_opener);
        ASSERT_TRUE(testsupport::writeFile(m_opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + m_opened + "\"\n"));
        ::chmod(m_opener.c_str(), 0755);
    }

    bool entryShown(const char* name)
    {
        QWidget* w = m_main ? m_main->Find(name) : nullptr;
        return w && !w->isHidden();
    }

    int tab() { return m_main->Find<QStackedWidget>("main_content_tab")->currentIndex(); }

    void click(const char* name)
    {
        auto* b = m_main->Find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Visits the BT tab and waits until the visit has ended.
    void visitBT()
    {
        ASSERT_TRUE(pump([&] { return entryShown("left_bt"); })) << m_box.output();
        click("left_bt");
        ASSERT_TRUE(pump([&] { return !m_main->BTView().Busy(); })) << m_box.output();
    }

    std::string configJs() const { return testsupport::readFile(settings::AppDataFolder() + "/aria2/config.js"); }

    uint32_t m_mask = kBitBT | kBitSync;
    std::string m_btState = "0";
    std::vector<std::string> m_extra;
    testsupport::TempDir m_work;
    std::string m_opener = m_work.file("opener.sh");
    std::string m_opened = m_work.file("opened.txt");
};

// The entries follow bits 23 and 26 of the mask; the others stay hidden.
struct MaskCase {
    uint32_t mask;
    bool bt;
    bool sync;
};

class ServiceEntries : public ServiceTabsBox, public ::testing::WithParamInterface<MaskCase> {
protected:
    const char* boxAddress() override { return "127.0.0.182"; }
    void SetUp() override
    {
        m_mask = GetParam().mask;
        ServiceTabsBox::SetUp();
    }
};

TEST_P(ServiceEntries, ShownByTheirBits)
{
    // The mask's answer arrives after the window shows.
    ASSERT_TRUE(pump([&] { return RunningWindowJobs() == 0; }));
    viewstest::pumpFor(300ms);
    EXPECT_EQ(entryShown("left_bt"), GetParam().bt);
    EXPECT_EQ(entryShown("left_verysync"), GetParam().sync);
}

INSTANTIATE_TEST_SUITE_P(Mask, ServiceEntries,
                         ::testing::Values(MaskCase{0, false, false}, MaskCase{kBitBT, true, false},
                                           MaskCase{kBitSync | (1u << 18) | 0x40, false, true},
                                           MaskCase{kBitBT | kBitSync, true, true}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                             return std::string(info.param.bt ? "BT" : "NoBT") + (info.param.sync ? "Sync" : "NoSync");
                         });

using BTTab = ServiceTabsBox;

// Declined: back to the folder tab, nothing switched, nothing prepared; the
// next visit asks again.
TEST_F(BTTab, DeclinedQuestionReturnsToTheFolderTabAndAsksAgainNextTime)
{
    // The question runs its own loop: a timer looks at it, takes its
    // picture and declines.
    std::string asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<ErrBoxView*>(w);
            if (!box || !box->isVisible() || !box->IsModalRunning()) continue;
            answer.stop();
            asked = box->Find<QLabel>("err_box_msg1")->text().toStdString();
            viewstest::Shot("bt_question");
            box->Close(ui::IDCANCEL);
        }
    });
    answer.start(300);
    visitBT();
    EXPECT_EQ(asked, GetLangString("TQ_UI_BTDOWN_MSG_ENABLEBT"));
    ASSERT_TRUE(pump([&] { return tab() == 0; }));
    EXPECT_EQ(countLog("switch 221"), 0u);
    EXPECT_TRUE(m_main->BTView().PagePath().empty());
    EXPECT_TRUE(m_main->Find<QPushButton>("up_folder")->isChecked());

    BoxDriver driver(ui::IDCANCEL);
    visitBT();
    ASSERT_TRUE(pump([&] { return tab() == 0 && driver.boxes.size() == 1; }));
    EXPECT_EQ(countLog("switch 221"), 0u);
}

// Accepted: switched on ("status" 1), the page prepared with the box's
// address and port 16800, its link shown; the next visit asks nothing and
// prepares nothing again.
TEST_F(BTTab, AcceptedQuestionSwitchesTheServiceOnAndPreparesThePageOnce)
{
    BoxDriver driver(ui::IDOK);
    visitBT();
    EXPECT_EQ(tab(), 5);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(countLog("switch 221: status 1"), 1u) << m_box.output();
    const std::string page = settings::AppDataFolder() + "/aria2/index.html";
    EXPECT_EQ(m_main->BTView().PagePath(), page);
    EXPECT_EQ(configJs(), "var tq_aria_ip = \"127.0.0.181\";\nvar tq_aria_port =  16800;");
    EXPECT_EQ(testsupport::readFile(page), testsupport::readFile(ombrix_test::SourcePath("aria2/index.html")));
    EXPECT_FALSE(testsupport::readFile(settings::AppDataFolder() + "/aria2/aria2.js").empty());
    auto* link = m_main->Find<QLineEdit>("bt_textlink");
    EXPECT_EQ(link->text(), QUrl::fromLocalFile(QString::fromStdString(page)).toString());
    EXPECT_TRUE(link->text().startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(m_main->Find("bt_veclayout")->isHidden()) << "the busy note ends with the visit";
    viewstest::pumpFor(200ms);
    viewstest::Shot("bt_tab");

    // A changed file shows that a later visit does not write it again.
    ASSERT_TRUE(testsupport::writeFile(settings::AppDataFolder() + "/aria2/config.js", "kept"));
    click("up_folder");
    visitBT();
    EXPECT_EQ(driver.boxes.size(), 1u) << "the service is on now";
    EXPECT_EQ(configJs(), "kept");
    EXPECT_EQ(tab(), 5);
}

class BTSwitchRefused : public ServiceTabsBox {
protected:
    const char* boxAddress() override { return "127.0.0.183"; }
    void SetUp() override
    {
        m_extra = {"--error-code", "10001", "--error-cmd", "221"};
        ServiceTabsBox::SetUp();
    }
};

// The box refuses to switch: the failure box, then the page as if on.
TEST_F(BTSwitchRefused, ShowsTheFailureAndStillPreparesThePage)
{
    BoxDriver driver(ui::IDOK);
    visitBT();
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[0], GetLangString("TQ_UI_BTDOWN_MSG_ENABLEBT"));
    EXPECT_EQ(driver.boxes[1], GetLangString("TQ_UI_BTDOWN_MSG_ENABLEBTFAIL"));
    EXPECT_EQ(tab(), 5);
    EXPECT_FALSE(m_main->BTView().PagePath().empty());
    EXPECT_NE(configJs().find("16800"), std::string::npos);
}

class BTServiceOn : public ServiceTabsBox {
protected:
    const char* boxAddress() override { return "127.0.0.184"; }
    void SetUp() override
    {
        m_btState = "1";
        ServiceTabsBox::SetUp();
    }
};

// Copy puts the shown link on the clipboard and says so.
TEST_F(BTServiceOn, CopyPutsTheLinkOnTheClipboard)
{
    BoxDriver driver(ui::IDOK);
    visitBT();
    EXPECT_TRUE(driver.boxes.empty()) << "no question for a service that is on";
    QGuiApplication::clipboard()->clear();
    click("bt_btncopy");
    ASSERT_TRUE(pump([&] { return !driver.boxes.empty(); }));
    EXPECT_EQ(driver.boxes[0], GetLangString("TQ_UI_BTNDOWN_MSG_CSUCCESS"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), m_main->Find<QLineEdit>("bt_textlink")->text());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/aria2/index.html")));
}

// Two quick clicks open the page once: the second comes while the first
// routine still holds the view busy.
TEST_F(BTServiceOn, TwoQuickOpenClicksOpenThePageOnce)
{
    BoxDriver driver(ui::IDOK);
    visitBT();
    click("bt_btnopen");
    click("bt_btnopen");
    ASSERT_TRUE(pump([&] { return m_main->BTView().Opens() == 1; }));
    ASSERT_TRUE(pump([&] { return !m_main->BTView().Busy(); }));
    ASSERT_TRUE(pump([&] { return !testsupport::readFile(m_opened).empty(); }));
    viewstest::pumpFor(300ms);
    EXPECT_EQ(testsupport::readFile(m_opened), m_main->BTView().PagePath() + "\n");
    EXPECT_EQ(m_main->BTView().Opens(), 1);

    // Once the routine ended, the button opens it again.
    click("bt_btnopen");
    ASSERT_TRUE(pump([&] { return testsupport::countOf(testsupport::readFile(m_opened), "\n") == 2; }));
}

class BTPageMissing : public BTServiceOn {
protected:
    const char* boxAddress() override { return "127.0.0.189"; }
    std::string pageSource() override { return m_work.path(); }
};

// An installation without the page: the tab says so where the link would
// be, and neither copy nor open pretends to work.
TEST_F(BTPageMissing, TheTabSaysSoAndNothingIsCopiedOrOpened)
{
    BoxDriver driver(ui::IDOK);
    visitBT();
    EXPECT_TRUE(m_main->BTView().PagePath().empty());
    EXPECT_EQ(m_main->Find<QLineEdit>("bt_textlink")->text().toStdString(), GetLangString("TQ_UI_BTDOWN_MSG_NOPAGE"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click("bt_btncopy");
    ASSERT_TRUE(pump([&] { return driver.boxes.size() == 1; }));
    EXPECT_EQ(driver.boxes[0], GetLangString("TQ_UI_BTDOWN_MSG_NOPAGE"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    click("bt_btnopen");
    ASSERT_TRUE(pump([&] { return driver.boxes.size() == 2; }));
    EXPECT_EQ(driver.boxes[1], GetLangString("TQ_UI_BTDOWN_MSG_NOPAGE"));
    ASSERT_TRUE(pump([&] { return !m_main->BTView().Busy(); }));
    EXPECT_EQ(m_main->BTView().Opens(), 0);
    EXPECT_TRUE(testsupport::readFile(m_opened).empty());
    EXPECT_TRUE(testsupport::readFile(settings::AppDataFolder() + "/aria2/opener.sh").empty())
        << "nothing is copied from a folder without the page";
}

class BTThroughTunnel : public BTServiceOn {
protected:
    const char* boxAddress() override { return "127.0.0.185"; }
    bool onLan() const override { return false; }
    std::vector<std::string> boxArgs() override
    {
        std::vector<std::string> args = BTServiceOn::boxArgs();
        args.push_back("--silent");
        return args;
    }
};

// Through the tunnel the page names 127.0.0.1 and the mapped local port.
TEST_F(BTThroughTunnel, ConfigNamesLoopbackAndTheMappedPort)
{
    ASSERT_EQ(zel_currentDevice().host, "127.0.0.1");
    ASSERT_GE(zel_offlinePort(), m_plan.btLocal);
    ASSERT_LT(zel_offlinePort(), m_plan.btLocal + 2);
    BoxDriver driver(ui::IDOK);
    visitBT();
    EXPECT_EQ(configJs(),
              "var tq_aria_ip = \"127.0.0.1\";\nvar tq_aria_port =  " + std::to_string(zel_offlinePort()) + ";");
}

// config.js as the browser reads it: every host value stays one string,
// inline in a script element too, so no host can add code or end the
// element.
TEST(AriaConfigScript, HostileHostsStayOneStringInARealBrowser)
{
    const std::vector<std::string> hosts = {
        "192.168.1.20",
        "fe80::1%eth0",
        "a\"; alert(1); var b=\"",
        "back\\slash\\",
        "</script><script>document.title='owned'</script>",
        "line\nbreak\r\x01",
        "sep\xE2\x80\xA8par\xE2\x80\xA9"
        "end",
        "\xE7\x9B\x92\xE5\xAD\x90 \xF0\x9F\x93\xA6",
        "broken \xC3 utf8 \xFF",
        "'single' `tick` ${x}",
    };
    // Each value's expected reading: broken bytes read as U+FFFD.
    const std::vector<std::string> expect = {hosts[0], hosts[1], hosts[2],
                                             hosts[3], hosts[4], hosts[5],
                                             hosts[6], hosts[7], "broken \xEF\xBF\xBD utf8 \xEF\xBF\xBD",
                                             hosts[9]};
    for (const std::string& h : hosts) {
        const std::string js = views::AriaConfigScript(h, 16800);
        EXPECT_EQ(js.find("</"), std::string::npos) << js;
        EXPECT_EQ(js.find('\n'), js.find(";\n") + 1) << "one line break, the one between the two lines: " << js;
        for (unsigned char c : js) EXPECT_LT(c, 0x80) << "pure ASCII: " << js;
    }
    const std::string chromium = "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no chromium";
    testsupport::TempDir dir;
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title></head><body><script>var "
        "seen=[];</script>\n";
    for (const std::string& h : hosts) {
        html += "<script>" + views::AriaConfigScript(h, 16800) + "\nseen.push([tq_aria_ip, tq_aria_port]);</script>\n";
    }
    html +=
        "<script>var p=document.createElement('pre');p.id='out';p.textContent=JSON.stringify(seen);"
        "document.body.appendChild(p);</script></body></html>";
    ASSERT_TRUE(testsupport::writeFile(dir.file("page.html"), html));
    std::string dom;
    const int rc = testsupport::runCommand("timeout 30 " + chromium +
                                               " --headless --no-sandbox --disable-gpu --disable-background-networking "
                                               "--disable-component-update --no-pings --user-data-dir=" +
                                               dir.file("profile") + " --dump-dom file://" + dir.file("page.html") +
                                               " 2>/dev/null",
                                           &dom);
    ASSERT_EQ(rc, 0) << dom;
    EXPECT_NE(dom.find("<title>t</title>"), std::string::npos) << "no host ran code: " << dom;
    const size_t at = dom.find("<pre id=\"out\">");
    ASSERT_NE(at, std::string::npos) << dom;
    const size_t end = dom.find("</pre>", at);
    QString json = QString::fromStdString(dom.substr(at + 14, end - at - 14));
    json.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    std::string expected = "[";
    for (size_t i = 0; i < expect.size(); ++i) {
        QJsonArray pair{QString::fromStdString(expect[i]), 16800};
        expected += (i ? "," : "") + QJsonDocument(pair).toJson(QJsonDocument::Compact).toStdString();
    }
    expected += "]";
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()), QJsonDocument::fromJson(QByteArray::fromStdString(expected)))
        << json.toStdString();
}

}  // namespace
