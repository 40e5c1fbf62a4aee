// The vault login box's input rules, the vault path it returns, and the
// unlock against zelvik-boxsim on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "facade/zel_session.h"
#include "login/encrypt_login_view.h"
#include "shell/lang_strings.h"
#include "tests/support/test_support.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"

namespace {

TEST(VaultLogin, SevenCharactersKeepOkDisabledEightEnableIt)
{
    ombrix_test::EnsureApp();
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    // The box has no parent and is ended by Close at the end rather than deleted here.
    auto* box = new CEncryptLoginView(nullptr);
    ASSERT_TRUE(box->Create());
    box->show();
    auto* pwd = box->Find<QLineEdit>("device_pwd");
    auto* ok = box->Find<QPushButton>("err_box_ok");
    ASSERT_TRUE(pwd && ok);
    EXPECT_EQ(pwd->maxLength(), 32);
    // keyClicks types key by key, so OK is checked after the seventh character and again after the
    // eighth.
    QTest::keyClicks(pwd, QStringLiteral("1234567"));
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(pwd, QStringLiteral("8"));
    EXPECT_TRUE(ok->isEnabled());
    box->Close(ui::IDCANCEL);
}

// box is the folder path as the box gives it, and expected is the path VaultPathOf must return.
struct PathCase {
    const char* box;
    const char* expected;
};

class VaultPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(VaultPath, LeadingMountFolderIsDropped)
{
    EXPECT_EQ(CEncryptLoginView::VaultPathOf(GetParam().box), GetParam().expected);
}

// The leading /tmp/mnt is dropped together with the slash after it, a path without that prefix is
// kept as given, and empty stays empty.
INSTANTIATE_TEST_SUITE_P(All, VaultPath,
                         ::testing::Values(PathCase{"/tmp/mnt/disk1/.vault", "disk1/.vault"},
                                           PathCase{"/disk1/.vault", "/disk1/.vault"},
                                           PathCase{"", ""}));

using namespace std::chrono_literals;

// The box's address, login code, box password, vault password and MAC, shared by the simulator's
// arguments and the device the session connects to.
constexpr const char* kVaultBox = "127.0.0.232";
constexpr const char* kVaultCode = "UIVAULT000000232";
constexpr const char* kVaultBoxPassword = "ui-Box-232";
constexpr const char* kVaultPassword = "v4ult-Pw-232";
constexpr const char* kVaultMac = "02:00:5e:23:20:01";

// A box on the LAN with a vault, connected the way the login leaves it.
class VaultUnlock : public ::testing::Test {
protected:
    // The simulator gets the vault password and the tip "green door" that the hint test expects.
    // The service is then pointed at its ports and given the same device and user, waits up to 20
    // s for the MAC to be discovered, and connects.
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        std::filesystem::create_directories(m_dir.path() + "/root/disk1");
        const int discovery = testsupport::freeUdpPort("127.0.0.1");
        const int port = testsupport::freeTcpPort(kVaultBox);
        ASSERT_TRUE(m_box.start(testsupport::binPath("zelvik-boxsim"),
                                {"--address", kVaultBox, "--port", std::to_string(port), "--root",
                                 m_dir.path() + "/root", "--username", kVaultCode, "--password", kVaultBoxPassword,
                                 "--discovery-port", std::to_string(discovery), "--mac", kVaultMac, "--device-name",
                                 "Vault box", "--vault-password", kVaultPassword, "--vault-tips", "green door",
                                 "--admin-password-status", "1"},
                                m_dir.file("box.log")));
        // The listening line is awaited so the service never looks for a simulator that is not up
        // yet.
        ASSERT_TRUE(m_box.waitForOutput("zelvik-boxsim listening", 10s)) << m_box.output();
        // The ports are exported before zel_startTQService, so the service started below uses the
        // simulator's discovery and box ports.
        setenv("OMBRIX_DISCOVERY_PORT", std::to_string(discovery).c_str(), 1);
        setenv("OMBRIX_BOX_PORT", std::to_string(port).c_str(), 1);
        setenv("OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort("127.0.0.1")).c_str(), 1);
        ASSERT_TRUE(zel_startTQService(""));
        ZelDevice device;
        device.mac = kVaultMac;
        device.name = "Vault box";
        device.password = kVaultBoxPassword;
        zel_setCurrentDevice(device);
        zel_setCurrentUserName(kVaultCode);
        ASSERT_TRUE(testsupport::waitUntil(
            [] {
                for (const auto& d : zel_lanDevices()) {
                    if (d->mac == kVaultMac) return true;
                }
                return false;
            },
            20s))
            << m_box.output();
        ASSERT_TRUE(zel_connectStrategy()) << m_box.output();
    }
    void TearDown() override
    {
        zel_shutdownTQService();
        m_box.stop();
        unsetenv("OMBRIX_DISCOVERY_PORT");
        unsetenv("OMBRIX_BOX_PORT");
    }

