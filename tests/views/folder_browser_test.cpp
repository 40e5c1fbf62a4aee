// The main window and the folder browser on the offscreen platform against
// zelvik-boxsim: paging, stale pages, the name check, paste rules, the root's
// disabled actions and drops, the return to the login window on 10223, and a
// download from the right-click menu.
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "UIView/main_view.h"
#include "UIView/view_messages.h"
#include "base/file_chooser.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/main_box.h"
#include "tests/views/views_test_support.h"
#include "transfers/managers/transfer_session.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;
using viewstest::LoginStandIn;
using viewstest::pump;
using viewstest::pumpFor;

namespace {

// The application lives until the process ends: destroyed among the exit
// handlers it would outlive Qt's thread storage.
void ensureApp()
{
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ombrix-views-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    ombrix_test::EnsureApp();
    const QByteArray source = qgetenv("OMBRIX_SOURCE_DIR");
    if (!source.isEmpty()) {
        ui::SetSkinFolder(QString::fromLocal8Bit(source) + QStringLiteral("/skin"));
        qputenv("OMBRIX_VALUES_DIR", source + "/values_bsd");
        ui::ApplySkinStyle();
    }
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FixedChooser : public base::FileChooser {
public:
    explicit FixedChooser(std::string folder) : m_folder(std::move(folder)) {}
    std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string PickFolder(platform::HWND) override { return m_folder; }

private:
    std::string m_folder;
};

class BrowserBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.151"; }

    void SetUp() override
    {
        ensureApp();
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/big"));
        for (int i = 0; i < 401; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/disk1/big/f%04d.txt", i);
            filetest::makeFile(real(name), "x");
        }
        filetest::makeDir(real("/disk1/other"));
        filetest::makeFile(real("/disk1/other/a.txt"), "alpha");
        filetest::makeFile(real("/disk1/other/b.bin"), filetest::patternBytes(300000, 3));
        filetest::makeFile(real("/disk1/other/c.JPG"), "jpeg");
        filetest::makeDir(real("/disk1/mixed"));
        filetest::makeDir(real("/disk1/mixed/sub"));
        filetest::makeDir(real("/disk1/mixed/sub/inner"));
        filetest::makeFile(real("/disk1/mixed/sub/inner/z.txt"), "z");
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        startMain();
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
        ASSERT_TRUE(pump([&] { return !folder().Files().empty() && !folder().Loading(); })) << m_box.output();
    }

    virtual void startMain()
    {
        m_login = new LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
    }

    void TearDown() override
    {
        base::SetFileChooser(nullptr);
        CLoginWindowBase::SetMainWindowFactory(nullptr);
        delete m_realLogin.data();
        viewstest::closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    FolderTabView& folder() { return m_main->Folder(); }

    void open(const std::string& path)
    {
        auto* rec = new ZelFile;
        rec->path = path;
        rec->name = path.substr(path.rfind('/') + 1);
        rec->kind = kZelKindFolder;
        platform::PostMessage(m_main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<ui::WPARAM>(rec), 0);
    }

    bool openAndWait(const std::string& path)
    {
        const int applied = folder().PagesApplied();
        open(path);
        return pump([&] { return folder().CurrentPath() == path && !folder().Loading() && folder().PagesApplied() > applied; });
    }

    int indexOf(const std::string& name)
    {
        const auto& files = folder().Files();
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i]->name == name) return int(i);
        }
        return -1;
    }

    int listingRequestsAtBox() const
    {
        const std::string log = m_box.output();
        int n = 0;
        for (size_t at = log.find("request cmd 101 "); at != std::string::npos; at = log.find("request cmd 101 ", at + 1)) ++n;
        return n;
    }

    bool enabled(const char* name) { return m_main->Find(name) && m_main->Find(name)->isEnabled(); }

    void drop(const std::string& localPath)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(localPath))});
        // As the window system delivers a drop: enter, then the drop itself.
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_main.data(), &enter);
        QDropEvent event(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_main.data(), &event);
    }

    QPointer<MainView> m_main;
    QPointer<LoginStandIn> m_login;
    QPointer<CLoginWindowBase> m_realLogin;
    QTimer m_probeTimer;
    testsupport::TempDir m_local;
};

