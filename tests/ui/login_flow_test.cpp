// The login window end to end against zelvik-cloudsim and zelvik-boxsim on
// loopback: a bind code typed in, the box found by discovery on loopback,
// the password box (a wrong password comes back with its text), the login
// finished with the box's name; and a cancel that goes back to the start.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "facade/tunnel/tunnel.h"
#include "facade/zel_session.h"
#include "login/bind_view.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"
#include "transfers/db/db_manager.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAddress = "127.0.0.231";
constexpr const char* kCode = "UIFLOW0000000231";
constexpr const char* kBoxPassword = "ui-Pass-231";
constexpr const char* kMac = "02:00:5e:23:10:01";
constexpr const char* kUid = "ZELVIK-UI-0231";
constexpr const char* kTunnelUser = "ui-tunnel";

class LoginFlow : public ::testing::Test {
protected:
    // A box that answers no discovery is reached through the tunnel.
    virtual bool silent() const { return false; }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
        CEasyLog::Init(m_dir.file("lib_log.txt"), m_dir.file("app_log.txt"));
        ASSERT_TRUE(m_pki.ok());
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("boxes.json"),
                                           std::string(R"([{"bc": ")") + kCode +
                                               R"(", "dev_id": "ZELVIK-UI-0231", "deviceId": "dev-231", "deviceName": "Hall box",
                   "deviceType": "V7", "mac": ")" + kMac + R"(", "online": "true"}])"));
        m_cloud = std::make_unique<testsupport::CloudSim>(
            m_pki, std::vector<std::string>{"--devices", m_dir.file("boxes.json")});
        ASSERT_TRUE(m_cloud->ok()) << m_cloud->output();
        std::filesystem::create_directories(m_dir.path() + "/root/disk1");
        const int discovery = testsupport::freeUdpPort("127.0.0.1");
        // The box picks its command and tunnel ports: two ports probed here
        // could be the same one, or go to another socket meanwhile.
        std::vector<std::string> args = {"--address", kAddress, "--port", "0", "--root",
                                         m_dir.path() + "/root", "--username", kCode, "--password", kBoxPassword,
                                         "--discovery-port", std::to_string(discovery), "--mac", kMac,
                                         "--fw-version", "V7.3.1-ui", "--admin-password-status", "1"};
        if (silent()) {
            for (const std::string& a : {std::string("--silent"), std::string("--tunnel-uid"), std::string(kUid),
                                         std::string("--tunnel-user"), std::string(kTunnelUser),
                                         std::string("--tunnel-password"), m_tunnelSecret}) {
                args.push_back(a);
            }
            args.push_back("--tunnel-port");
            args.push_back("0");
        }
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"), args, m_dir.file("box.log")));
        const int port = m_box.waitForPort(std::string("zelvik-boxsim listening on ") + kAddress + ":", 10s);
        ASSERT_NE(port, 0) << m_box.output();
        if (silent()) {
            const int tunnelPort = m_box.waitForPort(std::string("tunnel: listening on ") + kAddress + ":", 10s);
            ASSERT_NE(tunnelPort, 0) << m_box.output();
            ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"), std::string(kUid) + " " + kAddress + ":" +
                                                                                 std::to_string(tunnelPort) + "\n"));
            setenv("OMBRIX_TUNNEL_RENDEZVOUS", m_dir.file("rendezvous.txt").c_str(), 1);
            setenv("OMBRIX_TUNNEL_USER", kTunnelUser, 1);
            setenv("OMBRIX_TUNNEL_PASSWORD", m_tunnelSecret.c_str(), 1);
            setenv("OMBRIX_TUNNEL_WEB_PORT", std::to_string(testsupport::freeTcpPort()).c_str(), 1);
            // The session keeps its port plan for the process: this box's.
            TunnelPortPlan plan;
            plan.serviceLocal = testsupport::freeTcpPort();
            plan.serviceRemote = port;
            plan.btLocal = testsupport::freeTcpPort();
            plan.syncLocal = testsupport::freeTcpPort();
            plan.attempts = 1;
            zel_setTunnelPlan(plan);
        }
        setenv("OMBRIX_HTTP_CA_FILE", m_pki.caCert().c_str(), 1);
        setenv("OMBRIX_WEB_SERVICE_URL", m_cloud->baseUrl().c_str(), 1);
        setenv("OMBRIX_DISCOVERY_PORT", std::to_string(discovery).c_str(), 1);
        setenv("OMBRIX_BOX_PORT", std::to_string(port).c_str(), 1);
        setenv("OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort("127.0.0.1")).c_str(), 1);
    }
    void TearDown() override
    {
        zel_shutdownTQService();
        zel_closeTunnel();
        unsetenv("OMBRIX_DISCOVERY_PORT");
        unsetenv("OMBRIX_BOX_PORT");
    }

    ombrix_test::LoginEnv m_env;
    testsupport::TestPki m_pki;
    std::string m_tunnelSecret = tunneltest::randomSecret();
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::CloudSim> m_cloud;
    testsupport::ChildProcess m_box;
};

