// The device views of the login window against two zelvik-boxsim instances
// answering discovery on loopback (127.255.255.255): the scan lists both,
// the password box asks for the chosen box's password (a wrong one shows
// the box's error and stays on the list), a login remembers the box as
// bound, a box whose disk is not set up goes to the disk views, a scan
// without boxes shows the no-device panel, a login without a choice starts
// nothing, and a bound box out of sight is refused by the local login.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "facade/zel_session.h"
#include "login/device_scan_view.h"
#include "login/device_view.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/support/test_support.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"
#include "transfers/db/db_manager.h"

namespace {

using namespace std::chrono_literals;

// Waits with the event loop running; a failure of the test when `cond`
// never holds (Qt's own wait macros do not report to GoogleTest).
#define WAIT_TRUE(cond, ms) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, ms)) << #cond

// One simulated box: its loopback address, announced name, device id, MAC and password. All of
// them go to zelvik-boxsim on its command line.
struct LanBox {
    const char* address;
    const char* name;
    const char* deviceId;
    const char* mac;
    const char* password;
};

// The two boxes use different addresses in 127/8 but the same TCP port, so the app tells them
// apart by address.
constexpr LanBox kHall{"127.0.0.131", "Hall box", "DEV-HALL-131", "02:00:5e:13:10:01", "hall-Pass-131"};
constexpr LanBox kAttic{"127.0.0.132", "Attic box", "DEV-ATTIC-132", "02:00:5e:13:10:02", "attic-Pass-132"};

// Answers the password box with the next of `answers` ("" cancels) and
// closes every error box, noting their texts.
class Answerer {
public:
    // A 30 ms timer polls the top-level windows. The timer is a member, so it stops when the
    // Answerer goes out of scope at the end of the test.
    explicit Answerer(std::vector<std::string> answers = {}) : m_answers(std::move(answers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(30);
    }
    // One entry per error box: the texts of its visible, non-empty labels, each followed by "|".
    std::vector<std::string> errors;
    // Counts the password boxes handled, cancelled ones included.
    int asked = 0;

private:
    void tick()
    {
        // The "seen" property marks an error box so that later ticks, which may fire before it
        // closes, do not record it twice. After handling one error box the tick returns, and
        // password boxes wait for the next tick.
        if (ErrBoxView* box = ErrBoxView::Current(); box && box->isVisible() && !box->property("seen").toBool()) {
            box->setProperty("seen", true);
            std::string text;
            for (const char* name : {"err_box_msg", "err_box_msg1", "err_box_msg2"}) {
                auto* label = box->Find<QLabel>(name);
                if (label && label->isVisible() && !label->text().isEmpty()) text += label->text().toStdString() + "|";
            }
            errors.push_back(text);
            QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton);
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<ui::WindowImplBase*>(w);
            // Password boxes are recognised by their skin file. The "answered" property makes each
            // box use up exactly one answer.
            if (!box || !box->isVisible() || box->GetSkinFile() != QStringLiteral("layout/pwd_box.xml") ||
                box->property("answered").toBool()) {
                continue;
            }
            box->setProperty("answered", true);
            // Past the end of the list the answer is empty, which cancels. With {"wrong-password",
            // pw}, the first box gets the wrong password, the second the right one, and any third
            // box is cancelled.
            const std::string answer = asked < int(m_answers.size()) ? m_answers[size_t(asked)] : "";
            ++asked;
            if (answer.empty()) {
                QTest::mouseClick(box->Find<QPushButton>("err_box_cancel"), Qt::LeftButton);
            } else {
                QTest::keyClicks(box->Find<QLineEdit>("device_pwd"), QString::fromStdString(answer));
                QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton);
            }
        }
    }
    std::vector<std::string> m_answers;
    QTimer m_timer;
};

// The login window, noting the disk views being asked for.
class Window : public CLoginWindowBase {
public:
    // Records the host of the device passed in wParam for UM_SHOW_DISK_INIT, then forwards every
    // message, so the window behaves as before.
    LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled) override
    {
        if (msg == UM_SHOW_DISK_INIT && wParam) {
            diskBox = reinterpret_cast<const ZelDevice*>(wParam)->host;
        }
        return CLoginWindowBase::HandleMessage(msg, wParam, lParam, handled);
    }
    std::string diskBox;
};

class DeviceViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
        // The library log goes into the temporary folder, so tests can read lib_log.txt
        // afterwards.
        CEasyLog::Init(m_dir.file("lib_log.txt"), m_dir.file("app_log.txt"));
        // Free ports are handed to both the app, through the environment, and the simulators,
        // through startBox. This way both sides use the same discovery and box ports.
        m_discovery = testsupport::freeUdpPort("127.0.0.1");
        m_port = testsupport::freeTcpPort("127.0.0.1");
        setenv("OMBRIX_DISCOVERY_PORT", std::to_string(m_discovery).c_str(), 1);
        setenv("OMBRIX_BOX_PORT", std::to_string(m_port).c_str(), 1);
        setenv("OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort("127.0.0.1")).c_str(), 1);
        m_shown = nullptr;
        // The factory replaces the main window with a plain widget. A non-null m_shown is how
        // tests see that a login got as far as opening the main window.
        CLoginWindowBase::SetMainWindowFactory([this](CLoginWindowBase*) {
            m_shown = new QWidget;
            return m_shown;
        });
    }
    void TearDown() override
    {
        // The factory is cleared before the widget it produced is deleted.
        CLoginWindowBase::SetMainWindowFactory({});
        delete m_shown;
        zel_shutdownTQService();
        unsetenv("OMBRIX_DISCOVERY_PORT");
        unsetenv("OMBRIX_BOX_PORT");
    }

    // Starts one simulator with its own root folder holding disk1. extra is appended after the
    // standard arguments, for example "--zero-disk-size".
    void startBox(const LanBox& lan, std::vector<std::string> extra = {})
    {
        const std::string root = m_dir.path() + "/" + lan.deviceId;
        std::filesystem::create_directories(root + "/disk1");
        std::vector<std::string> args = {
            "--address", lan.address,  "--port",      std::to_string(m_port), "--root",
            root,        "--password", lan.password,  "--discovery-port",     std::to_string(m_discovery),
            "--mac",     lan.mac,      "--device-id", lan.deviceId,           "--device-name",
            lan.name};
        args.insert(args.end(), extra.begin(), extra.end());
        auto box = std::make_unique<testsupport::ChildProcess>();
        ASSERT_TRUE(
            box->start(testsupport::binPath("zelvik-boxsim"), args, m_dir.file(std::string(lan.deviceId) + ".log")));
        // Waits up to 10 seconds for the simulator to report it is listening on its address. On a
        // timeout, the simulator's output is printed.
        ASSERT_TRUE(box->waitForOutput(std::string("zelvik-boxsim listening on ") + lan.address, 10s)) << box->output();
        // The process is kept in m_boxes, so it runs until the fixture ends or a test resets it.
        m_boxes.push_back(std::move(box));
    }

    // Opens the scan view and waits for its first result panel.
    void openScan(Window& window)
    {
        ASSERT_TRUE(window.Create());
        window.show();
        // The message is posted rather than handled directly, so the scan view opens through the
        // window's message loop.
        platform::PostMessage(window.Handle(), UM_SHOW_DEVICE_SCAN, 0, 0);
        WAIT_TRUE((window.CurrentView()) == (10), 10000);
        // The scan has ended once scanning stops and the connect panel has been replaced by a
        // result panel.
        WAIT_TRUE(!window.DeviceScanView().Scanning() && window.DeviceScanView().Panel() != "vec_device_scan_connect",
                  30000);
    }

    // Names are sorted so comparisons do not depend on the order in which discovery answers
    // arrived.
    static std::vector<std::string> names(const ZelDeviceList& list)
    {
        std::vector<std::string> out;
        for (const ZelDevicePtr& d : list) out.push_back(d->name);
        std::sort(out.begin(), out.end());
        return out;
    }

    static void chooseInList(Window& window, const char* list, const std::string& name)
    {
        auto* view = dynamic_cast<ui::AdapterListView*>(window.Find(list));
        ASSERT_NE(view, nullptr);
        // The list's object name picks the vector behind it: new boxes, online bound boxes or
        // offline bound boxes. Row i of the view is entry i of that vector.
        const ZelDeviceList& rows = std::string(list) == "device_scan_addlist"      ? window.DeviceScanView().Found()
                                    : std::string(list) == "device_scan_onlinelist" ? window.DeviceScanView().Online()
                                                                                    : window.DeviceScanView().Offline();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i]->name == name) {
                const QRect r = view->visualRect(view->model()->index(int(i), 0));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
                return;
            }
        }
        // A name that is in none of the rows fails the test.
        FAIL() << name << " not in " << list;
    }

    ombrix_test::LoginEnv m_env;
    testsupport::TempDir m_dir;
    int m_discovery = 0;
    int m_port = 0;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_boxes;
    QWidget* m_shown = nullptr;
};

