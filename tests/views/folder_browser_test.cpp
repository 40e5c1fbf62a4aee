// The main window and the folder browser on the offscreen platform against
// zelvik-boxsim: paging, stale pages, the name check, paste rules, the root's
// disabled actions and drops, the return to the login window on 10223, and a
// download from the right-click menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "UIView/main_view.h"
#include "UIView/view_messages.h"
#include "base/file_chooser.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"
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
    // The application is created only when none exists yet, so every test's SetUp can call this
    // and all tests share one instance. The offscreen platform has to be in the environment before
    // the QApplication is constructed, because the platform plugin is chosen during construction.
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because QApplication keeps referring to them for its whole
        // life. Locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "ombrix-views-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    // The shared test-app setup runs whether or not this function created the application.
    ombrix_test::EnsureApp();
    // When OMBRIX_SOURCE_DIR is unset, the skin and values folders stay as they were. Otherwise
    // both are pointed into the source tree, and the style is applied only after the skin folder
    // is set.
    const QByteArray source = qgetenv("OMBRIX_SOURCE_DIR");
    if (!source.isEmpty()) {
        ui::SetSkinFolder(QString::fromLocal8Bit(source) + QStringLiteral("/skin"));
        qputenv("OMBRIX_VALUES_DIR", source + "/values_bsd");
        ui::ApplySkinStyle();
    }
}

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, so a pump
// predicate that compares against expected content keeps waiting instead of throwing.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers every folder question with the folder given at construction and every file question with
// no files, so a download starts without a dialog. Tests install it through base::SetFileChooser,
// and TearDown removes it.
class FixedChooser : public base::FileChooser {
public:
    explicit FixedChooser(std::string folder) : m_folder(std::move(folder)) {}
    std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string PickFolder(platform::HWND) override { return m_folder; }

private:
    std::string m_folder;
};

