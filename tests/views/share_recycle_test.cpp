// The share dialog, the shares tab and the recycle bin tab on the offscreen
// platform: the validity texts, the link choices and the result page, rows
// of records made here, and how each operation reports a failure. The tabs
// live in a main window logged in to zelvik-boxsim, whose recycle-bin and
// share commands this client does not have.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <mutex>

#include "UIView/recycle_tab_view.h"
#include "UIView/share_views.h"
#include "UIView/validity_text.h"
#include "base/display_text.h"
#include "tests/tq_client/file_box.h"
#include "tests/views/main_box.h"

using namespace std::chrono_literals;
using viewstest::pump;

namespace {

std::string label(ui::CustomBaseView* view, const char* name)
{
    auto* l = view ? view->Find<QLabel>(name) : nullptr;
    return l ? l->text().toStdString() : "<missing>";
}

std::string errorText(int code) { return GetErrorText(code); }

// ---- validity texts --------------------------------------------------------

struct ValidityCase {
    int64_t seconds;
    bool recycle;
    std::string expected;
};

class ValidityTextTest : public testing::TestWithParam<ValidityCase> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
    }
};

// Guards the rounding: whole units, one more when the next smaller unit is
// not 0; minutes are counted as minutes (90 seconds are 2 minutes, not 90).
TEST_P(ValidityTextTest, ShowsTheTimeLeft)
{
    const ValidityCase& c = GetParam();
    EXPECT_EQ(ValidityText(c.seconds, c.recycle ? kRecycleValidity : kShareValidity), c.expected) << c.seconds;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidityTextTest,
    testing::Values(ValidityCase{-1, false, "Expired"}, ValidityCase{0, false, "Never expires"},
                    ValidityCase{1, false, "Valid for 1 minutes"}, ValidityCase{60, false, "Valid for 1 minutes"},
                    ValidityCase{90, false, "Valid for 2 minutes"}, ValidityCase{3599, false, "Valid for 60 minutes"},
                    ValidityCase{3600, false, "Valid for 1 hours"}, ValidityCase{7201, false, "Valid for 2 hours"},
                    ValidityCase{7260, false, "Valid for 3 hours"}, ValidityCase{86400, false, "Valid for 1 days"},
                    ValidityCase{86401, false, "Valid for 1 days"}, ValidityCase{90000, false, "Valid for 2 days"},
                    ValidityCase{90000, true, "2 days left"}, ValidityCase{7260, true, "3 hours left"},
                    ValidityCase{90, true, "2 minutes left"},
                    // The recycle bin keeps the share texts for these two.
                    ValidityCase{-30, true, "Expired"}, ValidityCase{0, true, "Never expires"}));

TEST(ShareAddressTextTest, PasswordOnlyForProtectedLinks)
{
    ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
    EXPECT_EQ(ShareAddressText("http://s/1", ""), "Link: http://s/1");
    EXPECT_EQ(ShareAddressText("http://s/1", "x7k2"), "Link: http://s/1  Password: x7k2");
}

// ---- services made here ----------------------------------------------------

class FakeShares : public ShareService {
public:
    int Create(const ZelFileList& files, bool password, bool neverExpires, ShareResult& result) override
    {
        std::lock_guard g(lock);
        ++creates;
        lastFiles = files.size();
        lastPassword = password;
        lastNever = neverExpires;
        result.link = "http://127.0.0.1/s/abc";
        result.password = password ? "x7k2" : "";
        result.secondsLeft = neverExpires ? 0 : 7260;
        return createCode;
    }
    int List(ShareFileList& out, int64_t& bytes) override
    {
        std::lock_guard g(lock);
        ++lists;
        out = shares;
        bytes = 3 * 1024 * 1024;
        return 0;
    }
    int Cancel(const ShareFileList& which) override
    {
        std::lock_guard g(lock);
        cancelled += int(which.size());
        return cancelCode;
    }

    std::mutex lock;
    ShareFileList shares;
    int createCode = 0;
    int cancelCode = 0;
    int creates = 0;
    int lists = 0;
    int cancelled = 0;
    size_t lastFiles = 0;
    bool lastPassword = false;
    bool lastNever = false;
};

class FakeBin : public RecycleService {
public:
    int List(int, int, RecycleFileList& out, bool& last) override
    {
        ++lists;
        out = entries;
        last = true;
        return 0;
    }
    int Restore(const RecycleFileList& e, const Progress& p) override { return act(restored, int(e.size()), p); }
    int Delete(const RecycleFileList& e, const Progress& p) override { return act(deleted, int(e.size()), p); }
    int Empty(const Progress& p) override { return act(emptied, 1, p); }

