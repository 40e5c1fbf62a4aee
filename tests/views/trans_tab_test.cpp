// The transfers tab inside the main window on the offscreen platform, with
// the real transfer managers and their SQLite files against zelvik-boxsim:
// section titles, speed texts and the stall rule, the pause-all ready flag,
// messages that arrive while the tab is hidden, and the queues as they were
// after a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdio>

#include "UIView/main_view.h"
#include "UIView/trans_tab_view.h"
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
using viewstest::pump;

namespace {

TaskPtr task(int32_t seq, int32_t status, double speed = 0, uint32_t startTick = 0)
{
    auto t = std::make_shared<UPLOAD_TASK>();
    t->task_seq = seq;
    t->status = status;
    t->src = "/local/f" + std::to_string(seq) + ".bin";
    t->dst = "/disk1/up";
    t->fsize = 1000;
    t->process = 500;
    t->speed = speed;
    t->start_time = startTick;
    return t;
}

struct TitleCase {
    trans::List list;
    const char* control;
    int count;
    std::string expected;
};

class TransTabBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.157"; }

    void fillBox() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/up"));
        filetest::makeDir(real("/disk1/src"));
        for (int i = 0; i < 3; ++i) filetest::makeFile(real("/disk1/src/d" + std::to_string(i) + ".bin"), "payload");
    }

    void SetUp() override
    {
        MainWindowBox::SetUp();
        if (HasFatalFailure()) return;
        tab().SetClock([this] { return m_now.load(); });
    }

    TransTabView& tab() { return m_main->Transfers(); }

    // The label of the live row showing task `seq` in `list`.
    QString rowText(trans::List list, int32_t seq, const char* control)
    {
        for (TransItemView* item : tab().Adapter(list).LiveItems()) {
            if (item->Task()->task_seq == seq) {
                auto* l = item->Find<QLabel>(control);
                return l ? l->text() : QString();
            }
        }
        return QStringLiteral("<no row>");
    }

    bool showTab()
    {
        const int applied = tab().RefreshesApplied();
        m_main->ShowTransfersTab();
        return pump([&] { return tab().RefreshesApplied() > applied && !tab().RefreshRunning(); });
    }

    // Queues and starts the downloads of the three box files.
    bool startDownloads()
    {
        auto& down = transfers::UpDownManager::Instance();
        std::vector<transfers::TransferFile> files;
        for (int i = 0; i < 3; ++i) files.push_back({"/disk1/src/d" + std::to_string(i) + ".bin", m_local.path(), 7});
        std::vector<std::string> failed;
        if (!down.addTasks(files, 1, failed)) return false;
        std::vector<std::string> keys;
        for (const auto& t : down.snapshot(false)) keys.push_back(TaskKey(*t));
        down.startTasks(keys, false);
        return true;
    }

    testsupport::TempDir m_local;
    std::atomic<uint64_t> m_now{100000};
};

// Guards the section titles: the plain text for an empty list, the counted
// one otherwise, for each of the four lists.
TEST_F(TransTabBox, SectionTitlesForNoneAndThree)
{
    ASSERT_TRUE(showTab());
    const TitleCase cases[] = {
        {trans::kUpRun, "trans_up_total_name", 0, "Uploads"},
        {trans::kUpRun, "trans_up_total_name", 3, "Uploading (3)"},
        {trans::kDoRun, "trans_do_total_name", 0, "Downloads"},
        {trans::kDoRun, "trans_do_total_name", 3, "Downloading (3)"},
        {trans::kUpOver, "trans_up_over_name", 0, "Finished"},
        {trans::kUpOver, "trans_up_over_name", 3, "Finished (3)"},
        {trans::kDoOver, "trans_do_over_name", 3, "Finished (3)"},
        {trans::kDoOver, "trans_do_over_name", 0, "Finished"},
    };
    for (const TitleCase& c : cases) {
        std::array<TaskList, trans::kListCount> lists;
        for (int i = 0; i < c.count; ++i)
            lists[c.list].push_back(
                task(i + 1, c.list == trans::kUpOver || c.list == trans::kDoOver ? kTaskFinished : kTaskPaused));
        tab().ApplySnapshot(lists);
        EXPECT_EQ(text(c.control).toStdString(), c.expected) << c.control << " " << c.count;
    }
}

