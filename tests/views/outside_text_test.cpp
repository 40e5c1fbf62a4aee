// Names and texts from outside (box file and folder names, the box's name,
// its firmware text, the vault hint, remembered codes, messages) in the real
// views on the offscreen platform: hostile markup is shown as it is, never
// read as rich text. A name read as markup drew pictures, links, large fonts
// and fake rows, and `<img src=file:%2Fdev%2Fzero>` read /dev/zero on the
// window's thread until the program died. The check walks every label,
// button and tooltip of a window, so views built later are held to it too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <set>

#include "UIView/main_view.h"
#include "UIView/setting_menu.h"
#include "facade/zel_session.h"
#include "login/encrypt_login_view.h"
#include "login/login_window.h"
#include "login/tutk_view.h"
#include "login/user_list_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/views_test_support.h"
#include "transfers/db/db_manager.h"

using namespace std::chrono_literals;
using viewstest::pump;

namespace {

// File names (no '/' on a disk, hence the encoded slashes).
const std::vector<QString> kHostileNames = {
    QStringLiteral("<img src=file:%2Fdev%2Fzero>.jpg"),
    QStringLiteral("<b>big.txt"),
    QStringLiteral("<a href=x>link.txt"),
    QStringLiteral("<font size=7>huge.txt"),
    QStringLiteral("<table><tr><td>row.txt"),
};
const QString kHostileFolder = QStringLiteral("<h1>folder");
// Texts without the file name rules.
const QString kHostileBoxName = QStringLiteral("<b>big</b> box");
const QString kHostileFirmware = QStringLiteral("<font size=7>V9.9</font>");
const QString kHostileHint = QStringLiteral("<a href=x>link</a> hint");

// True when Qt paints `text` in `format` as rich text.
bool readAsMarkup(const QString& text, Qt::TextFormat format)
{
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

// What the user reads: the text of a plain label, the text of a rich one.
QString shownText(const QString& text, Qt::TextFormat format)
{
    if (!readAsMarkup(text, format)) return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

bool holdsHostile(const QString& text, const std::vector<QString>& hostile)
{
    for (const QString& h : hostile) {
        if (text.contains(h)) return true;
    }
    return false;
}

bool anyHolds(const std::set<QString>& shown, const QString& text)
{
    return std::any_of(shown.begin(), shown.end(), [&](const QString& s) { return s.contains(text); });
}

QLabel* visibleToolTipLabel()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (label && label->windowType() == Qt::ToolTip && label->isVisible()) return label;
    }
    return nullptr;
}

// Walks every label, button and tooltip of `window`: a label that holds one
// of the hostile texts shows plain text; a visible tooltip shows exactly the
// widget's tooltip text. Returns the texts labels and tooltips showed.
std::set<QString> expectPlain(QWidget* window, const std::vector<QString>& hostile, const std::string& where)
{
    std::set<QString> shown;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* w : all) {
        const std::string name = where + " " + w->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A rich label may hold our own markup, never outside text.
            const bool markup = readAsMarkup(label->text(), label->textFormat());
            EXPECT_FALSE(markup && holdsHostile(label->text(), hostile)) << name << ": " << label->text().toStdString();
            if (!markup) shown.insert(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            shown.insert(button->text());  // buttons paint plain text
        }
        const QString tip = w->toolTip();
        if (tip.isEmpty() || !w->isVisible()) continue;
        QToolTip::hideText();
        const QPoint centre = w->rect().center();
        QHelpEvent event(QEvent::ToolTip, centre, w->mapToGlobal(centre));
        QApplication::sendEvent(w, &event);
        QLabel* tipLabel = visibleToolTipLabel();
        EXPECT_NE(tipLabel, nullptr) << name << ": no tooltip shown";
        if (!tipLabel) continue;
        const bool markup = readAsMarkup(tipLabel->text(), tipLabel->textFormat());
        EXPECT_FALSE(markup && holdsHostile(tipLabel->text(), hostile))
            << name << " tooltip: " << tipLabel->text().toStdString();
        if (!markup || !holdsHostile(tipLabel->text(), hostile)) {
            const QString text = shownText(tipLabel->text(), tipLabel->textFormat());
            EXPECT_EQ(text.toStdString(), tip.toStdString()) << name << " tooltip";
            shown.insert(text);
        }
        QToolTip::hideText();
    }
    return shown;
}