    RecycleFileList entries;
    std::atomic<int> code{0};
    std::atomic<int> lists{0};
    std::atomic<int> restored{0};
    std::atomic<int> deleted{0};
    std::atomic<int> emptied{0};

private:
    int act(std::atomic<int>& counter, int n, const Progress& p)
    {
        for (int i = 1; i <= n; ++i) p(i, n);
        counter += n;
        return code.load();
    }
};

ShareFilePtr share(const std::string& name, const std::string& password, int32_t validity)
{
    auto s = std::make_shared<ShareFile>();
    s->fileName = name;
    s->path = "/disk1/" + name;
    s->link = "http://127.0.0.1/s/" + name;
    s->password = password;
    s->time = 1700000000;
    s->validity = validity;
    return s;
}

RecycleFilePtr binEntry(const std::string& name, int32_t size, int32_t left, bool folder = false)
{
    auto e = std::make_shared<RecycleFile>();
    e->name = name;
    e->path = "/disk1/" + name;
    e->size = size;
    e->time = left;
    e->folder = folder;
    return e;
}

ZelFilePtr boxFile(const std::string& path)
{
    auto f = std::make_shared<ZelFile>();
    f->path = path;
    f->name = path.substr(path.rfind('/') + 1);
    return f;
}

// ---- the share dialog --------------------------------------------------------

struct ChoiceCase {
    const char* type;  // the radio clicked for the link type
    const char* time;  // and for its lifetime
    bool password;
    bool never;
};

class ShareDialogTest : public testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        SetShareService(m_fake);
    }
    void TearDown() override
    {
        SetShareService(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void click(ShareMakeView* view, const char* name)
    {
        auto* b = view->Find<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }

    std::shared_ptr<FakeShares> m_fake = std::make_shared<FakeShares>();
};

// Guards the request: the checked radios decide password protection and the
// lifetime; the result page shows the password only for a protected link,
// and the copy carries the link (and the password) as the address text.
TEST_P(ShareDialogTest, ChoicesReachTheServiceAndTheResultShowsThem)
{
    const ChoiceCase& c = GetParam();
    ShareMakeView* view = ShareMakeView::Open(nullptr, {boxFile("/disk1/a.txt")});
    ASSERT_NE(view, nullptr);
    view->show();
    click(view, c.type);
    click(view, c.time);
    click(view, "share_make");
    ASSERT_TRUE(pump([&] { return view->ResultShown(); }, 10s));
    EXPECT_EQ(m_fake->lastPassword, c.password);
    EXPECT_EQ(m_fake->lastNever, c.never);
    EXPECT_EQ(m_fake->lastFiles, 1u);
    EXPECT_EQ(view->Find<QLineEdit>("share_res_link1")->text().toStdString(), "http://127.0.0.1/s/abc");
    EXPECT_EQ(view->Find("share_res_pass1")->isHidden(), !c.password);
    EXPECT_EQ(view->Find<QLabel>("share_res_time")->text().toStdString(),
              c.never ? "Never expires" : "Valid for 3 hours");
    EXPECT_EQ(view->Find<QLabel>("share_res_msg1")->text().toStdString(), "a.txt");
    click(view, "share_res_copy");
    const std::string expected =
        c.password ? "Link: http://127.0.0.1/s/abc  Password: x7k2" : "Link: http://127.0.0.1/s/abc";
    EXPECT_EQ(view->CopyText(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Choices, ShareDialogTest,
                         testing::Values(ChoiceCase{"share_encrypt", "share_long", true, true},
                                         ChoiceCase{"share_encrypt", "share_short", true, false},
                                         ChoiceCase{"share_open", "share_long", false, true},
                                         ChoiceCase{"share_open", "share_short", false, false}));

// Guards the failure path: with the service the program uses (the box has no
// share command) the dialog shows the error text of -1 over itself and stays
// on its settings page, ready to try again.
TEST_F(ShareDialogTest, TheBoxWithoutSharesShowsTheCodesErrorText)
{
    SetShareService(nullptr);
    viewstest::BoxDriver driver;
    ShareMakeView* view = ShareMakeView::Open(nullptr, {boxFile("/disk1/a.txt"), boxFile("/disk1/b.txt")});
    ASSERT_NE(view, nullptr);
    view->show();
    click(view, "share_make");
    ASSERT_TRUE(pump([&] { return !driver.boxes.empty(); }, 10s));
    EXPECT_EQ(driver.boxes[0], errorText(-1));
    EXPECT_FALSE(view->ResultShown());
    EXPECT_TRUE(pump([&] { return !view->Making(); }, 5s));
    EXPECT_TRUE(view->Find("share_make")->isEnabled());
}

// One dialog at a time: opening a second closes the first.
TEST_F(ShareDialogTest, ASecondDialogClosesTheFirst)
{
    QPointer<ShareMakeView> first = ShareMakeView::Open(nullptr, {boxFile("/disk1/a.txt")});
    ASSERT_TRUE(first);
    first->show();
    ShareMakeView* second = ShareMakeView::Open(nullptr, {boxFile("/disk1/b.txt")});
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(pump([&] { return !first || !first->isVisible(); }, 5s));
    EXPECT_EQ(ShareMakeView::Current(), second);
}

// ---- the tabs in the main window -------------------------------------------

class ShareRecycleBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.229"; }
    void fillBox() override { filetest::makeDir(real("/disk1")); }
    void TearDown() override
    {
        SetShareService(nullptr);
        SetRecycleService(nullptr);
        MainWindowBox::TearDown();
    }
    void select(const char* entry) { m_main->SendNotify("click", m_main->Find(entry)); }
    bool sharesShown(size_t n)
    {
        return pump([&] { return !m_main->Shares().Loading() && m_main->Shares().Shares().size() == n; }, 10s);
    }
    bool binShown(size_t n)
    {
        return pump([&] { return !m_main->Recycle().Loading() && m_main->Recycle().Entries().size() == n; }, 10s);
    }
};

// Neither tab's entry shows: the box serves neither.
TEST_F(ShareRecycleBox, EntriesStayHidden)
{
    for (const char* entry : {"down_share", "down_recycle"}) {
        ASSERT_NE(m_main->Find(entry), nullptr) << entry;
        EXPECT_TRUE(m_main->Find(entry)->isHidden()) << entry;
    }
}

// The folder browser hands a row's record to the share dialog (its share
// controls stay hidden while the box has no share command).
TEST_F(ShareRecycleBox, TheBrowsersShareMessageOpensTheDialog)
{
    EXPECT_TRUE(m_main->Find("folder_share")->isHidden());
    // The dialog runs modally inside the message: a timer sees and closes it.
    bool sawModal = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        ShareMakeView* open = ShareMakeView::Current();
        if (!open || !open->isVisible()) return;
        sawModal = open->IsModalRunning();
        open->Close(ui::IDCANCEL);
    });
    closer.start(10);
    platform::PostMessage(m_main->Handle(), views::UM_FILE_SHARE,
                          reinterpret_cast<ui::WPARAM>(new ZelFilePtr(boxFile("/disk1/a.txt"))), 0);
    EXPECT_TRUE(pump([&] { return sawModal && !ShareMakeView::Current(); }, 10s));
}