TEST_F(DeviceViews, ScanListsBothBoxesAndTheRightPasswordLogsInAfterAWrongOneWasRefused)
{
    startBox(kHall);
    startBox(kAttic);
    Window window;
    openScan(window);
    // Never logged in to either: they are offered as new boxes.
    ASSERT_EQ(window.DeviceScanView().Panel(), "vec_device_scan_bindno");
    QTest::mouseClick(window.Find<QPushButton>("device_scan_nobind_add"), Qt::LeftButton);
    ASSERT_EQ(window.DeviceScanView().Panel(), "vec_device_scan_add");
    EXPECT_EQ(names(window.DeviceScanView().Found()), (std::vector<std::string>{"Attic box", "Hall box"}));

    // The first password box gets a wrong password and the second the right one, so one bind
    // attempt fails and one succeeds.
    Answerer answers({"wrong-password", kAttic.password});
    chooseInList(window, "device_scan_addlist", "Attic box");
    QTest::mouseClick(window.Find<QPushButton>("device_scan_add_bind"), Qt::LeftButton);
    // The wrong password: the box's code in the error box, back on the list.
    WAIT_TRUE((answers.errors.size()) == (size_t(1)), 30000);
    WAIT_TRUE(!window.DeviceScanView().LoginRunning(), 30000);
    WAIT_TRUE((window.DeviceScanView().Panel()) == (std::string("vec_device_scan_add")), 10000);
    EXPECT_EQ(m_shown, nullptr);
    EXPECT_EQ(answers.asked, 1);

    // The second click uses the second answer and completes the login, which opens the substitute
    // main window.
    QTest::mouseClick(window.Find<QPushButton>("device_scan_add_bind"), Qt::LeftButton);
    WAIT_TRUE(m_shown != nullptr, 60000);
    EXPECT_EQ(answers.asked, 2);
    EXPECT_EQ(answers.errors.size(), size_t(1));
    EXPECT_EQ(zel_currentDevice().host, kAttic.address);
    EXPECT_EQ(zel_currentDevice().connectionMode, kZelModeLan);
    EXPECT_EQ(zel_currentUserName(), "admin");
    // The library log must show each step of the LAN login in turn.
    const std::string log = testsupport::readFile(m_dir.file("lib_log.txt"));
    for (const char* step : {"asynLoginDevice Attic box", "start loginLocalDevice", "login2Device res:0",
                             "zel_getDeviceState res:0", "update fw ok"}) {
        EXPECT_NE(log.find(step), std::string::npos) << step;
    }
    // The password never reaches the log.
    EXPECT_EQ(log.find(kAttic.password), std::string::npos);

    // Now bound: the next scan shows it among the person's boxes on this
    // network, the other one still as new.
    window.DeviceScanView().StartScan(false);
    WAIT_TRUE(!window.DeviceScanView().Scanning() && window.DeviceScanView().Panel() == "vec_device_scan_bind", 30000);
    EXPECT_EQ(names(window.DeviceScanView().Online()), (std::vector<std::string>{"Attic box"}));
    EXPECT_TRUE(window.DeviceScanView().Offline().empty());
    EXPECT_EQ(names(window.DeviceScanView().Found()), (std::vector<std::string>{"Hall box"}));
}

TEST_F(DeviceViews, ABoxSwitchedOffIsGoneFromTheNextScan)
{
    startBox(kHall);
    startBox(kAttic);
    Window window;
    openScan(window);
    QTest::mouseClick(window.Find<QPushButton>("device_scan_nobind_add"), Qt::LeftButton);
    ASSERT_EQ(names(window.DeviceScanView().Found()), (std::vector<std::string>{"Attic box", "Hall box"}));
    // Destroying its ChildProcess stops the attic simulator before the refresh.
    m_boxes.back().reset();  // the attic box switched off
    QTest::mouseClick(window.Find<QPushButton>("device_scan_add_refresh"), Qt::LeftButton);
    WAIT_TRUE(!window.DeviceScanView().Scanning() && window.DeviceScanView().Panel() == "vec_device_scan_add", 30000);
    EXPECT_EQ(names(window.DeviceScanView().Found()), (std::vector<std::string>{"Hall box"}));
}