ui::WindowImplBase* openPasswordBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = dynamic_cast<ui::WindowImplBase*>(w);
        if (box && box->isVisible() && box->GetSkinFile() == QStringLiteral("layout/pwd_box.xml")) {
            return box;
        }
    }
    return nullptr;
}

// Types the bind code, answers the password box wrongly then rightly, and
// waits for the login to finish; the device record is left for the caller.
// `start` sets the login going: a typed code and a click, or the phone.
void loginWithPasswordBox(testsupport::ChildProcess& m_box, const std::function<void(CLoginWindowBase&)>& start = {})
{
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();

    std::vector<std::string> errorsShown;
    int asked = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        ui::WindowImplBase* box = openPasswordBox();
        if (!box || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        ++asked;
        auto* err = box->Find<QLabel>("binds_err");
        errorsShown.push_back(box->Find("baind_err_layout")->isVisible() ? err->text().toStdString() : "");
        EXPECT_EQ(box->Find<QLabel>("device_name")->text(), QStringLiteral("Hall box"));
        auto* pwd = box->Find<QLineEdit>("device_pwd");
        QTest::keyClicks(pwd, QString::fromLatin1(asked == 1 ? "wrong-password" : kBoxPassword));
        QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton);
    });
    answer.start(50);
    if (start) {
        start(window);
    } else {
        QTest::mouseClick(window.Find<QPushButton>("bind_loginSwitchBC"), Qt::LeftButton);
        auto* code = window.Find<QLineEdit>("bind_bc");
        code->clear();
        QTest::keyClicks(code, QString::fromLatin1(kCode));
        ASSERT_TRUE(window.Find<QPushButton>("bind_login")->isEnabled());
        QTest::mouseClick(window.Find<QPushButton>("bind_login"), Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.CurrentView(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window.Find("tutk_ok_img")->isVisible() || window.Find("tutk_result")->isVisible(), 120000);
    answer.stop();
    ASSERT_TRUE(window.Find("tutk_ok_img")->isVisible()) << m_box.output();
    EXPECT_NE(window.Find<QLabel>("tutk_msg")->text().indexOf(QStringLiteral("Hall box")), -1);
    EXPECT_NE(window.Find<QLabel>("tutk_devname")->text().indexOf(QStringLiteral("V7.3.1-ui")), -1);
    ASSERT_EQ(asked, 2);
    EXPECT_EQ(errorsShown[0], "");
    EXPECT_FALSE(errorsShown[1].empty());
    // Nobody ticked "Log in automatically": the next start asks again.
    EXPECT_FALSE(settings::MarkerPresent(settings::Marker::Auto));
}

TEST_F(LoginFlow, BindCodeFindsTheBoxOnTheLanAndAsksForItsPasswordAgainAfterAWrongOne)
{
    loginWithPasswordBox(m_box);
    // Routine steps are logged as information, with their texts unchanged.
    const std::string log = testsupport::readFile(m_dir.file("lib_log.txt"));
    for (const char* step : {"CreateThread bindThread0", "bindThread Start0", "getBindDeviceInfoByBC:1",
                             "getAuthUrlRelease Start0", "getAuthUrlRelease End0"}) {
        const size_t at = log.find(std::string("] ") + step + "\n");
        ASSERT_NE(at, std::string::npos) << step;
        const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
        EXPECT_NE(line.find(" INFO  [trivial]"), std::string::npos) << line;
    }
    // Found on the LAN: the box's own address.
    EXPECT_EQ(zel_currentDevice().host, kAddress);
    EXPECT_EQ(zel_currentDevice().connectionMode, kZelModeLan);
}

class TunnelLoginFlow : public LoginFlow {
protected:
    bool silent() const override { return true; }
};

TEST_F(TunnelLoginFlow, BoxOutOfSightIsReachedThroughTheTunnelWithThePasswordBox)
{
    loginWithPasswordBox(m_box);
    EXPECT_EQ(zel_currentDevice().host, "127.0.0.1");
    EXPECT_EQ(zel_currentDevice().connectionMode, kZelModeTunnel);
}

// The QR code shown by the start view is answered by the phone through the
// cloud's broker; the answer names the box by its bind code.
class QrLoginFlow : public LoginFlow {
protected:
    void SetUp() override
    {
        LoginFlow::SetUp();
        ASSERT_TRUE(m_broker.start()) << m_broker.log();
        m_broker.exportClientSettings();
        m_auth = std::make_unique<testsupport::CloudSim>(m_pki, authArgs());
        ASSERT_TRUE(m_auth->ok()) << m_auth->output();
        setenv("OMBRIX_TQSL_BASE_URL", m_auth->baseUrl().c_str(), 1);
    }
    virtual std::vector<std::string> authArgs() const { return {"--auth-id", "uiqr0231"}; }
    testsupport::MosquittoBroker m_broker{m_pki, "devices", "uiPhone231"};
    std::unique_ptr<testsupport::CloudSim> m_auth;
};

TEST_F(QrLoginFlow, PhoneApprovesTheQrCodeAndTheBoxIsLoggedInto)
{
    loginWithPasswordBox(m_box, [this](CLoginWindowBase& window) {
        // The code is on screen once the renew tip is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!window.Find("bind_qrcodeRefreshTip")->isVisible(), 60000);
        const std::string answer = std::string(R"({"data": {"device_info": {"bc": ")") + kCode +
                                   R"(", "name": "Hall box", "model": "V7", "mac": ")" + kMac + R"("}}})";
        testsupport::ChildProcess phone;
        ASSERT_TRUE(phone.start(testsupport::binPath("zelvik-cloudsim"),
                                {"phone", "--broker", m_broker.address(), "--auth-id", "uiqr0231", "--code", answer},
                                m_dir.file("phone.log")));
        QTRY_COMPARE_WITH_TIMEOUT(window.Find<QLineEdit>("bind_bc")->text(), QString::fromLatin1(kCode), 30000);
        phone.stop();
    });
    EXPECT_EQ(zel_currentUserName(), kCode);
}