// Guards the first open of a long queue: rows of every list are made while
// the window idles, hidden and bound to no task, and the first snapshot only
// fills them.
TEST_F(TransTabBox, RowsMadeAheadAreFilledByTheFirstOpen)
{
    const int ahead = 720 / TransTabView::kRowHeight + 2;
    const trans::List all[] = {trans::kUpRun, trans::kUpOver, trans::kDoOver, trans::kDoRun};
    ASSERT_TRUE(pump([&] {
        for (trans::List l : all) {
            if (tab().Adapter(l).RowsMade() < ahead) return false;
        }
        return true;
    }));
    for (trans::List l : all) {
        EXPECT_TRUE(tab().Adapter(l).LiveItems().empty()) << l;
        EXPECT_EQ(tab().Adapter(l).RowsMade(), ahead) << l;
    }
    ASSERT_TRUE(showTab());
    tab().SelectPage(1);
    std::array<TaskList, trans::kListCount> lists;
    for (int i = 0; i < 5; ++i) lists[trans::kDoRun].push_back(task(i + 1, kTaskPaused));
    tab().ApplySnapshot(lists);
    ASSERT_TRUE(pump([&] { return tab().Adapter(trans::kDoRun).LiveItems().size() == 5; }));
    EXPECT_EQ(tab().Adapter(trans::kDoRun).RowsMade(), ahead);
    const QString name = rowText(trans::kDoRun, 3, "trans_name");
    EXPECT_TRUE(name.contains(QStringLiteral("f3.bin"))) << name.toStdString();
}

TEST(TransSpeedText, KilobytesUpTo1024ThenMegabytes)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0.00KB/s"}, {512.5, "512.50KB/s"}, {1024, "1024.00KB/s"}, {1025, "1.00M/s"}, {2048, "2.00M/s"}};
    for (const auto& [kb, expected] : cases) EXPECT_EQ(trans::SpeedText(kb), expected) << kb;
    EXPECT_EQ(trans::ElapsedText(3725), "01:02:05");
}

// Guards the stall rule and the totals: a running task whose last progress is
// more than 3 s old shows "0KB/s" and adds nothing to the total; the total
// of 1024 KB/s stays in KB/s, 1025 KB/s is shown in M/s.
TEST_F(TransTabBox, StalledTaskShowsZeroAndTotalsSwitchUnitsAbove1024)
{
    ASSERT_TRUE(showTab());
    m_main->KillTimer(views::kTimerTransfers);  // the test drives the ticks
    const uint32_t start = uint32_t(m_now.load());
    std::array<TaskList, trans::kListCount> lists;
    lists[trans::kUpRun] = {task(1, kTaskRunning, 512, start), task(2, kTaskRunning, 512, start)};
    tab().ApplySnapshot(lists);
    ASSERT_TRUE(pump([&] { return tab().Adapter(trans::kUpRun).LiveItems().size() == 2; }));
    m_now += 1000;
    tab().Tick();
    EXPECT_EQ(rowText(trans::kUpRun, 1, "trans_speed").toStdString(), "512.00KB/s");
    EXPECT_EQ(text("trans_up_total_speed").toStdString(), "1024.00KB/s");

    lists[trans::kUpRun] = {task(1, kTaskRunning, 512, start), task(2, kTaskRunning, 513, start)};
    tab().ApplySnapshot(lists);
    tab().Tick();
    EXPECT_EQ(text("trans_up_total_speed").toStdString(), "1.00M/s");

    // Task 2 reported 2.5 s later than task 1; 3001 ms after task 1's last
    // report only task 1 is stalled.
    lists[trans::kUpRun] = {task(1, kTaskRunning, 512, start), task(2, kTaskRunning, 513, start + 2500)};
    tab().ApplySnapshot(lists);
    m_now = start + 3001;
    tab().Tick();
    EXPECT_EQ(rowText(trans::kUpRun, 1, "trans_speed").toStdString(), "0KB/s");
    EXPECT_EQ(rowText(trans::kUpRun, 2, "trans_speed").toStdString(), "513.00KB/s");
    EXPECT_EQ(text("trans_up_total_speed").toStdString(), "513.00KB/s");
}

// Guards the ready flag: two clicks before the first worker reported start
// one worker; after its message the button offers resume-all and works again.
TEST_F(TransTabBox, TwoQuickPauseAllClicksStartOneWorker)
{
    ASSERT_TRUE(showTab());
    m_main->KillTimer(views::kTimerTransfers);
    std::array<TaskList, trans::kListCount> lists;
    lists[trans::kUpRun] = {task(1, kTaskWaiting)};
    tab().ApplySnapshot(lists);
    auto* button = m_main->Find<QPushButton>("trans_up_total_pause");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), "Pause all");
    button->click();
    button->click();
    EXPECT_EQ(tab().AllWorkersStarted(), 1);
    EXPECT_FALSE(tab().ButtonReady(true));
    ASSERT_TRUE(pump([&] { return tab().ButtonReady(true); }));
    EXPECT_EQ(button->text().toStdString(), "Resume all");
    button->click();
    EXPECT_EQ(tab().AllWorkersStarted(), 2);
    ASSERT_TRUE(pump([&] { return tab().ButtonReady(true); }));
}