// Builds the box's disk tree, starts the box through FacadeBox::SetUp, connects as admin, opens
// the main window and waits for the root listing. Derived fixtures change only the box address,
// the box's arguments, or how the main window is started.
class BrowserBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.151"; }

    void SetUp() override
    {
        ensureApp();
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/big"));
        // 401 files: the paging tests show the first page holds 400, so exactly one entry needs a
        // second request. Names are zero-padded to four digits, so name order matches creation
        // order and f0400.txt is the last entry.
        for (int i = 0; i < 401; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/disk1/big/f%04d.txt", i);
            filetest::makeFile(real(name), "x");
        }
        filetest::makeDir(real("/disk1/other"));
        filetest::makeFile(real("/disk1/other/a.txt"), "alpha");
        // 300000 pattern bytes make b.bin much larger than the small text files. The right-click
        // download test compares it byte for byte.
        filetest::makeFile(real("/disk1/other/b.bin"), filetest::patternBytes(300000, 3));
        filetest::makeFile(real("/disk1/other/c.JPG"), "jpeg");
        filetest::makeDir(real("/disk1/mixed"));
        filetest::makeDir(real("/disk1/mixed/sub"));
        filetest::makeDir(real("/disk1/mixed/sub/inner"));
        filetest::makeFile(real("/disk1/mixed/sub/inner/z.txt"), "z");
        filetest::makeDir(real("/disk1/docs/videos/a"));
        filetest::makeDir(real("/disk2"));
        // A name with spaces and digits, and a child whose name holds non-Latin characters and
        // '#', feed the count cases and the search for "#".
        filetest::makeDir(real("/disk1/Family Photos 2024"));
        filetest::makeDir(real("/disk1/Family Photos 2024/\u7b2c #2 \u5929"));
        filetest::makeFile(real("/disk1/Family Photos 2024/\u7b2c #2 \u5929/in.txt"), "in");
        // The whole tree is written before FacadeBox::SetUp starts the box.
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        startMain();
        ASSERT_NE(m_main, nullptr);
        // A main window closed by a test must not quit the application, which is shared with every
        // later test.
        m_main->SetQuitOnDestroy(false);
        // Tests read folder().Files() at the root straight away, so the root listing must have
        // arrived and loading must have ended.
        ASSERT_TRUE(pump([&] { return !folder().Files().empty() && !folder().Loading(); })) << m_box.output();
    }

    virtual void startMain()
    {
        m_login = new LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
    }

    // The chooser and the main window factory are reset first, so no later test inherits them. The
    // real login window is deleted, the remaining windows are closed, and only then is the box
    // stopped.
    void TearDown() override
    {
        base::SetFileChooser(nullptr);
        CLoginWindowBase::SetMainWindowFactory(nullptr);
        // Only ExpiredLoginBox sets m_realLogin. When it is unset or its window is gone, data() is
        // null and delete does nothing.
        delete m_realLogin.data();
        viewstest::closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    FolderTabView& folder() { return m_main->Folder(); }

    // Posts UM_OPEN_FOLDER with a fresh folder record's pointer in wparam, the way a click on a
    // folder does. The post returns before anything loads, so callers must wait on the folder's
    // state themselves.
    void open(const std::string& path)
    {
        auto* rec = new ZelFile;
        rec->path = path;
        rec->name = path.substr(path.rfind('/') + 1);
        rec->kind = kZelKindFolder;
        platform::PostMessage(m_main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<ui::WPARAM>(rec), 0);
    }

    // PagesApplied is read before the post, so the wait demands a page that arrived after this
    // call. Without that, reopening the folder already shown (as the paged test does with
    // /disk1/big) would count as finished before its new first page came.
    bool openAndWait(const std::string& path)
    {
        const int applied = folder().PagesApplied();
        open(path);
        return pump([&] { return folder().CurrentPath() == path && !folder().Loading() && folder().PagesApplied() > applied; });
    }

    // Index of the first loaded row with exactly this name, or -1 when no loaded row has it.
    int indexOf(const std::string& name)
    {
        const auto& files = folder().Files();
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i]->name == name) return int(i);
        }
        return -1;
    }

    // Counts "request cmd 101 " in the box's own log, so requests are counted on the box's side as
    // well as the client's. Searching again from at + 1 after each hit counts every occurrence,
    // including back-to-back ones.
    int listingRequestsAtBox() const
    {
        const std::string log = m_box.output();
        int n = 0;
        for (size_t at = log.find("request cmd 101 "); at != std::string::npos; at = log.find("request cmd 101 ", at + 1)) ++n;
        return n;
    }

    // A widget that cannot be found counts as disabled, so a renamed control fails the checks
    // instead of crashing.
    bool enabled(const char* name) { return m_main->Find(name) && m_main->Find(name)->isEnabled(); }

    // Both events are sent synchronously to the main window at (300, 300). The mime data therefore
    // outlives them even though it lives on this function's stack.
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

    // Stays null once the main window has been deleted, which the expired-login test checks.
    QPointer<MainView> m_main;
    QPointer<LoginStandIn> m_login;
    // Set only by ExpiredLoginBox::startMain.
    QPointer<CLoginWindowBase> m_realLogin;
    // A member so that its timeout connection outlives the test body's scope until it is stopped.
    QTimer m_probeTimer;
    // Local folder for drops and downloads.
    testsupport::TempDir m_local;
};