TEST_F(DeviceViews, ABoxWithoutAReadyDiskGoesToTheDiskViews)
{
    // The disk-size flag makes the simulator report a disk that is not ready. The login should
    // then post UM_SHOW_DISK_INIT for this box instead of opening the main window.
    startBox(kHall, {"--zero-disk-size"});
    Window window;
    openScan(window);
    QTest::mouseClick(window.Find<QPushButton>("device_scan_nobind_add"), Qt::LeftButton);
    Answerer answers({kHall.password});
    chooseInList(window, "device_scan_addlist", "Hall box");
    QTest::mouseClick(window.Find<QPushButton>("device_scan_add_bind"), Qt::LeftButton);
    WAIT_TRUE((window.diskBox) == (std::string(kHall.address)), 60000);
    EXPECT_EQ(m_shown, nullptr);
    EXPECT_TRUE(answers.errors.empty());
}

TEST_F(DeviceViews, AScanWithoutBoxesShowsTheNoDevicePanelAndItsText)
{
    // No simulator is started, so discovery gets no answer. The panel text is also raised in an
    // error box.
    Answerer answers;
    Window window;
    openScan(window);
    EXPECT_EQ(window.DeviceScanView().Panel(), "vec_device_scan_nodevice");
    EXPECT_TRUE(window.Find("vec_device_scan_nodevice")->isVisible());
    const std::string text = GetLangString("TQ_UI_DEVICEVIEW_MSG_SCANDEVICEERR1");
    EXPECT_EQ(window.Find<QLabel>("device_scan_nodevice_text")->text().toStdString(), text);
    WAIT_TRUE((answers.errors.size()) == (size_t(1)), 10000);
    EXPECT_NE(answers.errors[0].find(text), std::string::npos) << answers.errors[0];
    // Searching again for new boxes ends on the same panel.
    QTest::mouseClick(window.Find<QPushButton>("device_scan_nodevice_again"), Qt::LeftButton);
    WAIT_TRUE(!window.DeviceScanView().Scanning() && window.DeviceScanView().Panel() == "vec_device_scan_nodevice",
              30000);
    WAIT_TRUE((answers.errors.size()) == (size_t(2)), 10000);
}

TEST_F(DeviceViews, LoggingInWithoutAChoiceShowsTheSelectTextAndStartsNothing)
{
    startBox(kHall);
    Answerer answers;
    Window window;
    openScan(window);
    QTest::mouseClick(window.Find<QPushButton>("device_scan_nobind_add"), Qt::LeftButton);
    // Clicking login with no row chosen shows the select text and asks for no password.
    QTest::mouseClick(window.Find<QPushButton>("device_scan_add_bind"), Qt::LeftButton);
    WAIT_TRUE((answers.errors.size()) == (size_t(1)), 10000);
    EXPECT_NE(answers.errors[0].find(GetLangString("TQ_UI_DEVICEVIEW_MSG_SELECTDEVICE")), std::string::npos);
    EXPECT_FALSE(window.DeviceScanView().LoginRunning());
    EXPECT_EQ(window.DeviceScanView().Panel(), "vec_device_scan_add");
    EXPECT_EQ(answers.asked, 0);
    // Enter stands for the login button.
    window.activateWindow();
    window.Find("device_scan_addlist")->setFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    WAIT_TRUE((answers.errors.size()) == (size_t(2)), 10000);
    EXPECT_NE(answers.errors[1].find(GetLangString("TQ_UI_DEVICEVIEW_MSG_SELECTDEVICE")), std::string::npos);
    EXPECT_FALSE(window.DeviceScanView().LoginRunning());
    // The plain list too.
    platform::PostMessage(window.Handle(), UM_SHOW_DEVICE_LIST, 0, 0);
    WAIT_TRUE((window.CurrentView()) == (7), 10000);
    WAIT_TRUE(!window.DeviceListView().Fetching() && !window.DeviceListView().Boxes().empty(), 30000);
    QTest::mouseClick(window.Find<QPushButton>("device_login"), Qt::LeftButton);
    WAIT_TRUE((answers.errors.size()) == (size_t(3)), 10000);
    EXPECT_NE(answers.errors[2].find(GetLangString("TQ_UI_DEVICEVIEW_MSG_SELECTDEVICE")), std::string::npos);
    EXPECT_FALSE(window.DeviceListView().LoginRunning());
    EXPECT_EQ(answers.asked, 0);
    // The simulator's log has no "login:" line, so no login request reached the box.
    EXPECT_EQ(testsupport::readFile(m_dir.file(std::string(kHall.deviceId) + ".log")).find("login:"),
              std::string::npos);
}