// Guards the hidden tab: the managers' messages arriving while another tab
// is shown are kept, and the tab shows the new tasks when it is selected.
TEST_F(TransTabBox, MessagesWhileHiddenAreNotLost)
{
    ASSERT_TRUE(showTab());
    ASSERT_TRUE(pump([&] { return !tab().Changed(); }));
    m_main->SwitchToFolderTab();
    ASSERT_FALSE(tab().IsVisible());
    const int applied = tab().RefreshesApplied();
    ASSERT_TRUE(startDownloads());
    ASSERT_TRUE(pump([&] { return tab().Changed(); })) << "a change message was dropped while hidden";
    EXPECT_EQ(tab().RefreshesApplied(), applied) << "the hidden tab read the managers";
    ASSERT_TRUE(showTab());
    EXPECT_EQ(tab().Adapter(trans::kDoRun).GetCount() + tab().Adapter(trans::kDoOver).GetCount(), 3);
}

// Guards the badge: a click on the red counter opens the transfers tab and
// starts its timer; the folder tab stops it again.
TEST_F(TransTabBox, CounterBadgeOpensTheTab)
{
    auto* badge = m_main->Find<QLabel>("main_count");
    ASSERT_NE(badge, nullptr);
    ASSERT_FALSE(tab().IsVisible());
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_TRUE(tab().IsVisible());
    EXPECT_TRUE(m_main->HasTimer(views::kTimerTransfers));
    m_main->SwitchToFolderTab();
    EXPECT_FALSE(tab().IsVisible());
    EXPECT_FALSE(m_main->HasTimer(views::kTimerTransfers));
}

// Guards the jump of an upload row: the box folder of the task opens in the
// folder tab (its existence is asked off the window's thread).
TEST_F(TransTabBox, UploadRowJumpOpensItsBoxFolder)
{
    ASSERT_TRUE(showTab());
    m_main->KillTimer(views::kTimerTransfers);
    std::array<TaskList, trans::kListCount> lists;
    lists[trans::kUpRun] = {task(1, kTaskPaused)};
    tab().ApplySnapshot(lists);
    ASSERT_TRUE(pump([&] { return tab().Adapter(trans::kUpRun).LiveItems().size() == 1; }));
    tab().Adapter(trans::kUpRun).LiveItems()[0]->Find<QPushButton>("trans_jump")->click();
    EXPECT_TRUE(pump([&] { return m_main->Folder().CurrentPath() == "/disk1/up"; })) << m_main->Folder().CurrentPath();
    EXPECT_FALSE(tab().IsVisible());
}

// The text of the error toast in view, or "" when none shows; the toasts
// are closed on the way.
std::string takeToast()
{
    std::string text;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* label = w->findChild<QLabel*>(QStringLiteral("err_toast"));
        if (label && w->isVisible()) text = label->text().toStdString();
        if (label) w->close();
    }
    return text;
}

// Guards the skips: downloads whose file is already in the folder show as
// such in their rows, and the window says once how many were left out, not
// once per file.
TEST_F(TransTabBox, SkippedDownloadsShowAndOneToastCountsThem)
{
    takeToast();
    filetest::makeFile(m_local.file("d0.bin"), "mine");
    filetest::makeFile(m_local.file("d2.bin"), "mine too");
    auto& down = transfers::UpDownManager::Instance();
    ASSERT_TRUE(startDownloads());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return down.snapshot(false).size() == 2 && down.snapshot(true).size() == 1; }, 30s))
        << m_box.output();
    std::string toast;
    ASSERT_TRUE(pump([&] {
        toast = takeToast();
        return !toast.empty();
    }));
    EXPECT_EQ(toast, "Already in the download folder, not downloaded: 2 files");

    ASSERT_TRUE(showTab());
    tab().SelectPage(1);
    ASSERT_TRUE(pump([&] { return tab().Adapter(trans::kDoRun).LiveItems().size() == 2; }));
    for (TransItemView* row : tab().Adapter(trans::kDoRun).LiveItems()) {
        EXPECT_EQ(row->Task()->status, kTaskSkipped);
        EXPECT_EQ(row->Find<QLabel>("trans_speed")->text().toStdString(),
                  "The file already exists in the download folder.");
    }
    EXPECT_EQ(testsupport::readFile(m_local.file("d0.bin")), "mine");
    // No second toast for the same skips.
    QTest::qWait(TransTabView::kSkipToastDelayMs + 200);
    EXPECT_EQ(takeToast(), "");
}