// The cloud gives each QR code its own id, valid for `expiry` seconds; the
// countdown restarts with each new code.
struct RenewalCase {
    int expiry;
    int countdown;  // what the countdown starts from with each code
};

class QrRenewal : public QrLoginFlow, public ::testing::WithParamInterface<RenewalCase> {
protected:
    std::vector<std::string> authArgs() const override { return {"--expiry", std::to_string(GetParam().expiry)}; }
};

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

QImage shownQr(CLoginWindowBase& window)
{
    const QPixmap picture = window.Find<QLabel>("bind_qrcode")->pixmap();
    return picture.isNull() ? QImage() : picture.toImage();
}

TEST_P(QrRenewal, CountdownEndsAndANewCodeIsShown)
{
    const int countdown = GetParam().countdown;
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    auto* staleTip = window.Find("bind_qrcodeRefreshTip");
    QTRY_VERIFY_WITH_TIMEOUT(!staleTip->isVisible(), 60000);
    const QImage first = shownQr(window);
    ASSERT_FALSE(first.isNull());
    // The code has just started its period.
    EXPECT_GE(CBindView::QrCountdown(), countdown - 8);
    // The timer runs the countdown out, then a new code replaces the first.
    QTRY_VERIFY_WITH_TIMEOUT(!shownQr(window).isNull() && shownQr(window) != first && !staleTip->isVisible(),
                             (countdown + 90) * 1000);
    // The new code gets a full period of its own.
    EXPECT_GE(CBindView::QrCountdown(), countdown - 8);
    EXPECT_GE(occurrences(m_auth->output(), "/sl/getAuthUrl"), 2) << m_auth->output();
}

