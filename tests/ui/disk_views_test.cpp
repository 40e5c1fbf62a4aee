// The disk views of the login window against zelvik-boxsim boxes whose disks
// are not bound yet (--disk-not-ready N), on the offscreen platform: the
// panels each step shows, the work reaching the box, the password rules and
// the failure paths. Error boxes are answered by a driver that notes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "facade/zel_box.h"
#include "facade/zel_files.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/facade/facade_box.h"
#include "tests/ui/pump_until.h"
#include "tests/ui/ui_test_app.h"

namespace {

using namespace std::chrono_literals;

// The login window, noting the messages its views post to it.
class RecordingLogin : public CLoginWindowBase {
public:
    // Records only the scan, start and sync messages, each with its wParam, and then passes every
    // message on to the base window so the views still switch. The tests check the posted pair as
    // well as the view that results.
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override
    {
        if (msg == UM_SHOW_DEVICE_SCAN || msg == UM_SHOW_START || msg == UM_SHOW_DISK_SYNC) {
            posted.emplace_back(msg, wParam);
        }
        return CLoginWindowBase::HandleMessage(msg, wParam, lParam, handled);
    }
    // Matches the message and the wParam together, so got(UM_SHOW_DEVICE_SCAN, 3) stays false if
    // the scan was posted with any other wParam.
    bool got(uint32_t msg, ui::WPARAM wParam) const
    {
        return std::find(posted.begin(), posted.end(), std::make_pair(msg, wParam)) != posted.end();
    }
    // Kept in the order the messages arrive and never cleared, so a pair noted earlier in a test
    // still counts for later got calls in that test.
    std::vector<std::pair<uint32_t, ui::WPARAM>> posted;
};

// Answers every error box that opens, noting its first line.
class ErrBoxAnswerer {
public:
    // The timer fires only while an event loop runs. A box opened from inside a click runs its own
    // modal loop, and that loop is what lets this lambda answer the box before click returns. A
    // box that is shown but not yet running modally is left for a later tick.
    ErrBoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            ErrBoxView* box = ErrBoxView::Current();
            if (!box || !box->isVisible() || !box->IsModalRunning()) return;
            std::string text;
            // Takes the text of the first visible label of the two. If neither is visible, an
            // empty string is still pushed, so texts.size() keeps counting boxes.
            for (const char* name : {"err_box_msg", "err_box_msg1"}) {
                auto* l = box->Find<QLabel>(name);
                if (text.empty() && l && l->isVisible()) text = l->text().toStdString();
            }
            texts.push_back(text);
            // Closing with IDOK ends the modal loop, so the blocked call in the test resumes.
            box->Close(ui::IDOK);
        });
        m_timer.start(10);
    }
    std::vector<std::string> texts;

private:
    // The timer is owned by the answerer, so answering stops once the answerer goes out of scope,
    // and the lambda's captured this is never used after that.
    QTimer m_timer;
};

// Each subclass picks its own box address and how many unbound disks the simulated box offers.
class DiskBox : public facadetest::FacadeBox {
protected:
    virtual int offered() const = 0;
    // offered() == 2 gives the box arguments {"--disk-not-ready", "2"}.
    std::vector<std::string> boxArgs() override { return {"--disk-not-ready", std::to_string(offered())}; }

    // The order matters here. The app and the English strings come first, then the box. The box
    // must be sighted, and its output is printed if it isn't. The connection comes before the
    // window is created and shown, so the views have a box to query.
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        m_window = std::make_unique<RecordingLogin>();
        ASSERT_TRUE(m_window->Create());
        m_window->show();
    }
    // The window is destroyed before the box is torn down, so no view is still talking to a box
    // that has gone.
    void TearDown() override
    {
        m_window.reset();
        FacadeBox::TearDown();
    }

    template <typename T = QWidget>
    T* find(const char* name)
    {
        T* w = m_window->Find<T>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A hidden or disabled button fails the assertion, which records a failure and skips the
    // click. Without this the click would be silently ignored.
    void click(const char* name)
    {
        auto* b = find<QAbstractButton>(name);
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name << " visible " << b->isVisible();
        // A check box or radio button takes clicks on its mark and text only.
        const bool marked = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
        // Other buttons get QTest's default point, their centre. A check box or radio button that
        // is 24 pixels high is clicked at (8, 12).
        QTest::mouseClick(b, Qt::LeftButton, {}, marked ? QPoint(8, b->height() / 2) : QPoint());
    }
    // Pumps events until the init view shows the named panel. It returns false if PumpUntil gives
    // up first, which lets the callers wrap it in ASSERT_TRUE.
    bool initPanel(const std::string& panel)
    {
        return ombrix_test::PumpUntil([&] { return m_window->DiskInitView().ShownPanel() == panel; });
    }
    bool syncPanel(const std::string& panel)
    {
        return ombrix_test::PumpUntil([&] { return m_window->DiskSyncView().ShownPanel() == panel; });
    }
    // Looks the key up in the English strings loaded in SetUp, so expected texts match what the
    // views display.
    static std::string lang(const char* key) { return GetLangString(key); }
    // A nonzero return from zel_getDeviceFolderN is recorded as a failure, but the binding is
    // still returned. In these tests status is 0 before a bind and 1 after one.
    ZelDiskBinding binding()
    {
        ZelDiskBinding b;
        EXPECT_EQ(zel_getDiskBinding(b), 0);
        return b;
    }

    std::unique_ptr<RecordingLogin> m_window;
};