TEST_F(BrowserBox, FolderOf401EntriesTakesTwoRequestsThenNone)
{
    // Baselines on both sides: the client's started requests and the box's logged ones must each
    // grow by exactly two.
    const int before = listingRequestsAtBox();
    const int started = folder().RequestsStarted();
    ASSERT_TRUE(openAndWait("/disk1/big")) << m_box.output();
    EXPECT_EQ(folder().Files().size(), 400u);
    EXPECT_FALSE(folder().AllLoaded());
    // The first page fills the list; scrolling to its end asks for the rest.
    ui::AdapterListView* list = folder().List();
    // Up to five scrolls to the bottom, each given 3 s, in case one scroll lands before the list
    // has grown enough to ask for more.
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

TEST_F(BrowserBox, APagedFolderCountsSelectsAndEndsOnTheWholeFolder)
{
    // The English strings are loaded so that the count label can be compared as text.
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    auto* count = m_main->Find<QLabel>("folder_count");
    ASSERT_NE(count, nullptr);
    auto* all = m_main->Find<QCheckBox>("folder_list_all_check");
    ASSERT_NE(all, nullptr);
    // The count is the folder's, from the first page's answer.
    ASSERT_TRUE(openAndWait("/disk1/big"));
    ASSERT_EQ(folder().Files().size(), 400u);
    // With 400 rows loaded, the label already says 401: the folder's total comes with the first
    // page's answer, not from the rows counted so far.
    EXPECT_TRUE(count->text().startsWith(QStringLiteral("401 items"))) << count->text().toStdString();
    // Select all takes the rest first, then every entry.
    all->click();
    ASSERT_TRUE(pump([&] { return folder().AllLoaded() && !folder().Loading() && folder().SelectedCount() == 401; }));
    EXPECT_EQ(folder().Selection().size(), 401u);
    EXPECT_TRUE(all->isChecked());
    EXPECT_TRUE(count->text().startsWith(QStringLiteral("401 items"))) << count->text().toStdString();
    // End reaches the folder's last entry, not the first page's.
    ASSERT_TRUE(openAndWait("/disk1/big"));
    ASSERT_EQ(folder().Files().size(), 400u);
    folder().List()->setFocus();
    QTest::keyClick(folder().List(), Qt::Key_End);
    // Index 400 is the 401st entry, f0400.txt, which exists only after the second page.
    ASSERT_TRUE(pump([&] { return folder().AllLoaded() && !folder().Loading() && folder().IsSelected(400); }));
    EXPECT_EQ(folder().Files()[400]->name, "f0400.txt");
    EXPECT_EQ(folder().SelectedCount(), 1);
    // Scrolling may follow the selection after the event loop turns, so the scroll bar is read
    // only after a short pump.
    pumpFor(100ms);
    const QScrollBar* bar = folder().List()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(BrowserBox, TheBreadcrumbShowsShortNamesWhole)
{
    // A wide window leaves room for every crumb, so none should need shortening.
    m_main->resize(1100, 700);
    ASSERT_TRUE(openAndWait("/disk1/docs/videos/a"));
    QStringList shown;
    ASSERT_TRUE(pump(
        [&] {
            shown.clear();
            for (auto* b : m_main->findChildren<QPushButton*>(QStringLiteral("nav_btn"))) {
                if (b->property("cls").toString() == QStringLiteral("navitem")) shown << b->text();
            }
            // Four crumbs: disk1, docs, videos, a. The pump rereads them until the layout has
            // produced all four.
            return shown.size() == 4;
        },
        5s));
    for (const char* name : {"disk1", "docs", "videos", "a"}) {
        bool whole = false;
        // endsWith allows a crumb to carry text before the name, such as a separator, while the
        // name itself must appear in full.
        for (const QString& text : shown) whole = whole || text.endsWith(QString::fromLatin1(name));
        EXPECT_TRUE(whole) << name << " in " << shown.join(QStringLiteral(" | ")).toStdString();
    }
    // U+2026 is the ellipsis character a shortened label would end with.
    for (const QString& text : shown) EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString();
}

TEST_F(BrowserBox, TheListWorksFromTheKeyboard)
{
    ASSERT_TRUE(openAndWait("/disk1/mixed"));
    ui::AdapterListView* list = folder().List();
    m_main->activateWindow();
    list->setFocus();
    const int sub = indexOf("sub");
    ASSERT_GE(sub, 0);
    // Arrows move the one selection.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(folder().IsSelected(0));
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_TRUE(folder().IsSelected(0));
    EXPECT_EQ(folder().SelectedCount(), 1);
    // F2 renames the selected entry; Escape leaves it as it was.
    QTest::keyClick(list, Qt::Key_F2);
    EXPECT_EQ(folder().RenameIndex(), sub);
    // While a name is edited, a key the editor passes on moves nothing.
    QTest::keyClick(list, Qt::Key_Backspace);
    pumpFor(100ms);
    EXPECT_EQ(folder().CurrentPath(), "/disk1/mixed");
    EXPECT_EQ(folder().RenameIndex(), sub);
    folder().CancelEdit();
    // Enter opens, Backspace and Alt+Left go up.
    int applied = folder().PagesApplied();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(
        pump([&] { return folder().CurrentPath() == "/disk1/mixed/sub" && folder().PagesApplied() > applied; }));
    applied = folder().PagesApplied();
    QTest::keyClick(folder().List(), Qt::Key_Backspace);
    ASSERT_TRUE(pump([&] { return folder().CurrentPath() == "/disk1/mixed" && folder().PagesApplied() > applied; }));
    ASSERT_TRUE(openAndWait("/disk1/mixed/sub"));
    applied = folder().PagesApplied();
    QTest::keyClick(folder().List(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(pump([&] { return folder().CurrentPath() == "/disk1/mixed" && folder().PagesApplied() > applied; }));
}

TEST_F(BrowserBox, TabReachesTheToolbarAndFocusIsVisible)
{
    ASSERT_TRUE(openAndWait("/disk1/other"));
    m_main->activateWindow();
    QApplication::setActiveWindow(m_main.data());
    folder().List()->setFocus();
    ASSERT_TRUE(pump([&] { return folder().List()->hasFocus(); }, 5s));
    // Up to 60 Tab presses record the name of each widget that takes focus. The loop stops early
    // when no widget has focus.
    std::set<std::string> reached;
    for (int i = 0; i < 60; ++i) {
        QWidget* now = QApplication::focusWidget();
        if (!now) break;
        reached.insert(now->objectName().toStdString());
        QTest::keyClick(now, Qt::Key_Tab);
    }
    for (const char* name : {"folder_download", "folder_create", "folder_refresh", "folder_list", "main_upload"})
        EXPECT_TRUE(reached.count(name)) << name;
    // A focused button looks different from the same button without focus.
    auto* refresh = m_main->Find<QPushButton>("folder_refresh");
    refresh->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump([&] { return refresh->hasFocus(); }, 5s));
    // The grabbed image with focus must differ from the image without it, which proves focus
    // changes how the button is drawn.
    const QImage focused = refresh->grab().toImage();
    folder().List()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump([&] { return !refresh->hasFocus(); }, 5s));
    EXPECT_NE(refresh->grab().toImage(), focused);
}

TEST_F(BrowserBox, SmallThingsTheCountTheDiskOrderAndNewFolderInResults)
{
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    // The disks in name order, not in the storage answer's reverse order.
    ASSERT_TRUE(folder().AtRoot());
    ASSERT_GE(folder().Files().size(), 2u);
    // Disk order: disk1 must precede disk2 at the root.
    EXPECT_EQ(folder().Files()[0]->name, "disk1");
    EXPECT_EQ(folder().Files()[1]->name, "disk2");
    auto* count = m_main->Find<QLabel>("folder_count");
    const struct {
        const char* folder;  // opened, or searched for with a leading "?"
        const char* count;   // null: "<n> results" for more than one
    } cases[] = {{"/disk1/Family Photos 2024", "1 item, 0 selected"},
                 {"/disk1/other", "3 items, 0 selected"},
                 {"?z.txt", "1 result"},
                 {"?inner", "1 result"},
                 {"?in", nullptr}};  // several: the plural
    // Each search first reopens /disk1, so every case starts from a folder and not from the
    // previous results.
    for (const auto& c : cases) {
        if (c.folder[0] == '?') {
            ASSERT_TRUE(openAndWait("/disk1"));
            folder().Search(c.folder + 1);
            ASSERT_TRUE(pump([&] { return folder().InSearch() && !folder().Files().empty(); })) << c.folder;
            pumpFor(200ms);
            // Search results are no folder to create in.
            EXPECT_FALSE(enabled("folder_create")) << c.folder;
        } else {
            ASSERT_TRUE(openAndWait(c.folder)) << c.folder;
            EXPECT_TRUE(enabled("folder_create")) << c.folder;
        }
        // A null count expects "<n> results", with n taken from the rows. For "?in" that covers
        // the several matches of "in".
        const std::string want = c.count ? c.count : std::to_string(folder().Files().size()) + " results";
        // The plural case requires more than one row. The other cases require at least one.
        EXPECT_GT(folder().Files().size(), c.count ? 0u : 1u);
        EXPECT_EQ(count->text().toStdString(), want) << c.folder;
    }
}

TEST_F(BrowserBox, AFolderFoundBySearchOpensAtItsFullPath)
{
    // Into the disk as a person goes, from the root's list, then a search.
    ASSERT_TRUE(folder().AtRoot());
    const int disk = indexOf("disk1");
    ASSERT_GE(disk, 0);
    int applied = folder().PagesApplied();
    // Activate opens a row the way a double click would, so the path comes from the root's record
    // for disk1.
    folder().Activate(disk);
    ASSERT_TRUE(pump([&] { return folder().PagesApplied() > applied && !folder().Loading(); }));
    EXPECT_EQ(folder().CurrentPath(), "/disk1");
    folder().Search("#");
    const std::string name = "\u7b2c #2 \u5929";
    ASSERT_TRUE(pump([&] { return folder().InSearch() && indexOf(name) >= 0; })) << m_box.output();
    applied = folder().PagesApplied();
    folder().Activate(indexOf(name));
    ASSERT_TRUE(pump([&] { return folder().PagesApplied() > applied && !folder().Loading(); }));
    // The found folder must open at its full path under "Family Photos 2024", and search mode must
    // end.
    const std::string found = "/disk1/Family Photos 2024/" + name;
    EXPECT_EQ(folder().CurrentPath(), found);
    EXPECT_FALSE(folder().InSearch());
    ASSERT_EQ(folder().Files().size(), 1u) << m_box.output();
    EXPECT_EQ(folder().Files()[0]->path, found + "/in.txt");
}

TEST_F(BrowserBox, RootDisablesTheFourButtonsAndUploadAndIgnoresDrops)
{
    ASSERT_TRUE(folder().AtRoot());
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create", "main_upload"})
        EXPECT_FALSE(enabled(name)) << name;
    // The same local file is dropped twice: at the root, where it must be ignored, and inside a
    // folder, where it must upload.
    filetest::makeFile(m_local.file("dropped.txt"), "dropped");
    drop(m_local.file("dropped.txt"));
    pumpFor(500ms);
    EXPECT_EQ(m_main->DropsAccepted(), 0);
    // Nothing may be queued in the upload manager at all, which covers drops accepted quietly as
    // well as counted ones.
    EXPECT_TRUE(transfers::UploadManager::Instance().snapshot(false).empty());

    // Inside a folder the same drop uploads.
    ASSERT_TRUE(openAndWait("/disk1/other"));
    ASSERT_TRUE(pump([&] { return enabled("main_upload"); }));
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create"})
        EXPECT_TRUE(enabled(name)) << name;
    // Answers the confirmation box the upload shows before it queues.
    viewstest::BoxDriver confirm;  // the upload asks before it queues
    drop(m_local.file("dropped.txt"));
    // On failure, DropState() is printed to show why the drop was not taken.
    ASSERT_EQ(m_main->DropsAccepted(), 1) << m_main->DropState();
    // The upload finishing is seen by reading the box's copy of the file, for up to 30 s.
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
        // Both branches name a.txt. Every case starts from a.txt, which only the last, accepted
        // case renames.
        const int index = indexOf(c.accepted ? "a.txt" : "a.txt");
        ASSERT_GE(index, 0);
        folder().StartRename(index);
        FolderListItemView* item = folder().RowItem(index);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->Edit()->isVisible());
        item->Edit()->setText(QString::fromStdString(c.name));
        QTest::keyClick(item->Edit(), Qt::Key_Return);
        pumpFor(200ms);
        // For a refused name, the target file exists only when it is b.bin, which was already
        // there. For the accepted name the left side is false, and so is the right.
        EXPECT_EQ(filetest::exists(real(std::string("/disk1/other/") + c.name)) && !c.accepted,
                  std::string(c.name) == "b.bin")
            << c.name;
        EXPECT_EQ(filetest::exists(real("/disk1/other/a.txt")), !c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(folder().Files()[index]->name, "a.txt") << c.name;
            folder().CancelEdit();
        } else {
            // In its place by name: after "c.JPG".
            EXPECT_EQ(folder().Files().back()->name, "renamed.txt");
            EXPECT_EQ(readAll(real("/disk1/other/renamed.txt")), "alpha");
        }
    }
    // The extension decides the type whatever its case.
    EXPECT_EQ(folder().Files()[indexOf("c.JPG")]->kind, 7);
}

