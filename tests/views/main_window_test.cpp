// The main window against zelvik-boxsim on the offscreen platform: a box
// that answers every command 8 s late never holds the window's thread
// (showing the window, rename, new folder); a new folder is made only under
// a free name; log-out from the account menu closes an open error box,
// clears the session and returns to the login window once; boxes and toasts
// belong to the main window while it lives and to the login window after;
// "Copy address" puts the web-link builder's link on the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "UIView/main_view.h"
#include "UIView/setting_menu.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "facade/tunnel/web_link.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/ui_block_probe.h"
#include "tests/views/views_test_support.h"
#include "tq_client/session/router_task.h"
#include "transfers/online_edit/online_edit.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;
using viewstest::pump;
using viewstest::pumpFor;

namespace {

constexpr const char* kOddName = "a b #%中.txt";

// Test fixture: SetUp makes the folder tree and points the box at a delay file before the box
// starts, showMain takes the program's login window through to the main window, and each derived
// suite gives its own boxAddress.
class MainWindowBox : public FacadeBox {
protected:
    // The box is started with the delay file's path, so setDelay can change how late its answers
    // come while a test runs.
    std::vector<std::string> boxArgs() override { return {"--delay-file", m_delayFile}; }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
        // Set ahead of FacadeBox::SetUp so that boxArgs already has a path when the box is run.
        m_delayFile = m_local.file("delay.txt");
        // The transfer queues and the editing cache stay in the test's folder.
        std::filesystem::create_directories(m_local.path() + "/Ombrix");
        setEnv("APPDATA", m_local.path());
        // The tree the tests use: "New folder" takes the first proposed name, a.txt is both the
        // rename target and a taken name, and kOddName is the row whose address is copied.
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/other"));
        filetest::makeDir(real("/disk1/other/New folder"));
        filetest::makeFile(real("/disk1/other/a.txt"), "alpha");
        filetest::makeFile(real(std::string("/disk1/other/") + kOddName), "odd");
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
    }

    void TearDown() override
    {
        // Every main window left open gets SetQuitOnDestroy(false), including ones m_main no
        // longer tracks, such as after a log-out.
        delete m_login.data();
        m_main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* main = dynamic_cast<MainView*>(w)) main->SetQuitOnDestroy(false);
        }
        viewstest::closeWindows(nullptr, nullptr);
        // Answers go back to prompt before waiting, so jobs still in flight are not each held up
        // by a late answer.
        setDelay(0);
        EXPECT_TRUE(WaitForWindowJobs(60s));
        FacadeBox::TearDown();
    }

    // The ASSERT only leaves this helper, so a failed write stops nothing in the calling test.
    void setDelay(int ms) { ASSERT_TRUE(testsupport::writeFile(m_delayFile, std::to_string(ms))); }

    // The program's login window hands over to the main window.
    void showMain()
    {
        // The factory is set only for this one hand-over and cleared at once, so later logins in
        // the process do not reuse it.
        CLoginWindowBase::SetMainWindowFactory(
            [](CLoginWindowBase* login) -> QWidget* { return ShowMainWindow(login); });
        m_login = new CLoginWindowBase();
        ASSERT_TRUE(m_login->Create());
        m_login->show();
        platform::SendMessage(m_login->Handle(), UM_LOGIN_DONE_LOCAL, 0, 0);
        CLoginWindowBase::SetMainWindowFactory(nullptr);
        // dynamic_cast gives null if the login window holds no MainView, and the ASSERT below
        // stops the test there.
        m_main = dynamic_cast<MainView*>(m_login->MainWindow());
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
    }

    FolderTabView& folder() { return m_main->Folder(); }

    // Posts an open request and waits until the folder shows `path`, is not loading, and has
    // applied a page after the post. Example: with applied = 3, a count of 3 from an earlier
    // listing of the same path does not count; 4 does.
    bool openAndWait(const std::string& path, std::chrono::milliseconds limit = 20s)
    {
        // The record is handed over through the message's WPARAM, and this helper never frees it.
        auto* rec = new ZelFile;
        rec->path = path;
        // Takes the part after the last '/'. With no '/', npos + 1 wraps to 0 and the whole path
        // is used.
        rec->name = path.substr(path.rfind('/') + 1);
        rec->kind = kZelKindFolder;
        const int applied = folder().PagesApplied();
        platform::PostMessage(m_main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<ui::WPARAM>(rec), 0);
        return pump(
            [&] { return folder().CurrentPath() == path && !folder().Loading() && folder().PagesApplied() > applied; },
            limit);
    }

    // A linear search that returns the first row with that exact name, or -1 when there is none.
    int indexOf(const std::string& name)
    {
        const auto& files = folder().Files();
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i]->name == name) return int(i);
        }
        return -1;
    }

    // Types `text` into the open edit of `index` and ends the edit; waits
    // for the box's answer.
    bool finishEdit(int index, const std::string& text, std::chrono::milliseconds limit = 20s)
    {
        // Returns false at once when the row has no item or no open edit, without waiting.
        FolderListItemView* item = folder().RowItem(index);
        if (!item || !item->Edit()) return false;
        item->Edit()->setText(QString::fromStdString(text));
        // The edit widget and FinishEdit get the same text. The wait ends when EditPending clears,
        // so a refused name still counts as a finished wait.
        folder().FinishEdit(index, text);
        return pump([&] { return !folder().EditPending(); }, limit);
    }

    // Returns the first visible toast among the top-level widgets, or null.
    static QWidget* visibleToast()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && dynamic_cast<ErrToastView*>(w)) return w;
        }
        return nullptr;
    }

    testsupport::TempDir m_local;
    std::string m_delayFile;
    QPointer<CLoginWindowBase> m_login;
    QPointer<MainView> m_main;
};