TEST_F(DeviceViews, ABoundBoxOutOfSightIsRefusedByTheLocalLogin)
{
    // Logged in to before (by its bind code), not on this network now.
    {
        DBManager db;
        ASSERT_TRUE(db.addUser("AWAYBOX000000133", "", "", "Away box"));
        ASSERT_TRUE(db.addUserDevice("AWAYBOX000000133", "DEV-AWAY-133", ""));
    }
    startBox(kHall);
    Answerer answers;
    Window window;
    openScan(window);
    ASSERT_EQ(window.DeviceScanView().Panel(), "vec_device_scan_bind");
    EXPECT_TRUE(window.DeviceScanView().Online().empty());
    EXPECT_TRUE(window.Find("device_scan_bind_onlinenone")->isVisible());
    ASSERT_EQ(names(window.DeviceScanView().Offline()), (std::vector<std::string>{"Away box"}));
    // A bound box that was not found is offered in tunnel mode, and the LAN login refuses it with
    // REMOTEONLY.
    EXPECT_EQ(window.DeviceScanView().Offline()[0]->connectionMode, kZelModeTunnel);
    // The object name is used exactly as the skin defines it.
    chooseInList(window, "device_scan_unlinelist", "Away box");
    QTest::mouseClick(window.Find<QPushButton>("device_scan_ok"), Qt::LeftButton);
    WAIT_TRUE((answers.errors.size()) == (size_t(1)), 10000);
    EXPECT_NE(answers.errors[0].find(GetLangString("TQ_UI_DEVICEVIEW_MSG_REMOTEONLY")), std::string::npos);
    WAIT_TRUE(!window.DeviceScanView().LoginRunning(), 10000);
    WAIT_TRUE((window.DeviceScanView().Panel()) == (std::string("vec_device_scan_bind")), 10000);
    EXPECT_EQ(answers.asked, 0);
    EXPECT_NE(testsupport::readFile(m_dir.file("lib_log.txt")).find("asyn tutk no"), std::string::npos);

    // The plain list shows it as remote, after the box in sight.
    platform::PostMessage(window.Handle(), UM_SHOW_DEVICE_LIST, 0, 0);
    WAIT_TRUE(
        window.CurrentView() == 7 && !window.DeviceListView().Fetching() && window.DeviceListView().Boxes().size() == 2,
        30000);
    EXPECT_EQ(names(window.DeviceListView().Boxes()), (std::vector<std::string>{"Away box", "Hall box"}));
    EXPECT_EQ(window.DeviceListView().Boxes()[1]->connectionMode, kZelModeTunnel);
    EXPECT_EQ(window.Find<QPushButton>("device_refresh")->text().toStdString(),
              GetLangString("TQ_UI_FDTABVIEW_BTN_BRUSH"));
}

// A bound box keeps its account: a code row's remembered password logs in
// without asking.
TEST_F(DeviceViews, ABoundBoxLogsInWithItsCodeAndRememberedPassword)
{
    // The simulator runs under the bind code as its user name. The stored row holds the password
    // and the Pass marker is set, so the login never asks for a password.
    startBox(kHall, {"--username", "HALLCODE00000131"});
    {
        DBManager db;
        ASSERT_TRUE(db.addUser("HALLCODE00000131", kHall.password, "", "Hall box"));
        ASSERT_TRUE(db.addUserDevice("HALLCODE00000131", kHall.deviceId, ""));
    }
    settings::SetMarker(settings::Marker::Pass);
    Answerer answers;
    Window window;
    openScan(window);
    ASSERT_EQ(names(window.DeviceScanView().Online()), (std::vector<std::string>{"Hall box"}));
    chooseInList(window, "device_scan_onlinelist", "Hall box");
    QTest::mouseClick(window.Find<QPushButton>("device_scan_ok"), Qt::LeftButton);
    WAIT_TRUE(m_shown != nullptr, 60000);
    EXPECT_EQ(answers.asked, 0);
    EXPECT_TRUE(answers.errors.empty());
    EXPECT_EQ(zel_currentUserName(), "HALLCODE00000131");
}

}  // namespace