INSTANTIATE_TEST_SUITE_P(All, QrRenewal,
                         ::testing::Values(RenewalCase{31, 31},
                                           // A short validity keeps the period of 30 seconds.
                                           RenewalCase{10, 30}),
                         [](const ::testing::TestParamInfo<RenewalCase>& info) {
                             return "Validity" + std::to_string(info.param.expiry);
                         });

// Starts the code login and answers every password box with `answer`:
// a password, or nothing for Cancel.
struct PasswordAnswers {
    explicit PasswordAnswers(std::string answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ui::WindowImplBase* box = openPasswordBox();
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            ++asked;
            if (m_answer.empty()) {
                QTest::mouseClick(box->Find<QPushButton>("err_box_cancel"), Qt::LeftButton);
                return;
            }
            QTest::keyClicks(box->Find<QLineEdit>("device_pwd"), QString::fromStdString(m_answer));
            QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton);
        });
        m_timer.start(50);
    }
    int asked = 0;

private:
    std::string m_answer;
    QTimer m_timer;
};

void startCodeLogin(CLoginWindowBase& window)
{
    QTest::mouseClick(window.Find<QPushButton>("bind_loginSwitchBC"), Qt::LeftButton);
    auto* code = window.Find<QLineEdit>("bind_bc");
    code->clear();
    QTest::keyClicks(code, QString::fromLatin1(kCode));
    QTest::mouseClick(window.Find<QPushButton>("bind_login"), Qt::LeftButton);
}

TEST_F(LoginFlow, CancelOnThePasswordBoxGoesBackToTheStartAndStaysThere)
{
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    PasswordAnswers answers("");
    bool failureShown = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { failureShown = failureShown || window.Find("tutk_result")->isVisible(); });
    probe.start(10);
    startCodeLogin(window);
    QTRY_VERIFY_WITH_TIMEOUT(answers.asked == 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(window.CurrentView(), 0, 10000);
    // Straight back: no "could not connect" on the way.
    EXPECT_FALSE(failureShown);
    // Nothing starts the same login again behind the person's back.
    QTest::qWait(2000);
    EXPECT_EQ(window.CurrentView(), 0);
    EXPECT_EQ(answers.asked, 1);
    EXPECT_FALSE(settings::MarkerPresent(settings::Marker::Auto));
}

TEST_F(LoginFlow, ARefusedPasswordIsNamedAsSuchNotAsABoxSwitchedOff)
{
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    PasswordAnswers answers("wrong-password");
    startCodeLogin(window);
    QTRY_VERIFY_WITH_TIMEOUT(window.Find("tutk_result")->isVisible(), 120000);
    EXPECT_EQ(answers.asked, 4);
    EXPECT_EQ(window.Find<QLabel>("tutk_fail_msg")->text(),
              QString::fromStdString(GetLangString("TQ_UI_TUTK_LBL_LOGINFAIL")));
    EXPECT_EQ(window.Find<QLabel>("tutk_fail_hint")->text(),
              QString::fromStdString(GetLangString("TQ_UI_FDITEM_LBL_LOGIN_FAIL")));
}

TEST_F(LoginFlow, CancelGoesBackToTheStartAndDropsAutomaticLogin)
{
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    // A code the cloud does not know: the box is neither in sight nor reachable.
    {
        DBManager db;
        db.addUser("NOSUCHBOX0000000", "", "", "");
    }
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.CurrentView(), 1, 60000);
    QTest::mouseClick(window.Find<QPushButton>("tutk_cancel"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.CurrentView(), 0, 30000);
    EXPECT_FALSE(settings::MarkerPresent(settings::Marker::Auto));
}

}  // namespace