// The text of the error toast in view, or "" when none shows; the toasts
// are closed on the way.
std::string takeToast()
{
    // The text of the last visible toast is returned. Every toast found is closed, visible or not,
    // so the next case starts with none.
    std::string text;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* label = w->findChild<QLabel*>(QStringLiteral("err_toast"));
        if (label && w->isVisible()) text = label->text().toStdString();
        if (label) w->close();
    }
    return text;
}

TEST_F(BrowserBox, ARenameSaysWhyItIsRefusedAndPutsTheEntryInItsPlace)
{
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const std::string dots = "\u201c.\u201d and \u201c..\u201d cannot be used as names.";
    const struct {
        const char* from;
        const char* to;
        // The list after each case. Cases build on each other: d.txt exists only after the third
        // case, and the fourth renames it to 0.txt.
        std::string toast;  // empty: accepted
        std::vector<std::string> order;
    } cases[] = {{"a.txt", "..", dots, {"a.txt", "b.bin", "c.JPG"}},
                 {"a.txt", ".", dots, {"a.txt", "b.bin", "c.JPG"}},
                 {"a.txt", "d.txt", "", {"b.bin", "c.JPG", "d.txt"}},
                 {"d.txt", "0.txt", "", {"0.txt", "b.bin", "c.JPG"}}};
    for (const auto& c : cases) {
        takeToast();
        const int index = indexOf(c.from);
        ASSERT_GE(index, 0) << c.from;
        folder().StartRename(index);
        FolderListItemView* item = folder().RowItem(index);
        ASSERT_TRUE(item && item->Edit()->isVisible()) << c.to;
        item->Edit()->setText(QString::fromUtf8(c.to));
        QTest::keyClick(item->Edit(), Qt::Key_Return);
        pumpFor(300ms);
        EXPECT_EQ(takeToast(), c.toast) << c.to;
        // A refused rename leaves the editor open, so it is cancelled before the next case.
        if (!c.toast.empty()) folder().CancelEdit();
        std::vector<std::string> names;
        for (const auto& f : folder().Files()) names.push_back(f->name);
        EXPECT_EQ(names, c.order) << c.to;
        // The rows show the same order as the list behind them.
        for (size_t i = 0; i < c.order.size(); ++i) {
            // Rows exist only for entries that are built, so a missing row is skipped rather than
            // failed.
            if (FolderListItemView* row = folder().RowItem(int(i))) {
                EXPECT_EQ(row->Index(), int(i)) << c.to;
            }
        }
    }
}