class LateBox : public MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.156"; }
};

TEST_F(LateBox, WindowThreadKeepsProcessingEventsWhileEveryAnswerIs8SecondsLate)
{
    setDelay(8000);
    viewstest::BlockProbe probe;
    probe.start();
    showMain();
    EXPECT_TRUE(m_main->isVisible());
    // The limits are 90 s because each answer from the box comes 8 s late.
    ASSERT_TRUE(pump([&] { return !folder().Loading() && !folder().Files().empty(); }, 90s)) << m_box.output();
    ASSERT_TRUE(openAndWait("/disk1/other", 90s)) << m_box.output();

    const int a = indexOf("a.txt");
    ASSERT_GE(a, 0);
    folder().StartRename(a);
    ASSERT_TRUE(finishEdit(a, "a2.txt", 60s));
    EXPECT_TRUE(std::filesystem::exists(real("/disk1/other/a2.txt")));
    EXPECT_FALSE(std::filesystem::exists(real("/disk1/other/a.txt")));

    // The new folder's row is inserted at index 0, which is why finishEdit uses index 0.
    folder().CreateFolder();
    ASSERT_TRUE(finishEdit(0, "made late", 60s));
    EXPECT_TRUE(std::filesystem::is_directory(real("/disk1/other/made late")));
    probe.stop();
    // The probe's worst wait has to stay under 100 ms across the whole flow: showing the window,
    // listing, rename and new folder.
    EXPECT_LT(probe.worstWaitMs(), 100) << "the window's thread waited on the box; longest stall "
                                        << probe.worstStallMs() << " ms";
}

class FreeNameBox : public MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.157"; }
};