    ombrix_test::LoginEnv m_env;
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_box;
};

// Returns the first visible vault login box among the top-level widgets, or null while none is
// open.
CEncryptLoginView* openVaultBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = dynamic_cast<CEncryptLoginView*>(w);
        if (box && box->isVisible()) return box;
    }
    return nullptr;
}

// The field is cleared so a second call replaces the first password. Both passwords used here have
// at least eight characters, so OK must be enabled before the click.
void typeAndConfirm(CEncryptLoginView* box, const char* password)
{
    auto* pwd = box->Find<QLineEdit>("device_pwd");
    pwd->clear();
    QTest::keyClicks(pwd, QString::fromLatin1(password));
    auto* ok = box->Find<QPushButton>("err_box_ok");
    ASSERT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
}

// A wrong password leaves the box open with its error text and OK usable
// again; the right one closes it with the vault's path and the answer.
TEST_F(VaultUnlock, WrongPasswordIsToldAndTheRightOneOpensTheVault)
{
    bool wrongTold = false;
    QString shownError;
    // OpenVaultLogin blocks in the box's loop, so this script is queued to run from inside it; the
    // QPointer shows whether the box survived the wrong password.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(openVaultBox() != nullptr, 10000);
        QPointer<CEncryptLoginView> box = openVaultBox();
        auto* error = box->Find<QLabel>("err_pwdvalue");
        auto* ok = box->Find<QPushButton>("err_box_ok");
        typeAndConfirm(box, "wrong-vault-pw");
        // OK stays disabled while the box checks the password, and comes back with the error line
        // filled in.
        EXPECT_FALSE(ok->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled() && !error->text().isEmpty(), 30000);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        shownError = error->text();
        wrongTold = true;
        typeAndConfirm(box, kVaultPassword);
    });
    std::string path;
    std::string answer;
    const int result = OpenVaultLogin(nullptr, path, answer);
    // wrongTold stays false when the script gave up early, for example when the box never
    // appeared.
    ASSERT_TRUE(wrongTold) << m_box.output();
    // The box turns a wrong vault password into a refusal of its own, which
    // the program reports as a failed login.
    const QStringList expected = {QString::fromStdString(GetLangString("TQ_UI_MSG_ERR_BINDPWD")),
                                  QString::fromStdString(GetLangString("TQ_Operate_Options_Login_Fail"))};
    EXPECT_TRUE(expected.contains(shownError)) << shownError.toStdString();
    EXPECT_TRUE(m_box.waitForOutput("vault: wrong password", 5s)) << m_box.output();
    ASSERT_EQ(result, ui::IDOK) << m_box.output();
    EXPECT_TRUE(m_box.waitForOutput("vault: opened", 5s)) << m_box.output();
    // The path and the answer are filled in only on success, and the box itself is gone by then.
    EXPECT_EQ(path, "/.vault");
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(openVaultBox(), nullptr);
}

// The hint link asks the box and shows its answer in the error line.
TEST_F(VaultUnlock, HintLinkShowsTheBoxesHint)
{
    // Clicking the hint link fills the error line with the tip the simulator was started with;
    // cancelling then returns IDCANCEL and leaves path as it was.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(openVaultBox() != nullptr, 10000);
        CEncryptLoginView* box = openVaultBox();
        QTest::mouseClick(box->Find<QPushButton>("err_msgpwd"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(box->Find<QLabel>("err_pwdvalue")->text(), QStringLiteral("green door"), 30000);
        QTest::mouseClick(box->Find<QPushButton>("err_box_cancel"), Qt::LeftButton);
    });
    std::string path = "unchanged";
    std::string answer;
    EXPECT_EQ(OpenVaultLogin(nullptr, path, answer), ui::IDCANCEL);
    EXPECT_EQ(path, "unchanged");
}

}  // namespace