TEST_F(BrowserBox, TheHeaderNamesTheBoxAndNoTransferBadgeFloatsWithoutItsEntry)
{
    // The box's name, not the account (for a bind-code login, the code).
    auto* name = m_main->Find<QPushButton>("main_user_name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("box-f"));
    // A transfer waits in the queue: the badge shows beside the transfers
    // entry, and never while that entry is hidden.
    auto& downloads = transfers::UpDownManager::Instance();
    std::vector<std::string> failed;
    // One queued download is enough to make the badge count nonzero.
    ASSERT_TRUE(downloads.addTasks({{"/disk1/other/a.txt", m_local.path(), 5, 0}}, 0, failed));
    ASSERT_FALSE(downloads.snapshot(false).empty());
    QWidget* entry = m_main->Find("down_trans");
    QWidget* badge = m_main->Find("main_count");
    // Badge visibility is recomputed only on this call, so it is made after each change to the
    // entry's visibility.
    m_main->RefreshTransferCount();
    EXPECT_FALSE(entry->isHidden());
    EXPECT_FALSE(badge->isHidden());
    entry->hide();
    m_main->RefreshTransferCount();
    EXPECT_TRUE(badge->isHidden());
    entry->show();
    // The download manager is a process-wide instance, so its queue is emptied to keep this task
    // out of later tests.
    downloads.clear(0);
}

TEST_F(BrowserBox, PasteIntoItsOwnSubfolderDoesNothing)
{
    ASSERT_TRUE(openAndWait("/disk1/mixed"));
    const int sub = indexOf("sub");
    ASSERT_GE(sub, 0);
    // Selects "sub" alone and copies it with Ctrl+C. The clipboard must then hold one entry.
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
    // A paste that happens empties the clipboard.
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
    // The menu is a separate top-level window, so all top-levels are searched until a visible
    // rb_download button shows up.
    ASSERT_TRUE(pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = w->findChild<QPushButton*>(QStringLiteral("rb_download")); b && b->isVisible()) entry = b;
        }
        return entry != nullptr;
    }, 5s));
    // The rename entry is visible for this single selected file.
    EXPECT_FALSE(entry->window()->findChild<QPushButton*>(QStringLiteral("rb_rename"))->isHidden());
    entry->click();
    const std::string want = filetest::patternBytes(300000, 3);
    // Up to 60 s for the 300000-byte file to arrive whole in the chosen folder.
    EXPECT_TRUE(pump([&] { return readAll(m_local.file("b.bin")) == want; }, 60s));
}

class LateBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.152"; }
    // Answers to command 101 arrive 1200 ms late, so a second open can happen while the first page
    // is still pending.
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "1200", "--delay-cmd", "101"}; }
};

TEST_F(LateBox, APageArrivingAfterAFolderChangeIsDropped)
{
    open("/disk1/big");
    // Waits until /disk1/big is loading before changing folder, so its late page is certainly
    // still pending.
    ASSERT_TRUE(pump([&] { return folder().Loading() && folder().CurrentPath() == "/disk1/big"; }));
    open("/disk1/other");
    // Exactly one page is dropped: the late answer for /disk1/big.
    ASSERT_TRUE(pump([&] { return folder().PagesDropped() == 1; }, 30s));
    ASSERT_TRUE(pump([&] { return folder().AllLoaded() && !folder().Loading(); }, 30s));
    EXPECT_EQ(folder().CurrentPath(), "/disk1/other");
    ASSERT_EQ(folder().Files().size(), 3u);
    // rfind with position 0 is a starts-with test. Every row must belong to /disk1/other.
    for (const auto& f : folder().Files()) EXPECT_EQ(f->path.rfind("/disk1/other/", 0), 0u) << f->path;
}

class UnreadableBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.161"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10002", "--error-cmd", "101"}; }
};

TEST_F(UnreadableBox, AFolderThatCannotBeReadIsNotShownAsEmpty)
{
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    const int applied = folder().PagesApplied();
    open("/disk1/other");
    ASSERT_TRUE(pump([&] { return folder().PagesApplied() > applied && !folder().Loading(); }, 60s)) << m_box.output();
    // The failed listing leaves no rows, yet the texts must not describe an empty folder.
    ASSERT_TRUE(folder().Files().empty());
    auto* title = m_main->Find<QLabel>("folder_empty_des");
    auto* hint = m_main->Find<QLabel>("folder_empty_des1");
    ASSERT_TRUE(title && hint);
    EXPECT_EQ(title->text(), QStringLiteral("The folder could not be read."));
    EXPECT_FALSE(hint->text().contains(QStringLiteral("Drop files"))) << hint->text().toStdString();
    EXPECT_FALSE(title->text().contains(QStringLiteral("empty"))) << title->text().toStdString();
}

class SwitchedOffBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.167"; }
};

// A box switched off under an open folder: the main window says so and
// stays; switched on again, the same folder is read again, with no login.
TEST_F(SwitchedOffBox, TheWindowSaysTheBoxIsGoneAndIsBackInTheFolderWhenItReturns)
{
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    ASSERT_TRUE(openAndWait("/disk1/other")) << m_box.output();
    // A box on for a while: the client's discovery keeps asking whether it is
    // still there. Stopped, it answers nothing: no keep-alive, no command.
    ASSERT_TRUE(pump([&] { return m_box.output().find("discovery: 1027 from") != std::string::npos; }, 150s));
    // SIGSTOP freezes the box without closing its sockets, so the client meets silence and not a
    // closed connection.
    ASSERT_EQ(::kill(m_box.pid(), SIGSTOP), 0);
    auto banner = [&] { return m_main ? m_main->findChild<QLabel*>(QStringLiteral("main_box_lost")) : nullptr; };
    // Either outcome ends the wait, so a main window that closed fails at once with the message
    // below instead of timing out.
    ASSERT_TRUE(pump([&] { return m_login->loginAgain > 0 || (banner() && banner()->isVisible()); }, 90s));
    EXPECT_EQ(m_login->loginAgain, 0) << "the main window closed without a word";
    ASSERT_TRUE(banner() && banner()->isVisible());
    const QString said = banner()->text();
    EXPECT_TRUE(said.contains(QStringLiteral("connection to the box was lost")) ||
                said.contains(QStringLiteral("box cannot be reached")))
        << said.toStdString();
    EXPECT_TRUE(m_main->isVisible());

    // The stopped process is killed and a new box is started, which brings the same box back.
    m_box.kill9();
    ASSERT_TRUE(startBox()) << m_box.output();
    const int applied = folder().PagesApplied();
    // The banner must go, and the same folder must be read again with a new page.
    ASSERT_TRUE(
        pump([&] { return !banner()->isVisible() && folder().PagesApplied() > applied && !folder().Loading(); }, 120s))
        << banner()->text().toStdString();
    EXPECT_EQ(folder().CurrentPath(), "/disk1/other");
    EXPECT_EQ(folder().Files().size(), 3u);
    EXPECT_EQ(m_login->loginAgain, 0);
    EXPECT_TRUE(m_main->isVisible());
}

class SearchFailBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.168"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10002", "--error-cmd", "113"}; }
};

// A failed search says so where the results go, with no popup over the window.
TEST_F(SearchFailBox, AFailedSearchShowsInTheResultsNotInAPopup)
{
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    ASSERT_TRUE(openAndWait("/disk1/other"));
    takeToast();
    folder().Search("a");
    // A failed search ends in search mode with no rows and loading finished.
    ASSERT_TRUE(pump([&] { return folder().InSearch() && !folder().Loading() && folder().Files().empty(); }, 60s));
    pumpFor(300ms);
    // Any visible top-level other than the main and login windows counts as a popup.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w != m_main.data() && w != m_login.data() && w->isVisible())
            << "popup " << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    auto* title = m_main->Find<QLabel>("folder_empty_des");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("The search failed."));
    EXPECT_FALSE(m_main->Find<QLabel>("folder_empty_des1")->text().contains(QStringLiteral("Drop files")));
}

class ExpiredBox : public BrowserBox {
protected:
    const char* boxAddress() override { return "127.0.0.153"; }
    // Command 101 answers with code 10223, so opening a folder ends the session.
    std::vector<std::string> boxArgs() override { return {"--error-code", "10223", "--error-cmd", "101"}; }
};

TEST_F(ExpiredBox, SessionEndedByTheBoxReturnsToTheLoginWindowOnce)
{
    open("/disk1/other");
    ASSERT_TRUE(pump([&] { return m_login->loginAgain > 0; }, 30s)) << m_box.output();
    // Two more seconds give any repeated session-end handling time to raise loginAgain past 1.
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
        // A free port that nothing listens on, so the web service addresses fail quickly. The
        // probe address is set empty.
        const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort("127.0.0.1"));
        setEnv("OMBRIX_WEB_SERVICE_URL", closed);
        setEnv("OMBRIX_TQSL_BASE_URL", closed);
        setEnv("OMBRIX_WEB_SERVICE_FALLBACK_IP", "127.0.0.1");
        setEnv("OMBRIX_INTERNET_PROBE_URL", "");
        // The real login window builds the main window through this factory, and TearDown resets
        // it.
        CLoginWindowBase::SetMainWindowFactory([](CLoginWindowBase* login) -> QWidget* { return ShowMainWindow(login); });
        m_realLogin = new CLoginWindowBase();
        ASSERT_TRUE(m_realLogin->Create());
        m_realLogin->show();
        // SendMessage returns only after the login-done handling, so MainWindow() is already set
        // when it is read.
        platform::SendMessage(m_realLogin->Handle(), UM_LOGIN_DONE_LOCAL, 0, 0);
        // dynamic_cast gives null if the factory produced anything other than a MainView, and
        // SetUp's check then fails.
        m_main = dynamic_cast<MainView*>(m_realLogin->MainWindow());
    }
};

TEST_F(ExpiredLoginBox, TheLoginWindowHandsOverAndComesBackOnce)
{
    EXPECT_FALSE(m_realLogin->isVisible());
    EXPECT_TRUE(m_main->isVisible());
    int shown = 0;
    // Every 5 ms, counts each change of the login window from hidden to visible, so a window shown
    // twice counts 2.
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
    // The main window is deleted, not only hidden, once the login window has taken over.
    EXPECT_TRUE(m_main.isNull());
    EXPECT_TRUE(m_realLogin->isVisible());
}

}  // namespace