TEST_F(FreeNameBox, NewFolderProposesAFreeNameAndATakenOneCreatesNothing)
{
    showMain();
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const size_t before = folder().Files().size();
    folder().CreateFolder();
    // The row is added right away, without pumping, so no answer from the box is needed to add it.
    ASSERT_EQ(folder().Files().size(), before + 1);
    // "New folder" already exists, so the first free proposal is "New folder (2)".
    EXPECT_EQ(folder().Files()[0]->name, "New folder (2)");

    // A taken name: refused, nothing made, the edit stays open on the name.
    ASSERT_TRUE(finishEdit(0, "a.txt"));
    EXPECT_NE(visibleToast(), nullptr);
    EXPECT_EQ(folder().RenameIndex(), 0);
    // Confirming the refused name again is refused again.
    ASSERT_TRUE(finishEdit(0, "a.txt"));
    EXPECT_EQ(folder().RenameIndex(), 0);
    folder().CancelEdit();
    // Cancelling removes the row that was proposed, so the count drops back to its value before
    // the first CreateFolder.
    EXPECT_EQ(folder().Files().size(), before);
    std::vector<std::string> names;
    // The disk holds only the three entries made in SetUp. No folder named a.txt and no "New
    // folder (2)" was made.
    for (const auto& e : std::filesystem::directory_iterator(real("/disk1/other")))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"New folder", "a b #%中.txt", "a.txt"}));

    // The proposed name is accepted as it is.
    folder().CreateFolder();
    // Nothing was made, so the proposal is again "New folder (2)", and confirming it unchanged
    // creates it.
    ASSERT_TRUE(finishEdit(0, folder().Files()[0]->name));
    EXPECT_TRUE(std::filesystem::is_directory(real("/disk1/other/New folder (2)")));
}

class SessionBox : public MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.158"; }
};

TEST_F(SessionBox, BoxesAndToastsBelongToTheMainWindowThenToTheLoginWindow)
{
    showMain();
    EXPECT_EQ(ui::FrontWindow(), m_main->Handle());
    ErrToastView* toast = ShowErrToastText("over the main window");
    ASSERT_NE(toast, nullptr);
    // The toast's corner is fixed relative to the front window.
    EXPECT_EQ(toast->pos(), m_main->frameGeometry().topLeft() + QPoint(283, 100));
    EXPECT_TRUE(m_main->frameGeometry().contains(toast->frameGeometry().center()));

    QPointer<ErrBoxView> box;
    // The outer timer runs once the pump starts. It arms the inner one, then opens the box, which
    // runs modally, so the inner timer fires inside that run and closes the box after storing it.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] {
            box = ErrBoxView::Current();
            if (box) box->Close(ui::IDOK);
        });
        ShowErrorCodeBox(10310);
    });
    ASSERT_TRUE(pump([&] { return !box.isNull(); }));
    EXPECT_EQ(box->parentWidget(), m_main.data());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);

    // The log-out is posted with lParam 1. The main window is expected to go away and hand the
    // front over to the login window.
    platform::PostMessage(m_main->Handle(), UM_LOGOUT, 0, 1);
    ASSERT_TRUE(pump([&] { return m_main.isNull(); }, 30s));
    EXPECT_EQ(ui::FrontWindow(), m_login->Handle());
    ErrToastView* after = ShowErrToastText("over the login window");
    EXPECT_EQ(after->pos(), m_login->frameGeometry().topLeft() + QPoint(283, 100));
}

TEST_F(SessionBox, LogOutFromTheAccountMenuClosesTheErrorBoxClearsTheSessionAndReturnsOnce)
{
    showMain();
    ASSERT_FALSE(zel_currentUserName().empty());
    // A session is held before log-out, shown by a first byte that is not NUL.
    ASSERT_NE(tqBoxState().session[0], '\0');
    int shown = 0;
    bool was = m_login->isVisible();
    QTimer watch;
    // Counts hidden-to-shown changes of the login window every 5 ms. More than one would mean the
    // window came back more than once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool now = m_login && m_login->isVisible();
        if (now && !was) ++shown;
        was = now;
    });
    watch.start(5);

    // An error box is open when the log-out is chosen; the box's run ends.
    int boxResult = -1;
    bool boxEnded = false;
    // Same nesting as above: 50 ms into the error box's modal run, the log-out button in the
    // account menu is clicked. A failed ASSERT there only leaves the lambda.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] {
            m_main->OpenAccountMenu();
            SettingMenu* menu = m_main->AccountMenu();
            ASSERT_NE(menu, nullptr);
            menu->Find<QPushButton>("st_change")->click();
        });
        boxResult = ShowErrBox(m_main, "open during log-out");
        boxEnded = true;
    });
    ASSERT_TRUE(pump([&] { return boxEnded; }, 30s));
    // The box's run ends with IDCANCEL even though no button of the box was pressed.
    EXPECT_EQ(boxResult, ui::IDCANCEL);
    ASSERT_TRUE(pump([&] { return m_main.isNull() && m_login->isVisible(); }, 30s));
    // One more second of events, so a second return to the login window would still be counted.
    pumpFor(1s);
    watch.stop();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(zel_currentUserName(), "");
    EXPECT_EQ(tqBoxState().session[0], '\0') << m_box.output();
}