class OneDiskBox : public DiskBox {
protected:
    const char* boxAddress() override { return "127.0.0.183"; }
    int offered() const override { return 1; }
};

TEST_F(OneDiskBox, PreparesTheDiskSetsThePasswordAndHandsOverToTheScan)
{
    // The disk starts unbound.
    EXPECT_EQ(binding().status, 0);
    // Until a disk is bound the box lists no storage.
    ZelFileList roots;
    EXPECT_EQ(zel_getDeviceFolderN(roots), 0);
    EXPECT_TRUE(roots.empty());
    m_window->ShowDiskInit(zel_currentDevice());
    EXPECT_EQ(m_window->CurrentView(), CLoginWindowBase::kDiskInitViewIndex);
    // The panel is chosen after the view queries the box, so the test pumps until it appears.
    ASSERT_TRUE(initPanel("vec_disk_single"));
    EXPECT_TRUE(find("vec_disk_single")->isVisible());
    EXPECT_FALSE(find("vec_disk_multi")->isVisible());
    EXPECT_NE(find<QLabel>("disk_single_selecttext")->text().indexOf(QStringLiteral("disk1")), -1);
    click("disk_next");
    // No pumping here: the Next click switches the panel before click returns.
    ASSERT_EQ(m_window->DiskInitView().ShownPanel(), "vec_disk_needinit");
    // Nothing is erased before the person says so.
    EXPECT_FALSE(find<QPushButton>("disk_btnstart")->isEnabled());
    // Ticking the confirmation is what enables the start button.
    click("disk_needinit_check");
    click("disk_btnstart");
    ASSERT_TRUE(initPanel("vec_disk_initupsuccess"));
    // After the bind the status reads 1 and the box now lists storage.
    EXPECT_EQ(binding().status, 1);
    EXPECT_EQ(zel_getDeviceFolderN(roots), 0);
    EXPECT_FALSE(roots.empty());

    ErrBoxAnswerer answerer;
    struct PasswordCase {
        const char* one;
        const char* two;
        const char* refusal;
    };
    // Two refusals, in order. Seven letters is refused for length. An eight-letter pair that
    // differs in its last letter gets past the length rule and is refused as unequal. Each case
    // expects exactly one box, with the text for its key, and the panel stays where it is.
    for (const PasswordCase& c : {PasswordCase{"abcdefg", "abcdefg", "TQ_UI_LOGINVIEW_MSG_PWDLENERR"},
                                  PasswordCase{"abcdefgh", "abcdefgX", "TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL"}}) {
        find<QLineEdit>("disk_initupsuccess_pwd1")->setText(QString::fromLatin1(c.one));
        find<QLineEdit>("disk_initupsuccess_pwd2")->setText(QString::fromLatin1(c.two));
        // Cleared for each case so the size check counts only the box from this click.
        answerer.texts.clear();
        click("disk_setpwd");
        // The box has already been answered inside click, so no pumping is needed before counting.
        ASSERT_EQ(answerer.texts.size(), 1u) << c.refusal;
        EXPECT_EQ(answerer.texts[0], lang(c.refusal));
        EXPECT_EQ(m_window->DiskInitView().ShownPanel(), "vec_disk_initupsuccess");
    }
    // Neither refusal reached the box, which has not logged the password.
    EXPECT_EQ(m_box.output().find("administrator password set"), std::string::npos);
    // The eye shows the password as typed.
    auto* one = find<QLineEdit>("disk_initupsuccess_pwd1");
    EXPECT_EQ(one->echoMode(), QLineEdit::Password);
    click("disk_initupsuccess_pwdeye1");
    EXPECT_EQ(one->echoMode(), QLineEdit::Normal);
    one->setText(QStringLiteral("abcdefgh"));
    find<QLineEdit>("disk_initupsuccess_pwd2")->setText(QStringLiteral("abcdefgh"));
    answerer.texts.clear();
    click("disk_setpwd");
    // Waits for the scan message with wParam 3. The box output is printed if it never comes.
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->got(UM_SHOW_DEVICE_SCAN, 3); })) << m_box.output();
    EXPECT_NE(m_box.output().find("administrator password set"), std::string::npos);
    // The accepted password raised no error box.
    EXPECT_TRUE(answerer.texts.empty());
}