// Guards the rows: name, address text (password for protected links), time,
// validity; a share whose file is gone says so.
TEST_F(ShareRecycleBox, ShareRowsShowTheirRecords)
{
    auto fake = std::make_shared<FakeShares>();
    fake->shares = {share("a.txt", "x7k2", 90000), share("b.jpg", "", 0), share("", "", -1)};
    SetShareService(fake);
    select("down_share");
    ASSERT_TRUE(sharesShown(3));
    ShareTabView& tab = m_main->Shares();
    ShareItemView* row = nullptr;
    ASSERT_TRUE(pump([&] { return (row = tab.RowItem(0)) != nullptr; }, 5s));
    EXPECT_EQ(label(row, "share_list_item_name"), "a.txt");
    EXPECT_EQ(row->Find<QLabel>("share_list_item_url")->toolTip().toStdString(),
              "Link: http://127.0.0.1/s/a.txt  Password: x7k2");
    EXPECT_EQ(label(row, "share_list_item_time"), QString::fromStdWString(base::TimeText(1700000000)).toStdString());
    EXPECT_EQ(label(row, "share_list_item_expire"), "Valid for 2 days");
    EXPECT_EQ(label(tab.RowItem(1), "share_list_item_expire"), "Never expires");
    EXPECT_EQ(tab.RowItem(1)->Find<QLabel>("share_list_item_url")->toolTip().toStdString(),
              "Link: http://127.0.0.1/s/b.jpg");
    EXPECT_EQ(label(tab.RowItem(2), "share_list_item_name"), "(file deleted)");
    EXPECT_EQ(label(tab.RowItem(2), "share_list_item_expire"), "Expired");
    EXPECT_EQ(label(&tab, "share_folder_size"), "Shared files take 3.00M");
    EXPECT_EQ(tab.Find<QPushButton>("nav_btn")->text().toStdString(), "My shares");
}