// label names the test instance. tunnel switches the device to tunnel mode before the copy.
struct AddressCase {
    const char* label;
    bool tunnel;
};

class CopyAddressBox : public MainWindowBox, public ::testing::WithParamInterface<AddressCase> {
protected:
    const char* boxAddress() override { return "127.0.0.159"; }
};

TEST_P(CopyAddressBox, CopyAddressPutsTheWebLinkOfTheEncodedPathOnTheClipboard)
{
    showMain();
    ASSERT_TRUE(openAndWait("/disk1/other"));
    ZelDevice dev = zel_currentDevice();
    // Each unsafe byte is percent-encoded: space %20, '#' %23, '%' %25, and the non-ASCII
    // character as its three UTF-8 bytes.
    std::string expected = std::string("http://") + boxAddress() + "/disk1/other/a%20b%20%23%25%E4%B8%AD.txt";
    if (GetParam().tunnel) {
        dev.host = "127.0.0.1";
        dev.connectionMode = kZelModeTunnel;
        zel_setCurrentDevice(dev);
        // Through the tunnel, the link points at the local host and the web port instead of the
        // box's address.
        expected = "http://127.0.0.1:" + std::to_string(zel_webPort()) + "/disk1/other/a%20b%20%23%25%E4%B8%AD.txt";
    }
    const int i = indexOf(kOddName);
    ASSERT_GE(i, 0);
    QApplication::clipboard()->clear();
    // The context menu is a separate top-level, so the wait below searches every visible top-level
    // for the rb_copyaddr button.
    folder().ShowRbMenu(i, m_main->mapToGlobal(QPoint(300, 200)));
    QPushButton* copy = nullptr;
    ASSERT_TRUE(pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && (copy = w->findChild<QPushButton*>(QStringLiteral("rb_copyaddr")))) return true;
        }
        return false;
    }));
    copy->click();
    const std::string onClipboard = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(onClipboard, expected);
    // The clipboard must also match MakeWebLink called with the same device, mode and path, so the
    // menu and the builder agree.
    EXPECT_EQ(onClipboard,
              MakeWebLink(dev.host, GetParam().tunnel, zel_webPort(), std::string("/disk1/other/") + kOddName, ""));
    QWidget* toast = visibleToast();
    ASSERT_NE(toast, nullptr);
    bool copied = false;
    // Passes if any label of the toast shows the localized copied text.
    for (QLabel* l : toast->findChildren<QLabel*>()) copied = copied || l->text() == LangQ("TQ_UI_MSG_COPYED");
    EXPECT_TRUE(copied);
}