TEST_F(BrowserBox, FolderOf401EntriesTakesTwoRequestsThenNone)
{
    const int before = listingRequestsAtBox();
    const int started = folder().RequestsStarted();
    ASSERT_TRUE(openAndWait("/disk1/big")) << m_box.output();
    EXPECT_EQ(folder().Files().size(), 400u);
    EXPECT_FALSE(folder().AllLoaded());
    // The first page fills the list; scrolling to its end asks for the rest.
    ui::AdapterListView* list = folder().List();
    for (int i = 0; i < 5 && folder().Files().size() < 401; ++i) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        pump([&] { return folder().Files().size() == 401; }, 3s);
    }
    ASSERT_TRUE(pump([&] { return folder().AllLoaded() && !folder().Loading(); }));
    EXPECT_EQ(folder().Files().size(), 401u);
    EXPECT_EQ(folder().RequestsStarted() - started, 2);
    EXPECT_EQ(listingRequestsAtBox() - before, 2);
    // Nothing more once all is loaded, however often the list scrolls.
    for (int i = 0; i < 3; ++i) {
        list->verticalScrollBar()->setValue(0);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        pumpFor(1600ms);
    }
    EXPECT_EQ(folder().RequestsStarted() - started, 2);
    EXPECT_EQ(listingRequestsAtBox() - before, 2);
    // Rows exist only for what is on screen.
    EXPECT_LT(list->LiveRowWidgets(), 60);
}

TEST_F(BrowserBox, RootDisablesTheFourButtonsAndUploadAndIgnoresDrops)
{
    ASSERT_TRUE(folder().AtRoot());
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create", "main_upload"})
        EXPECT_FALSE(enabled(name)) << name;
    filetest::makeFile(m_local.file("dropped.txt"), "dropped");
    drop(m_local.file("dropped.txt"));
    pumpFor(500ms);
    EXPECT_EQ(m_main->DropsAccepted(), 0);
    EXPECT_TRUE(transfers::UploadManager::Instance().snapshot(false).empty());

    // Inside a folder the same drop uploads.
    ASSERT_TRUE(openAndWait("/disk1/other"));
    ASSERT_TRUE(pump([&] { return enabled("main_upload"); }));
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create"})
        EXPECT_TRUE(enabled(name)) << name;
    viewstest::BoxDriver confirm;  // the upload asks before it queues
    drop(m_local.file("dropped.txt"));
    ASSERT_EQ(m_main->DropsAccepted(), 1) << m_main->DropState();
    EXPECT_TRUE(pump([&] { return readAll(real("/disk1/other/dropped.txt")) == "dropped"; }, 30s));
}

TEST_F(BrowserBox, RenameWithForbiddenCharactersIsRefused)
{
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"x,y.txt", false}, {"x;y.txt", false}, {"b.bin", false}, {"renamed.txt", true}};
    for (const auto& c : cases) {
        const int index = indexOf(c.accepted ? "a.txt" : "a.txt");
        ASSERT_GE(index, 0);
        folder().StartRename(index);
        FolderListItemView* item = folder().RowItem(index);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->Edit()->isVisible());
        item->Edit()->setText(QString::fromStdString(c.name));
        QTest::keyClick(item->Edit(), Qt::Key_Return);
        pumpFor(200ms);
        EXPECT_EQ(filetest::exists(real(std::string("/disk1/other/") + c.name)) && !c.accepted,
                  std::string(c.name) == "b.bin")
            << c.name;
        EXPECT_EQ(filetest::exists(real("/disk1/other/a.txt")), !c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(folder().Files()[index]->name, "a.txt") << c.name;
            folder().CancelEdit();
        } else {
            EXPECT_EQ(folder().Files()[index]->name, "renamed.txt");
            EXPECT_EQ(readAll(real("/disk1/other/renamed.txt")), "alpha");
        }
    }
    // The extension decides the type whatever its case.
    EXPECT_EQ(folder().Files()[indexOf("c.JPG")]->kind, 7);
}