// Guards the real service: no share list from this box, so the tab says it
// could not read them and offers nothing to act on.
TEST_F(ShareRecycleBox, TheBoxWithoutSharesShowsTheReadFailure)
{
    select("down_share");
    ShareTabView& tab = m_main->Shares();
    ASSERT_TRUE(pump([&] { return tab.ListsApplied() == 1 && !tab.Loading(); }, 10s));
    EXPECT_TRUE(tab.Shares().empty());
    EXPECT_EQ(label(&tab, "share_empty"), "Your shares could not be read.");
    EXPECT_TRUE(tab.Find("share_empty1")->isHidden());
    EXPECT_FALSE(tab.Find("share_tab_del")->isEnabled());
    EXPECT_FALSE(tab.Find("share_all_cb")->isEnabled());
}

// Guards stop-sharing: nothing selected leaves the button off; the selection
// is asked about, handed to the service, and the list read again; a failing
// cancel shows its code's error text.
TEST_F(ShareRecycleBox, StopSharingAsksCancelsAndReportsFailure)
{
    auto fake = std::make_shared<FakeShares>();
    fake->shares = {share("a.txt", "", 3600), share("b.txt", "", 3600)};
    SetShareService(fake);
    select("down_share");
    ASSERT_TRUE(sharesShown(2));
    ShareTabView& tab = m_main->Shares();
    EXPECT_FALSE(tab.Find("share_tab_del")->isEnabled());
    tab.SelectAll(true);
    EXPECT_TRUE(tab.Find("share_tab_del")->isEnabled());
    {
        viewstest::BoxDriver driver;
        const int lists = fake->lists;
        tab.CancelShares(tab.Selection());
        ASSERT_TRUE(pump([&] { return tab.CancelsDone() == 1 && fake->lists > lists && !tab.Loading(); }, 10s));
        EXPECT_EQ(fake->cancelled, 2);
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0], "Stop sharing? The links will no longer open.");
    }
    {
        fake->cancelCode = 10303;
        viewstest::BoxDriver driver;
        tab.CancelShares({tab.Shares().front()});
        ASSERT_TRUE(pump([&] { return tab.CancelsDone() == 2 && driver.boxes.size() == 2; }, 10s));
        EXPECT_EQ(driver.boxes[1], errorText(10303));
    }
    {
        // Declined: nothing goes to the service.
        viewstest::BoxDriver driver(ui::IDCANCEL);
        const int before = fake->cancelled;
        tab.CancelShares({tab.Shares().front()});
        pump([&] { return !driver.boxes.empty(); }, 5s);
        EXPECT_EQ(fake->cancelled, before);
    }
}

// Guards the recycle rows: type icon, name, size text, time left as the
// recycle validity text.
TEST_F(ShareRecycleBox, RecycleRowsShowTheirRecords)
{
    auto fake = std::make_shared<FakeBin>();
    fake->entries = {binEntry("old.txt", 2048, 90000), binEntry("photos", 0, 7201, true), binEntry("c.mp4", 5, 90)};
    SetRecycleService(fake);
    select("down_recycle");
    ASSERT_TRUE(binShown(3));
    RecycleTabView& tab = m_main->Recycle();
    RecycleListItemView* row = nullptr;
    ASSERT_TRUE(pump([&] { return (row = tab.RowItem(0)) != nullptr; }, 5s));
    EXPECT_EQ(label(row, "recycle_list_item_name"), "old.txt");
    EXPECT_EQ(label(row, "recycle_list_item_size"), QString::fromStdWString(base::SizeText(2048)).toStdString());
    EXPECT_EQ(label(row, "recycle_list_item_time"), "2 days left");
    EXPECT_EQ(label(tab.RowItem(1), "recycle_list_item_size"), "");
    EXPECT_EQ(label(tab.RowItem(1), "recycle_list_item_time"), "2 hours left");
    EXPECT_EQ(label(tab.RowItem(2), "recycle_list_item_time"), "2 minutes left");
    EXPECT_EQ(label(&tab, "recycle_folder_count"), "3 items, 0 selected");
    EXPECT_FALSE(tab.Find("recycle_restore")->isEnabled());
    EXPECT_TRUE(tab.Find("recycle_empty")->isEnabled());
    tab.SelectIndex(1, true);
    EXPECT_EQ(label(&tab, "recycle_folder_count"), "3 items, 1 selected");
    EXPECT_TRUE(tab.Find("recycle_restore")->isEnabled());
}