void saveShot(QWidget* w, const char* name)
{
    const QByteArray dir = qgetenv("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

std::vector<QString> allHostile()
{
    std::vector<QString> all = kHostileNames;
    all.insert(all.end(), {kHostileFolder, kHostileBoxName, kHostileFirmware, kHostileHint});
    return all;
}

// The window a singleShot finds open: the first visible top-level of type T.
template <typename T>
T* openWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) return t;
    }
    return nullptr;
}

class HostileBox : public facadetest::FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.163"; }
    std::vector<std::string> boxArgs() override
    {
        return {"--fw-version", kHostileFirmware.toStdString(), "--vault-tips", kHostileHint.toStdString()};
    }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/" + kHostileFolder.toStdString()));
        for (const QString& name : kHostileNames)
            filetest::makeFile(real("/disk1/" + kHostileFolder.toStdString() + "/" + name.toStdString()), "x");
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        ZelDevice dev = zel_currentDevice();
        dev.name = kHostileBoxName.toStdString();
        dev.firmwareVersion = kHostileFirmware.toStdString();
        zel_setCurrentDevice(dev);
        m_login = new viewstest::LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
        ui::SetFrontWindow(m_main->Handle());
        ASSERT_TRUE(pump([&] { return !folder().Files().empty() && !folder().Loading(); })) << m_box.output();
    }

    void TearDown() override
    {
        viewstest::closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    FolderTabView& folder() { return m_main->Folder(); }

    QPointer<MainView> m_main;
    QPointer<viewstest::LoginStandIn> m_login;
};

TEST_F(HostileBox, FolderBrowserAndMainWindowShowNamesAsTheyAre)
{
    const std::vector<QString> hostile = allHostile();
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/" + kHostileFolder.toStdString())) << m_box.output();
    ASSERT_EQ(folder().Files().size(), kHostileNames.size());
    pump([] { return false; }, 300ms);

    // Rows as a list: each name in its row label and its tooltip.
    std::set<QString> shown = expectPlain(m_main, hostile, "list");
    for (const QString& name : kHostileNames) EXPECT_TRUE(shown.contains(name)) << name.toStdString();
    // The breadcrumb's last button names the folder (its tooltip in full).
    EXPECT_TRUE(anyHolds(shown, kHostileFolder));
    // Main window labels: the box's name and the firmware text.
    auto* info = m_main->Find<QLabel>("main_dev_info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text(), kHostileBoxName);
    auto* firmware = m_main->Find<QLabel>("fw_version");
    ASSERT_NE(firmware, nullptr);
    EXPECT_TRUE(firmware->text().contains(kHostileFirmware)) << firmware->text().toStdString();
    saveShot(m_main, "hostile_names_list");

    // The account menu names the user (an account name from the cloud).
    zel_setCurrentUserName(kHostileNames[1].toStdString());
    m_main->OpenAccountMenu();
    ASSERT_TRUE(pump([&] { return m_main->AccountMenu() != nullptr && m_main->AccountMenu()->isVisible(); }, 5s));
    shown = expectPlain(m_main->AccountMenu(), hostile, "account menu");
    EXPECT_TRUE(shown.contains(kHostileNames[1]));
    m_main->AccountMenu()->Close(ui::IDCANCEL);
    zel_setCurrentUserName("admin");

    // Rows as tiles: elided names, the whole name in the tooltip.
    folder().SetLayoutPage(1);
    pump([] { return false; }, 300ms);
    shown = expectPlain(m_main, hostile, "tiles");
    for (const QString& name : kHostileNames) EXPECT_TRUE(shown.contains(name)) << name.toStdString();
    saveShot(m_main, "hostile_names_tiles");
    folder().SetLayoutPage(0);
}

// The vault hint comes from the box into the vault login box.
TEST_F(HostileBox, VaultHintIsShownAsItIs)
{
    bool walked = false;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(openWindow<CEncryptLoginView>() != nullptr, 10000);
        CEncryptLoginView* box = openWindow<CEncryptLoginView>();
        QTest::mouseClick(box->Find<QPushButton>("err_msgpwd"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(box->Find<QLabel>("err_pwdvalue")->text(), kHostileHint, 30000);
        expectPlain(box, allHostile(), "vault");
        walked = true;
        QTest::mouseClick(box->Find<QPushButton>("err_box_cancel"), Qt::LeftButton);
    });
    std::string path;
    std::string answer;
    EXPECT_EQ(OpenVaultLogin(m_main, path, answer), ui::IDCANCEL);
    EXPECT_TRUE(walked) << m_box.output();
}

// Message boxes and toasts that carry a name.
TEST_F(HostileBox, MessageBoxesAndToastsShowNamesAsTheyAre)
{
    const std::vector<QString> hostile = allHostile();
    for (const QString& name : kHostileNames) {
        std::set<QString> shown;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() != nullptr && ErrBoxView::Current()->isVisible(), 10000);
            shown = expectPlain(ErrBoxView::Current(), hostile, "error box");
            ErrBoxView::Current()->Close(ui::IDOK);
        });
        EXPECT_EQ(ShowErrBox(m_main, name.toStdString()), ui::IDOK);
        EXPECT_TRUE(shown.contains(name)) << name.toStdString();

        shown.clear();
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(openWindow<ErrBoxView>() != nullptr, 10000);
            shown = expectPlain(openWindow<ErrBoxView>(), hostile, "message box");
            openWindow<ErrBoxView>()->Close(ui::IDOK);
        });
        EXPECT_EQ(ShowMessageBox(m_main, name.toStdString()), ui::IDOK);
        EXPECT_TRUE(shown.contains(name)) << name.toStdString();

        ErrToastView* toast = ShowErrToastText(name.toStdString());
        ASSERT_NE(toast, nullptr);
        shown = expectPlain(toast, hostile, "toast");
        EXPECT_TRUE(shown.contains(name)) << name.toStdString();
        toast->Close(ui::IDOK);
    }
}