// Going back from the first panel binds nothing.
TEST_F(OneDiskBox, BackReturnsToTheStartView)
{
    m_window->ShowDiskInit(zel_currentDevice());
    ASSERT_TRUE(initPanel("vec_disk_single"));
    click("disk_back");
    // View 0 is the start view.
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->CurrentView() == 0; }));
    EXPECT_EQ(binding().status, 0);
}

// Overrides the arguments outright, so offered() is not used in them. The box offers one disk and
// answers command 131 with error code 10310.
class RefusingDiskBox : public DiskBox {
protected:
    const char* boxAddress() override { return "127.0.0.184"; }
    int offered() const override { return 1; }
    std::vector<std::string> boxArgs() override
    {
        return {"--disk-not-ready", "1", "--error-code", "10310", "--error-cmd", "131"};
    }
};

TEST_F(RefusingDiskBox, ABindTheBoxRefusesShowsItsErrorAndTheFailurePanel)
{
    ErrBoxAnswerer answerer;
    m_window->ShowDiskInit(zel_currentDevice());
    ASSERT_TRUE(initPanel("vec_disk_single"));
    click("disk_next");
    click("disk_needinit_check");
    click("disk_btnstart");
    // A refused bind shows the failure panel with its failure row.
    ASSERT_TRUE(initPanel("vec_disk_initfail"));
    EXPECT_EQ(m_window->DiskInitView().ShownRow(), "hor_disk_initfail");
    // The error box may open after the panel changes, so the test pumps until one has been
    // answered.
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return !answerer.texts.empty(); }));
    // The box shows the error text for the very code the box returned.
    EXPECT_EQ(answerer.texts[0], GetErrorText(10310));
    EXPECT_EQ(binding().status, 0);
    click("disk_btnrelogin");
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->CurrentView() == 0; }));
}

class ThreeDiskBox : public DiskBox {
protected:
    const char* boxAddress() override { return "127.0.0.185"; }
    int offered() const override { return 3; }
};

// With three disks no panel is shown: the view posts UM_SHOW_START with 0, and nothing is bound.
TEST_F(ThreeDiskBox, ABoxReportingThreeDisksReturnsToTheStartView)
{
    m_window->ShowDiskInit(zel_currentDevice());
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->got(UM_SHOW_START, 0); }));
    EXPECT_EQ(m_window->CurrentView(), 0);
    EXPECT_EQ(binding().status, 0);
}

class TwoDiskBox : public DiskBox {
protected:
    const char* boxAddress() override { return "127.0.0.186"; }
    int offered() const override { return 2; }
};

// With two disks both names are listed in the multi panel. After the bind the window moves to the
// sync view, whose first panel has the sync choice checked.
TEST_F(TwoDiskBox, BothDisksArePreparedAndTheSyncViewOffersItsChoices)
{
    m_window->ShowDiskInit(zel_currentDevice());
    ASSERT_TRUE(initPanel("vec_disk_multi"));
    const QString disks = find<QLabel>("disk_multi_selecttext")->text();
    EXPECT_NE(disks.indexOf(QStringLiteral("disk1")), -1);
    EXPECT_NE(disks.indexOf(QStringLiteral("disk2")), -1);
    click("disk_next");
    click("disk_needinit_check");
    click("disk_btnstart");
    ASSERT_TRUE(
        ombrix_test::PumpUntil([&] { return m_window->CurrentView() == CLoginWindowBase::kDiskSyncViewIndex; }));
    EXPECT_EQ(binding().status, 1);
    ASSERT_TRUE(syncPanel("vec_disk_sync_select"));
    EXPECT_TRUE(find<QRadioButton>("disk_sync_select_sync")->isChecked());
}