// F5 in the tab reads the bin again.
TEST_F(ShareRecycleBox, F5Reloads)
{
    auto fake = std::make_shared<FakeBin>();
    fake->entries = {binEntry("a.txt", 10, 3600)};
    SetRecycleService(fake);
    select("down_recycle");
    ASSERT_TRUE(binShown(1));
    RecycleTabView& tab = m_main->Recycle();
    m_main->activateWindow();
    tab.List()->setFocus();
    const int lists = fake->lists;
    QTest::keyClick(tab.List(), Qt::Key_F5);
    EXPECT_TRUE(pump([&] { return fake->lists > lists && !tab.Loading(); }, 10s));
}

// Guards the real service: the box serves no recycle bin, so the listing
// fails, the error toast says so, and no button is left that could only
// fail.
TEST_F(ShareRecycleBox, TheBoxWithoutABinShowsTheListingErrorAndNoActions)
{
    select("down_recycle");
    RecycleTabView& tab = m_main->Recycle();
    ASSERT_TRUE(pump([&] { return tab.ListFailures() == 1 && !tab.Loading(); }, 60s));
    EXPECT_TRUE(tab.Entries().empty());
    for (const char* name : {"recycle_restore", "recycle_del", "recycle_empty"})
        EXPECT_FALSE(tab.Find(name)->isEnabled()) << name;
    EXPECT_FALSE(tab.Find("recycle_show_empty")->isHidden());
    EXPECT_EQ(label(&tab, "recycle_empty_des"), "The recycle bin could not be read.");
    bool toast = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = dynamic_cast<ErrToastView*>(w); t && t->Find<QLabel>("err_toast")) {
            toast = toast || t->Find<QLabel>("err_toast")->text() == QStringLiteral("The folder could not be read.");
        }
    }
    EXPECT_TRUE(toast);
}

struct BinOpCase {
    const char* name;
    int answer;     // to the question
    int code;       // the service's result
    int questions;  // boxes before the busy box
    bool reloads;   // the list is read again
    bool errorShown;
};

class BinOperations : public ShareRecycleBox, public testing::WithParamInterface<BinOpCase> {};

// Guards each operation's end: a declined question changes nothing and does
// not reload; a run reloads the list; a failing run shows its code's error
// text after the busy box.
TEST_P(BinOperations, ReportAsTheyEnd)
{
    const BinOpCase& c = GetParam();
    auto fake = std::make_shared<FakeBin>();
    fake->entries = {binEntry("a.txt", 10, 3600), binEntry("b.txt", 10, 3600)};
    fake->code = c.code;
    SetRecycleService(fake);
    select("down_recycle");
    ASSERT_TRUE(binShown(2));
    RecycleTabView& tab = m_main->Recycle();
    tab.SelectAll(true);
    const int lists = fake->lists;
    viewstest::BoxDriver driver(c.answer);
    const std::string op = c.name;
    if (op == "restore") tab.Restore(tab.Selection());
    if (op == "delete") tab.DeleteForGood(tab.Selection());
    if (op == "empty") tab.EmptyBin();
    if (op == "restore-one") {
        platform::PostMessage(m_main->Handle(), recycle::kMsgRestoreOne,
                              reinterpret_cast<ui::WPARAM>(new RecycleFilePtr(tab.Entries().front())), 0);
        pump([&] { return !driver.boxes.empty(); }, 5s);
    }
    if (c.reloads) {
        ASSERT_TRUE(pump([&] { return fake->lists > lists && !tab.Loading(); }, 10s));
    } else {
        viewstest::pumpFor(300ms);
        EXPECT_EQ(fake->lists, lists);
    }
    const int acted = fake->restored + fake->deleted + fake->emptied;
    EXPECT_EQ(acted > 0, c.answer == ui::IDOK);
    ASSERT_EQ(int(driver.boxes.size()), c.questions + (c.errorShown ? 1 : 0));
    if (c.errorShown) {
        EXPECT_EQ(driver.boxes.back(), errorText(c.code));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BinOperations,
                         testing::Values(BinOpCase{"restore", ui::IDCANCEL, 0, 1, false, false},
                                         BinOpCase{"restore", ui::IDOK, 0, 1, true, false},
                                         BinOpCase{"restore", ui::IDOK, -1, 1, true, true},
                                         BinOpCase{"restore-one", ui::IDOK, 10303, 1, true, true},
                                         BinOpCase{"delete", ui::IDCLOSE, 0, 1, false, false},
                                         BinOpCase{"delete", ui::IDOK, -1, 1, true, true},
                                         BinOpCase{"empty", ui::IDOK, 0, 1, true, false},
                                         BinOpCase{"empty", ui::IDOK, 10303, 1, true, true}),
                         [](const testing::TestParamInfo<BinOpCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) ch = ch == '-' ? '_' : ch;
                             return n + "_" + std::to_string(info.index);
                         });

}  // namespace