// The login window: remembered codes with the boxes' names, the remote
// login's panels and the password box.
class HostileLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        ZelDevice device;
        device.name = kHostileBoxName.toStdString();
        device.firmwareVersion = kHostileFirmware.toStdString();
        device.deviceId = "ZV-0001";
        zel_setCurrentDevice(device);
    }
    void TearDown() override { zel_shutdownTQService(); }

    ombrix_test::LoginEnv m_env;
};

TEST_F(HostileLogin, CodeListTutkViewAndPasswordBoxShowTextsAsTheyAre)
{
    const std::vector<QString> hostile = allHostile();
    {
        DBManager db;
        db.addUser("AB12CD34EF56GH78", "", "", kHostileNames[0].toStdString());
        db.addUser(kHostileNames[1].toStdString(), "", "", kHostileBoxName.toStdString());
    }
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create(QStringLiteral("Ombrix")));
    window.show();
    ui::SetFrontWindow(window.Handle());

    window.BindView().ShowCodeLogin();
    window.BindView().ToggleCodeList();
    CUserListView* list = window.BindView().CodeList();
    ASSERT_NE(list, nullptr);
    QTest::qWait(50);
    std::set<QString> shown = expectPlain(list, hostile, "code list");
    for (const QString& text : {kHostileNames[0], kHostileNames[1], kHostileBoxName})
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    window.BindView().CloseCodeList();

    // The remote login's success panel names the box and its firmware.
    window.SwitchToView(1, 0);
    window.TutkView().ShowLoggedIn();
    shown = expectPlain(&window, hostile, "tutk");
    EXPECT_TRUE(anyHolds(shown, kHostileBoxName));
    EXPECT_TRUE(anyHolds(shown, kHostileFirmware));

    bool walked = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* b = dynamic_cast<ui::WindowImplBase*>(w);
                    if (b && b->isVisible() && b->GetSkinFile() == QStringLiteral("layout/pwd_box.xml")) box = b;
                }
                return box != nullptr;
            }(),
            10000);
        const std::set<QString> inBox = expectPlain(box, hostile, "password box");
        EXPECT_TRUE(inBox.contains(kHostileBoxName));
        EXPECT_TRUE(inBox.contains(kHostileNames[2]));
        walked = true;
        static_cast<ui::WindowImplBase*>(box)->Close(ui::IDCANCEL);
    });
    PasswordRequest request;
    request.boxName = kHostileBoxName.toStdString();
    request.errorText = kHostileNames[2].toStdString();
    EXPECT_EQ(ShowPasswordBox(&window, request), ui::IDCANCEL);
    EXPECT_TRUE(walked);
}

}  // namespace