TEST_F(TwoDiskBox, MirroringLeadsThroughTheWarningsAndItsFailureReturnsToTheStart)
{
    ErrBoxAnswerer answerer;
    // Opens the sync view directly with 1, skipping the init steps.
    m_window->SwitchToView(CLoginWindowBase::kDiskSyncViewIndex, 1);
    ASSERT_TRUE(syncPanel("vec_disk_sync_select"));
    click("disk_sync_next");
    EXPECT_EQ(m_window->DiskSyncView().ShownPanel(), "vec_disk_sync_warn1");
    click("disk_sync_next");
    EXPECT_EQ(m_window->DiskSyncView().ShownPanel(), "vec_disk_sync_warn2");
    // On the second warning, Next stays disabled until the check box is ticked.
    EXPECT_FALSE(find<QPushButton>("disk_sync_next")->isEnabled());
    click("disk_sync_warn2_check");
    click("disk_sync_next");
    EXPECT_EQ(m_window->DiskSyncView().ShownPanel(), "vec_disk_sync_warn3");
    // The third warning's time label begins with the text for the SYNCTIME1 key.
    EXPECT_TRUE(find<QLabel>("disk_sync_warn3_time")
                    ->text()
                    .startsWith(QString::fromStdString(lang("TQ_UI_DISKSYNC_LBL_SYNCTIME1"))));
    click("disk_sync_btnstart");
    // The box has no command for it: the result is -1.
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->got(UM_SHOW_START, 0); }));
    // Exactly one box was answered, carrying the text for -1.
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], GetErrorText(-1));
    EXPECT_EQ(m_window->CurrentView(), 0);
    // After the failure, the label on the in-progress panel reads the SYNCTIME text followed by
    // 00:00:00.
    EXPECT_EQ(find<QLabel>("disk_sync_ing_time")->text(),
              QString::fromStdString(lang("TQ_UI_DISKSYNC_LBL_SYNCTIME") + "00:00:00"));
}

TEST_F(TwoDiskBox, JoiningFailsWithMinusOneAndKeepingThemApartHandsOverToTheScan)
{
    ErrBoxAnswerer answerer;
    m_window->SwitchToView(CLoginWindowBase::kDiskSyncViewIndex, 1);
    ASSERT_TRUE(syncPanel("vec_disk_sync_select"));
    // The apart choice leads to the extend panels. There, start is disabled until the warning is
    // ticked.
    click("disk_sync_select_unsync");
    click("disk_sync_next");
    ASSERT_EQ(m_window->DiskSyncView().ShownPanel(), "vec_disk_extend_select");
    click("disk_sync_next");
    ASSERT_EQ(m_window->DiskSyncView().ShownPanel(), "vec_disk_extend_warn");
    EXPECT_FALSE(find<QPushButton>("disk_sync_btnstart")->isEnabled());
    click("disk_extend_warn_check");
    EXPECT_TRUE(find<QCheckBox>("disk_extend_warn_check")->isChecked());
    click("disk_sync_btnstart");
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->got(UM_SHOW_START, 0); }));
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], GetErrorText(-1));

    // Second pass. posted still holds the UM_SHOW_START from the first pass, so this pass waits
    // for the scan message instead. Choosing extend_unsync and pressing Next posts the scan with
    // no start click.
    m_window->SwitchToView(CLoginWindowBase::kDiskSyncViewIndex, 1);
    ASSERT_TRUE(syncPanel("vec_disk_sync_select"));
    click("disk_sync_select_unsync");
    click("disk_sync_next");
    click("disk_sync_extend_unsync");
    click("disk_sync_next");
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->got(UM_SHOW_DEVICE_SCAN, 3); }));
}

class OneDiskForSync : public DiskBox {
protected:
    const char* boxAddress() override { return "127.0.0.187"; }
    int offered() const override { return 1; }
};

// With one disk the sync view shows the capacity error panel and the failure row, and relogin
// returns to the start view.
TEST_F(OneDiskForSync, TheSyncViewNeedsTwoDisks)
{
    m_window->SwitchToView(CLoginWindowBase::kDiskSyncViewIndex, 1);
    ASSERT_TRUE(syncPanel("vec_disk_sync_capacityerr"));
    EXPECT_EQ(m_window->DiskSyncView().ShownRow(), "hor_disk_sync_fail");
    click("disk_sync_btnrelogin");
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_window->CurrentView() == 0; }));
}

}  // namespace