TEST_F(BrowserBox, PasteIntoItsOwnSubfolderDoesNothing)
{
    ASSERT_TRUE(openAndWait("/disk1/mixed"));
    const int sub = indexOf("sub");
    ASSERT_GE(sub, 0);
    folder().SelectIndex(sub, true);
    QTest::keyClick(folder().List(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(folder().ClipboardCount(), 1u);
    // Into its own folder, into itself and into a folder below it: nothing.
    folder().Paste();
    EXPECT_EQ(folder().ClipboardCount(), 1u);
    ASSERT_TRUE(openAndWait("/disk1/mixed/sub"));
    folder().Paste();
    EXPECT_EQ(folder().ClipboardCount(), 1u);
    ASSERT_TRUE(openAndWait("/disk1/mixed/sub/inner"));
    folder().Paste();
    EXPECT_EQ(folder().ClipboardCount(), 1u);
    EXPECT_FALSE(filetest::exists(real("/disk1/mixed/sub/inner/sub")));
    // Elsewhere the paste takes the clipboard.
    ASSERT_TRUE(openAndWait("/disk1/other"));
    folder().Paste();
    EXPECT_EQ(folder().ClipboardCount(), 0u);
}

TEST_F(BrowserBox, DownloadFromTheRightClickMenuLandsInTheChosenFolder)
{
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const int index = indexOf("b.bin");
    ASSERT_GE(index, 0);
    base::SetFileChooser(std::make_shared<FixedChooser>(m_local.path()));
    folder().ShowRbMenu(index, m_main->mapToGlobal(QPoint(300, 300)));
    QPushButton* entry = nullptr;
    ASSERT_TRUE(pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = w->findChild<QPushButton*>(QStringLiteral("rb_download")); b && b->isVisible()) entry = b;
        }
        return entry != nullptr;
    }, 5s));
    EXPECT_FALSE(entry->window()->findChild<QPushButton*>(QStringLiteral("rb_rename"))->isHidden());
    entry->click();
    const std::string want = filetest::patternBytes(300000, 3);
    EXPECT_TRUE(pump([&] { return readAll(m_local.file("b.bin")) == want; }, 60s));
}

class LateBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.152"; }
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "1200", "--delay-cmd", "101"}; }
};

TEST_F(LateBox, APageArrivingAfterAFolderChangeIsDropped)
{
    open("/disk1/big");
    ASSERT_TRUE(pump([&] { return folder().Loading() && folder().CurrentPath() == "/disk1/big"; }));
    open("/disk1/other");
    ASSERT_TRUE(pump([&] { return folder().PagesDropped() == 1; }, 30s));
    ASSERT_TRUE(pump([&] { return folder().AllLoaded() && !folder().Loading(); }, 30s));
    EXPECT_EQ(folder().CurrentPath(), "/disk1/other");
    ASSERT_EQ(folder().Files().size(), 3u);
    for (const auto& f : folder().Files()) EXPECT_EQ(f->path.rfind("/disk1/other/", 0), 0u) << f->path;
}

class ExpiredBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.153"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10223", "--error-cmd", "101"}; }
};

TEST_F(ExpiredBox, SessionEndedByTheBoxReturnsToTheLoginWindowOnce)
{
    open("/disk1/other");
    ASSERT_TRUE(pump([&] { return m_login->loginAgain > 0; }, 30s)) << m_box.output();
    pumpFor(2s);
    EXPECT_EQ(m_login->loginAgain, 1);
    EXPECT_TRUE(m_main.isNull() || !m_main->isVisible());
    EXPECT_TRUE(m_login->isVisible());
}

}  // namespace

namespace {

// The program's own login window hands over to the main window and takes the
// user back when the box ends the session.
class ExpiredLoginBox : public ExpiredBox {
protected:
    const char* boxAddress() override { return "127.0.0.154"; }
    void startMain() override
    {
        const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort("127.0.0.1"));
        setEnv("OMBRIX_WEB_SERVICE_URL", closed);
        setEnv("OMBRIX_TQSL_BASE_URL", closed);
        setEnv("OMBRIX_WEB_SERVICE_FALLBACK_IP", "127.0.0.1");
        setEnv("OMBRIX_INTERNET_PROBE_URL", "");
        CLoginWindowBase::SetMainWindowFactory([](CLoginWindowBase* login) -> QWidget* { return ShowMainWindow(login); });
        m_realLogin = new CLoginWindowBase();
        ASSERT_TRUE(m_realLogin->Create());
        m_realLogin->show();
        platform::SendMessage(m_realLogin->Handle(), UM_LOGIN_DONE_LOCAL, 0, 0);
        m_main = dynamic_cast<MainView*>(m_realLogin->MainWindow());
    }
};

TEST_F(ExpiredLoginBox, TheLoginWindowHandsOverAndComesBackOnce)
{
    EXPECT_FALSE(m_realLogin->isVisible());
    EXPECT_TRUE(m_main->isVisible());
    int shown = 0;
    QObject::connect(&m_probeTimer, &QTimer::timeout, [&] {
        static bool was = false;
        const bool now = m_realLogin && m_realLogin->isVisible();
        if (now && !was) ++shown;
        was = now;
    });
    m_probeTimer.start(5);
    open("/disk1/other");
    ASSERT_TRUE(pump([&] { return m_realLogin->isVisible(); }, 30s)) << m_box.output();
    pumpFor(2s);
    m_probeTimer.stop();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(m_main.isNull());
    EXPECT_TRUE(m_realLogin->isVisible());
}

}  // namespace