// The generator names the instances after each case's label: lan and tunnel.
INSTANTIATE_TEST_SUITE_P(LanAndTunnel, CopyAddressBox,
                         ::testing::Values(AddressCase{"lan", false}, AddressCase{"tunnel", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Documents open through online editing with an opener stand-in that
// records the file it was given and saves a change into it, as an editor
// would.
class DocumentBox : public MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.161"; }

    void SetUp() override
    {
        MainWindowBox::SetUp();
        m_opened = m_local.file("opened.txt");
        const std::string script = m_local.file("editor.sh");
        ASSERT_TRUE(testsupport::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_opened +
                                                       "'\nprintf 'saved by the stand-in\\n' >> \"$1\"\n"));
        // owner_all includes execute, so the script can be run as the open command.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        setEnv("OMBRIX_OPEN_COMMAND", script);
        filetest::makeFile(real("/disk1/other/notes.txt"), "first line\n");
    }

    void doubleClick(int index)
    {
        ui::AdapterListView* list = folder().List();
        const QModelIndex at = list->model()->index(index, 0);
        // Scrolled first, so visualRect gives a point inside the viewport.
        list->scrollTo(at);
        // As the window system delivers it: a click, then the second press
        // as a double click.
        const QPoint centre = list->visualRect(at).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    }

    std::string m_opened;
};

TEST_F(DocumentBox, DoubleClickOpensTheTextFileWithProgressInItsRowAndTheSaveReachesTheBox)
{
    showMain();
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const int i = indexOf("notes.txt");
    ASSERT_GE(i, 0);
    bool progressShown = false;
    QTimer watch;
    // Polled every 5 ms because the row's progress may be shown only for a short time.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (FolderListItemView* row = folder().RowItem(i); row && row->OpenProgressShown())
            progressShown = progressShown || row->Find("folder_down_item")->isVisible();
    });
    watch.start(5);
    setDelay(1500);  // a fetch slow enough to be seen
    doubleClick(i);
    ASSERT_TRUE(pump([&] { return std::filesystem::exists(m_opened); }, 30s)) << m_box.output();
    setDelay(0);
    EXPECT_TRUE(progressShown);
    ASSERT_TRUE(pump(
        [&] { return testsupport::readFile(real("/disk1/other/notes.txt")) == "first line\nsaved by the stand-in\n"; },
        30s))
        << testsupport::readFile(real("/disk1/other/notes.txt"));
    watch.stop();
    // Once the open has finished, no row is still opening and the row's progress is hidden again.
    EXPECT_TRUE(pump([&] { return folder().OpeningCount() == 0 && !folder().RowItem(i)->OpenProgressShown(); }, 5s));
}

TEST_F(DocumentBox, CancelDuringASlowFetchOpensNothing)
{
    showMain();
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const int i = indexOf("notes.txt");
    ASSERT_GE(i, 0);
    // The count is the process's: an earlier test's job counts too.
    const int endedBefore = transfers::OnlineEdit::Instance().openJobsEnded();
    setDelay(4000);
    doubleClick(i);
    // A 4 s delay keeps the fetch running long enough for the row's cancel button to be shown.
    ASSERT_TRUE(pump([&] { return folder().RowItem(i) && folder().RowItem(i)->OpenProgressShown(); }));
    auto* cancel = folder().RowItem(i)->Find<QPushButton>("folder_down_cancel");
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(cancel->isVisible());
    cancel->click();
    // Cancelling takes effect at once, without a round trip to the box.
    EXPECT_EQ(folder().OpeningCount(), 0);
    EXPECT_FALSE(folder().RowItem(i)->OpenProgressShown());
    setDelay(0);
    // Waits until the cancelled job has ended, then pumps one more second so that a late open
    // would still run before the checks.
    ASSERT_TRUE(pump([&] { return transfers::OnlineEdit::Instance().openJobsEnded() > endedBefore; }, 30s));
    pumpFor(1s);
    EXPECT_FALSE(std::filesystem::exists(m_opened));
    EXPECT_EQ(testsupport::readFile(real("/disk1/other/notes.txt")), "first line\n");
}

// A box that lists a row as "notes.txt" while its path names another file:
// the opener must never be handed that other file.
class LyingPathBox : public DocumentBox {
protected:
    const char* boxAddress() override { return "127.0.0.165"; }
    std::vector<std::string> boxArgs() override
    {
        // Builds on the base arguments, so the delay file is still passed to the box.
        std::vector<std::string> args = DocumentBox::boxArgs();
        // The listing shows notes.txt, but the row's path points at run.desktop.
        args.insert(args.end(), {"--listing-path", "notes.txt=/disk1/other/run.desktop"});
        return args;
    }
};

TEST_F(LyingPathBox, ARowWhosePathNamesAnotherFileIsNotOpened)
{
    // The other file really exists, so an open that followed the path would find a file.
    filetest::makeFile(real("/disk1/other/run.desktop"), "[Desktop Entry]\nExec=false\n");
    showMain();
    ASSERT_TRUE(openAndWait("/disk1/other"));
    const int i = indexOf("notes.txt");
    ASSERT_GE(i, 0);
    doubleClick(i);
    // Straight after the double click, no open has been started for the row.
    EXPECT_EQ(folder().OpeningCount(), 0);
    pumpFor(1s);
    EXPECT_FALSE(std::filesystem::exists(m_opened)) << testsupport::readFile(m_opened);
}

}  // namespace