namespace {

// Every panel of the scan view and the device list in each language, with
// real boxes behind them; written to OMBRIX_SCREENSHOT_DIR when it is set.
class DevicePictures : public DeviceViews, public ::testing::WithParamInterface<const char*> {
protected:
    // The base SetUp loads English first; this call then loads the language under test on top of
    // it.
    void SetUp() override
    {
        DeviceViews::SetUp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath(std::string("values_bsd/strings_") + GetParam() + ".xml"));
    }
    // Waits 50 ms so the last change is painted. Without OMBRIX_SCREENSHOT_DIR nothing is written,
    // but every step of the test still runs.
    void save(QWidget* window, const std::string& name)
    {
        QTest::qWait(50);
        const QByteArray dir = qgetenv("OMBRIX_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        // The file name is the picture name, then the language, then .png; for example
        // "device_scan_add_zh_cn.png".
        const QString path = QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromStdString(name) +
                             QLatin1Char('_') + QString::fromLatin1(GetParam()) + QStringLiteral(".png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
};

TEST_P(DevicePictures, EveryPanel)
{
    {
        DBManager db;
        ASSERT_TRUE(db.addUser("HALLCODE00000131", "", "", "Hall box"));
        ASSERT_TRUE(db.addUserDevice("HALLCODE00000131", kHall.deviceId, ""));
        ASSERT_TRUE(db.addUser("AWAYBOX000000133", "", "", "Holiday flat"));
        ASSERT_TRUE(db.addUserDevice("AWAYBOX000000133", "DEV-AWAY-133", ""));
    }
    startBox(kHall);
    startBox(kAttic);
    Answerer answers;
    Window window;
    ASSERT_TRUE(window.Create(QStringLiteral("Ombrix")));
    window.show();
    save(&window, "bind_findlan");
    platform::PostMessage(window.Handle(), UM_SHOW_DEVICE_SCAN, 0, 0);
    WAIT_TRUE((window.CurrentView()) == (10), 10000);
    save(&window, "device_scan_connect");
    CDeviceScanView& scan = window.DeviceScanView();
    WAIT_TRUE(!scan.Scanning() && scan.Panel() == "vec_device_scan_bind", 30000);
    chooseInList(window, "device_scan_onlinelist", "Hall box");
    save(&window, "device_scan_bind");
    // ShowPanel forces each panel in turn, whatever the scan found, so that every panel gets a
    // picture.
    scan.ShowPanel("vec_device_scan_bindno");
    save(&window, "device_scan_bindno");
    scan.ShowPanel("vec_device_scan_add");
    chooseInList(window, "device_scan_addlist", "Attic box");
    save(&window, "device_scan_add");
    scan.ShowPanel("vec_device_scan_new");
    save(&window, "device_scan_new");
    // The logging-in text is set by hand, because no login is running while this panel is shown.
    SetControlText(window.Find("device_scan_login_msg"), GetLangString("TQ_UI_DEVSCAN_LBL_LOGGINGIN") + "\nAttic box");
    scan.ShowPanel("vec_device_scan_login");
    save(&window, "device_scan_login");
    scan.ShowPanel("vec_device_scan_nodevice");
    save(&window, "device_scan_nodevice");
    scan.ShowPanel("vec_device_scan_setupapp");
    save(&window, "device_scan_setupapp");
    // A bound box out of sight next to the boxes found, in the plain list.
    platform::PostMessage(window.Handle(), UM_SHOW_DEVICE_LIST, 0, 0);
    WAIT_TRUE((window.CurrentView()) == (7), 10000);
    save(&window, "device_list_loading");
    // Three boxes are expected: Hall box (bound and in sight), Attic box (found) and Holiday flat
    // (bound, out of sight).
    WAIT_TRUE(!window.DeviceListView().Fetching() && window.DeviceListView().Boxes().size() == 3, 30000);
    auto* list = dynamic_cast<ui::AdapterListView*>(window.Find("device_list"));
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    save(&window, "device_list_boxes");
    // Posting an empty device list empties the view, which then shows its no-device state.
    platform::PostMessage(window.Handle(), UM_DEVICE_LIST_READY, 0, reinterpret_cast<ui::LPARAM>(new ZelDeviceList));
    WAIT_TRUE(window.DeviceListView().Boxes().empty(), 10000);
    save(&window, "device_list_nodevice");
}

// Each test is named after its language code, for example "zh_cn".
INSTANTIATE_TEST_SUITE_P(Languages, DevicePictures, ::testing::Values("en_us", "zh_cn", "zh_tw"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