// Guards the toast's grammar: one skipped upload is told as one file.
TEST_F(TransTabBox, OneSkippedUploadIsToldAsOneFile)
{
    takeToast();
    platform::PostMessage(m_main->Handle(), UM_UPLOAD_SKIPPED, 0, 0);
    std::string toast;
    ASSERT_TRUE(pump([&] {
        toast = takeToast();
        return !toast.empty();
    }));
    EXPECT_EQ(toast, "Already on the box, not uploaded: 1 file");
}

struct AskCase {
    const char* name;
    uint32_t msg;
    platform::WPARAM wParam;
    const char* question;
};
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class TransAskBox : public TransTabBox, public ::testing::WithParamInterface<AskCase> {};

// Guards against quitting or logging out over running transfers without a
// word: the person is asked, told they resume later, and a No keeps the
// window and the queue as they are.
TEST_P(TransAskBox, QuitOrLogoutWithTransfersAsksFirst)
{
    const AskCase& c = GetParam();
    auto& down = transfers::UpDownManager::Instance();
    std::vector<transfers::TransferFile> files;
    for (int i = 0; i < 3; ++i) files.push_back({"/disk1/src/d" + std::to_string(i) + ".bin", m_local.path(), 7});
    std::vector<std::string> failed;
    ASSERT_TRUE(down.addTasks(files, 1, failed));  // waiting, not started
    EXPECT_EQ(down.movingCount(), 3);

    viewstest::BoxDriver driver(ui::IDCANCEL);
    bool handled = false;
    m_main->HandleMessage(c.msg, c.wParam, 0, handled);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0], c.question);
    EXPECT_FALSE(m_main->LoggingOut());
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_EQ(down.movingCount(), 3);
}

const AskCase kAskCases[] = {
    {"Quit", UM_APP_EXIT, 0, "Transfers still running: 3. They stop now and resume at the next start. Quit anyway?"},
    {"Logout", UM_LOGOUT, 0,
     "Transfers still running: 3. They stop now and resume the next time you log in to this box. Log out anyway?"},
    {"LogoutKeep", UM_LOGOUT_KEEP, 0,
     "Transfers still running: 3. They stop now and resume the next time you log in to this box. Log out anyway?"},
};
INSTANTIATE_TEST_SUITE_P(Ask, TransAskBox, ::testing::ValuesIn(kAskCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TransRestartBox : public TransTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.158"; }
};

// Guards the restart: after the queues are shut down and opened again, the
// task that failed (its file is gone from the box) still shows as failed
// with its code and starts again from its row; the finished ones stay
// finished.
TEST_F(TransRestartBox, RestartShowsQueuesAsTheyWere)
{
    std::remove(real("/disk1/src/d1.bin").c_str());
    auto& down = transfers::UpDownManager::Instance();
    ASSERT_TRUE(startDownloads());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto run = down.snapshot(false);
            return run.size() == 1 && run[0]->status == kTaskFailed && down.snapshot(true).size() == 2;
        },
        30s))
        << m_box.output();

    transfers::ShutdownTransfers();
    transfers::OpenTransfersFor(zel_currentUserName(), zel_currentDevice().deviceId);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return down.snapshot(false).size() == 1 && down.snapshot(true).size() == 2; }, 10s));

    ASSERT_TRUE(showTab());
    tab().SelectPage(1);
    ASSERT_TRUE(pump([&] {
        return tab().Adapter(trans::kDoRun).LiveItems().size() == 1 &&
               tab().Adapter(trans::kDoOver).LiveItems().size() == 2;
    }));
    TransItemView* row = tab().Adapter(trans::kDoRun).LiveItems()[0];
    EXPECT_EQ(row->Task()->status, kTaskFailed);
    const std::string state = row->Find<QLabel>("trans_speed")->text().toStdString();
    EXPECT_EQ(state.rfind("Download failed (", 0), 0u) << state;
    EXPECT_NE(state, "Download failed (0)");
    EXPECT_EQ(row->Find<QPushButton>("trans_pause")->property("image").toString().toStdString(),
              "drawable/tran_con.png");
    for (TransItemView* done : tab().Adapter(trans::kDoOver).LiveItems())
        EXPECT_FALSE(done->Find<QLabel>("trans_end_time")->text().isEmpty());
    EXPECT_EQ(text("trans_do_total_name").toStdString(), "Downloading (1)");
    EXPECT_EQ(text("trans_do_over_name").toStdString(), "Finished (2)");

    // The row's button starts the failed task again: the box is asked for
    // the file once more.
    const size_t asked = countLog("d1.bin");
    row->Find<QPushButton>("trans_pause")->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return countLog("d1.bin") > asked; }, 10s)) << m_box.output();
}

}  // namespace
