// The vault tab of the main window against a zelvik-boxsim with a vault:
// the unlock on the first visit (cancel, wrong then right password), pages of
// a large vault folder, delete, decrypt into a chosen folder with its
// progress and its cancel, and a box that closes the vault mid-listing.
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "UIView/folder_encrypt_view.h"
#include "UIView/pic_wnd.h"
#include "UIView/upload_view.h"
#include "facade/zel_transfers.h"
#include "login/encrypt_login_view.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "media/player/play_view.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"
#include "shell/window_jobs.h"
#include "tests/support/test_support.h"
#include "tests/tq_client/file_box.h"
#include "tests/views/main_box.h"

namespace {

namespace fs = std::filesystem;
using namespace viewstest;

// The password the box is started with through --vault-password in boxArgs, and the one every
// driver types to unlock, so a right try always matches the box.
constexpr const char* kVaultPassword = "vault-Tab-29";
// Feature bit passed to the box in --func-mask; SetUp waits for the up_encrypt entry, which the
// box's vault bit makes visible.
constexpr uint32_t kMaskVault = 1u << 18;
// OR-ed with kMaskVault only in the BoxRemovesThem case, where the client is expected to send no
// vault deletes after a decrypt, against three with this bit clear.
constexpr uint32_t kMaskBoxRemoves = 1u << 22;

// Answers the vault login box: each visit takes the next password; an empty
// one cancels. The texts the box showed after a failed try are kept.
class VaultLoginDriver {
public:
    // Polls every 10 ms on the creating thread's event loop, so it answers only while the test
    // pumps events; the timer is a member, so polling stops when the driver goes out of scope.
    explicit VaultLoginDriver(std::vector<std::string> passwords) : m_passwords(std::move(passwords))
    {
        // The timer as context object drops the connection with the timer, so the lambda's
        // captured this is never called after the driver is gone.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { step(); });
        m_timer.start(10);
    }
    // Counts distinct box instances, not tries: one box answered with a wrong and then a right
    // password counts once.
    int Shown() const { return m_shown; }
    // The error label's text after each try that came back with a non-empty text; a try that
    // closes the box adds nothing.
    std::vector<std::string> errors;

private:
    // Takes the first visible top-level login box whose modal loop is running, so nothing is typed
    // into a box that is shown but not yet modal.
    static CEncryptLoginView* openBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<CEncryptLoginView*>(w);
            if (box && box->isVisible() && box->IsModalRunning()) return box;
        }
        return nullptr;
    }

    // Each tick finds the box, notices a new one, waits out a pending try, then cancels or types.
    // Example {"not-the-one", pw}: tick one sees a new box (shown 1), types the wrong one and
    // clicks OK; ticks return while OK is disabled; once enabled the error is kept and pw is
    // typed; the box closes and the next tick resets m_current.
    void step()
    {
        CEncryptLoginView* box = openBox();
        // With no box open the current one is forgotten, so a box shown on a later visit counts as
        // new.
        if (!box) {
            m_current = nullptr;
            return;
        }
        auto* ok = box->Find<QPushButton>("err_box_ok");
        auto* error = box->Find<QLabel>("err_pwdvalue");
        // A pending try belonged to the previous box, so the wait is reset for the new one.
        if (box != m_current) {
            m_current = box;
            ++m_shown;
            m_waiting = false;
        }
        if (m_waiting) {
            // A try is under way: the OK button comes back with its answer.
            if (!ok->isEnabled() || !box->isVisible()) return;
            if (error && !error->text().isEmpty()) errors.push_back(error->text().toStdString());
            m_waiting = false;
        }
        // An empty entry or a used-up list cancels, and m_next still moves on, so {"", ""} cancels
        // two visits in a row.
        if (m_next >= m_passwords.size() || m_passwords[m_next].empty()) {
            ++m_next;
            box->Close(ui::IDCANCEL);
            return;
        }
        auto* pwd = box->Find<QLineEdit>("device_pwd");
        // Cleared first so a retry is not appended to the text of the wrong try.
        pwd->clear();
        QTest::keyClicks(pwd, QString::fromStdString(m_passwords[m_next++]));
        // Set before the click so the next tick waits for this try's answer instead of typing
        // again.
        m_waiting = true;
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    std::vector<std::string> m_passwords;
    size_t m_next = 0;
    int m_shown = 0;
    bool m_waiting = false;
    // QPointer turns null when the box is deleted, so a later box is never taken for the old one.
    QPointer<CEncryptLoginView> m_current;
    QTimer m_timer;
};

// Base fixture: boxArgs is built from mask() and moreArgs(), fillBox makes /disk1/out as the
// decrypt destination and fills /.vault through fillVault.
class VaultTabBox : public MainWindowBox {
protected:
    // Virtual so VaultDecrypt can take the mask from its parameter.
    virtual uint32_t mask() const { return kMaskVault; }
    virtual std::vector<std::string> moreArgs() { return {}; }
    std::vector<std::string> boxArgs() override
    {
        // Password and mask come first; a subclass's extra arguments are appended after them.
        std::vector<std::string> args = {"--vault-password", kVaultPassword, "--func-mask", std::to_string(mask())};
        for (auto& a : moreArgs()) args.push_back(a);
        return args;
    }
    void fillBox() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/out"));
        // The folder the client must report as the vault path (checked as "/.vault" after
        // unlocking).
        filetest::makeDir(real("/.vault"));
        fillVault();
    }
    virtual void fillVault()
    {
        // Four entries of different kinds for the media test: a picture, a video and two text
        // files, each holding its own name as content.
        for (const char* n : {"a.txt", "b.jpg", "c.mp4", "d.txt"})
            filetest::makeFile(real(std::string("/.vault/") + n), n);
    }

    CFolderEncryptView& vault() { return m_main->Vault(); }
    // Index of the content stack: the tests expect 0 for the folder tab and 2 for the vault tab.
    int tab() { return m_main->Find<QStackedWidget>("main_content_tab")->currentIndex(); }
    // Unlocked alone is not enough: the listing arrives later, so a page must have been applied
    // and no load may be running.
    bool listed() { return vault().Unlocked() && !vault().Loading() && vault().PagesApplied() > 0; }
    // The trailing space keeps numbers apart: "request cmd 20 " does not match a line with
    // "request cmd 203 ".
    int requests(int cmd) { return int(countLog("request cmd " + std::to_string(cmd) + " ")); }

    // The navigation entry, as a click on it.
    void visit() { QTest::mouseClick(m_main->Find<QPushButton>("up_encrypt"), Qt::LeftButton); }

    // Asks for the next page only while idle and not all loaded, so at most one page request is
    // out at a time; gives up after 60 s.
    bool loadAll()
    {
        return pump(
            [&] {
                if (!vault().Loading() && !vault().AllLoaded()) vault().LoadNextPage();
                return vault().AllLoaded() && !vault().Loading();
            },
            60s);
    }

    // Every test clicks the vault entry, so SetUp waits until the box's feature bits have made it
    // visible.
    void SetUp() override
    {
        MainWindowBox::SetUp();
        ASSERT_TRUE(pump([&] {
            auto* entry = m_main->Find<QPushButton>("up_encrypt");
            return entry && entry->isVisible();
        })) << "the box's vault bit shows the entry";
    }
};

class VaultTab : public VaultTabBox {
protected:
    // Each fixture runs its box on its own loopback address.
    const char* boxAddress() override { return "127.0.0.201"; }
};

TEST_F(VaultTab, CancelledUnlockGoesBackToTheFolderTabAndTheNextVisitAsksAgain)
{
    // Two empty answers: both visits are cancelled at their password box.
    VaultLoginDriver driver({"", ""});
    visit();
    ASSERT_TRUE(pump([&] { return tab() == 0; })) << "a cancel goes back to the folder tab";
    EXPECT_FALSE(vault().Unlocked());
    // A cancelled unlock sends neither of these requests to the box.
    EXPECT_EQ(requests(210), 0);
    EXPECT_EQ(requests(203), 0);
    visit();
    // The second visit must show a new box, counted by the driver as its second.
    ASSERT_TRUE(pump([&] { return driver.Shown() == 2 && tab() == 0; }));
    EXPECT_EQ(vault().UnlockPrompts(), 2);
    EXPECT_FALSE(vault().Unlocked());
    EXPECT_EQ(requests(203), 0);
}

TEST_F(VaultTab, AWrongThenTheRightPasswordUnlocksAndListsTheVault)
{
    // Both passwords go into the same box: the wrong one leaves it open for the second try.
    VaultLoginDriver driver({"not-the-one", kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); })) << m_box.output();
    EXPECT_EQ(tab(), 2);
    EXPECT_EQ(driver.Shown(), 1) << "one box, two tries";
    ASSERT_EQ(driver.errors.size(), 1u);
    // The box's refusal is told as a wrong password or a failed opening.
    const std::set<std::string> told = {GetLangString("TQ_UI_MSG_ERR_BINDPWD"),
                                        GetLangString("TQ_Operate_Options_Login_Fail")};
    EXPECT_TRUE(told.contains(driver.errors[0])) << driver.errors[0];
    EXPECT_EQ(vault().VaultPath(), "/.vault");
    EXPECT_EQ(vault().Files().size(), 4u);
    // Uploads do not go into the vault.
    EXPECT_FALSE(m_main->Find<QPushButton>("main_upload")->isEnabled());
    // Unlocked once for the main window's life: the next visit lists at once.
    m_main->SwitchToFolderTab();
    // Taken before the next visit so its relisting shows as a higher count.
    const int applied = vault().PagesApplied();
    visit();
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }));
    // Still one prompt: the unlock holds for the main window's life.
    EXPECT_EQ(vault().UnlockPrompts(), 1);
}

TEST_F(VaultTab, DeleteAsksThenRemovesTheTwoEntriesFromTheVault)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    // The second call adds to the first selection, as the size check of two below relies on.
    vault().SelectIndex(0, true);
    vault().SelectIndex(1, true);
    const ZelFileList chosen = vault().Selection();
    ASSERT_EQ(chosen.size(), 2u);
    // Answers the delete question with OK.
    BoxDriver driver(ui::IDOK);
    const int applied = vault().PagesApplied();
    platform::PostMessage(m_main->Handle(), views::UM_FILE_DELETE, 0, 0);
    // The reload after the delete is the sign that it finished.
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }));
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0], GetLangString("TQ_UI_MSG_DELETE_TRUE"));
    for (const ZelFilePtr& f : chosen) EXPECT_FALSE(fs::exists(real(f->path))) << f->path;
    // One vault delete request per chosen entry.
    EXPECT_EQ(requests(206), 2);
    EXPECT_EQ(requests(109), 0) << "the vault's own delete, not the folder browser's";
    // Four entries less the two deleted.
    EXPECT_EQ(vault().Files().size(), 2u);
}

TEST_F(VaultTab, DeclinedDeleteKeepsEverything)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    vault().SelectIndex(0, true);
    BoxDriver no(ui::IDCANCEL);
    // The question is asked inside DeleteFiles, so the box count can be checked right after it
    // returns.
    vault().DeleteFiles(vault().Selection());
    EXPECT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(requests(206), 0);
    EXPECT_EQ(vault().Files().size(), 4u);
}

TEST_F(VaultTab, MenuOfTheVaultOffersDeleteAndDecryptOnly)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    // Opens the context menu for the first entry at a point inside the main window.
    vault().ShowRbMenu(0, m_main->mapToGlobal(QPoint(300, 300)));
    ToastView* menu = nullptr;
    ASSERT_TRUE(pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The menu is told apart from other toasts by its rb_decrypt button.
            if (auto* t = dynamic_cast<ToastView*>(w); t && t->isVisible() && t->Find("rb_decrypt")) menu = t;
        }
        return menu != nullptr;
    }));
    std::vector<std::string> shown;
    // Only buttons not hidden count; the sort makes the check independent of their layout order.
    for (auto* b : menu->Root()->findChildren<QPushButton*>()) {
        if (!b->isHidden()) shown.push_back(b->objectName().toStdString());
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"rb_decrypt", "rb_del"}));
    menu->Close(ui::IDCANCEL);
}

// Pictures and videos open with the vault's token (the session's, which the
// box knows as having opened the vault); documents and archives do not open.
TEST_F(VaultTab, MediaOpensWithTheVaultTokenAndDocumentsDoNothing)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    std::vector<std::pair<std::string, std::string>> pictures;
    std::vector<std::pair<std::string, std::string>> played;
    // The openers are replaced by recorders, so no real picture window or player opens; both are
    // reset after the loop.
    CFolderEncryptView::SetPictureOpener([&](const std::string& p, const std::string& t) { pictures.push_back({p, t}); });
    CFolderEncryptView::SetPlayerOpener([&](const std::string& p, const std::string& t) { played.push_back({p, t}); });
    auto indexOf = [&](const std::string& name) {
        for (size_t i = 0; i < vault().Files().size(); ++i)
            if (vault().Files()[i]->name == name) return int(i);
        return -1;
    };
    // The text file goes to neither opener, so each list below holds one entry.
    for (const char* name : {"b.jpg", "c.mp4", "a.txt"}) vault().Activate(indexOf(name));
    CFolderEncryptView::SetPictureOpener(nullptr);
    CFolderEncryptView::SetPlayerOpener(nullptr);
    // A non-empty token keeps the equality checks below from passing on two empty strings.
    ASSERT_FALSE(vault().UnlockAnswer().empty());
    EXPECT_EQ(pictures, (std::vector<std::pair<std::string, std::string>>{{"/.vault/b.jpg", vault().UnlockAnswer()}}));
    EXPECT_EQ(played, (std::vector<std::pair<std::string, std::string>>{{"/.vault/c.mp4", vault().UnlockAnswer()}}));
    // Gives any error toast time to appear before the check.
    pumpFor(200ms);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && dynamic_cast<ErrToastView*>(w)) << "a text file in the vault opens nothing";
}

// Chooses /disk1/out in the destination box by opening the tree as a
// person would.
void chooseOut(CEncryptEncryptView* box)
{
    // The first child of the top item is expanded; its sub-folders arrive later, so each level is
    // pumped for.
    QTreeWidget* tree = box->Panel()->Tree();
    QTreeWidgetItem* space = tree->topLevelItem(0)->child(0);
    space->setExpanded(true);
    QTreeWidgetItem* disk = nullptr;
    ASSERT_TRUE(pump([&] {
        for (int i = 0; i < space->childCount(); ++i)
            if (space->child(i)->text(0) == QStringLiteral("disk1")) disk = space->child(i);
        return disk != nullptr;
    }));
    disk->setExpanded(true);
    QTreeWidgetItem* out = nullptr;
    ASSERT_TRUE(pump([&] {
        for (int i = 0; i < disk->childCount(); ++i)
            if (disk->child(i)->text(0) == QStringLiteral("out")) out = disk->child(i);
        return out != nullptr;
    }));
    // Choosing the node makes it the destination; OK then starts the decrypt.
    box->Panel()->Choose(out);
    QTest::mouseClick(box->Find<QPushButton>("upload_ok"), Qt::LeftButton);
}

struct DecryptCase {
    const char* name;
    const char* address;
    uint32_t mask;
    int deletes;  // vault deletes the client sends
};

class VaultDecrypt : public VaultTabBox, public ::testing::WithParamInterface<DecryptCase> {
protected:
    const char* boxAddress() override { return GetParam().address; }
    uint32_t mask() const override { return GetParam().mask; }
};

TEST_P(VaultDecrypt, ThreeFilesGoToTheChosenFolderWithProgressAndLeaveTheVault)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    // The first three of the four entries.
    for (int i = 0; i < 3; ++i) vault().SelectIndex(i, true);
    const ZelFileList chosen = vault().Selection();
    bool boxSeen = false;
    // Called when the destination box opens; boxSeen limits the choice to the first box, and the
    // zero-delay shot runs after the box has opened and is dropped if the box is destroyed.
    CEncryptEncryptView::SetOpenHook([&](CEncryptEncryptView* box) {
        if (!box || boxSeen) return;
        boxSeen = true;
        QTimer::singleShot(0, box, [box] { chooseOut(box); });
    });
    BoxDriver driver;
    std::vector<std::string> names;
    // Keeps the progress label's text each time it changes, skipping repeats of the last one.
    driver.onProgress = [&](ProgressWndBase* w) {
        auto* l = w->Find<QLabel>("copy_box_msg");
        if (l && (names.empty() || names.back() != l->text().toStdString())) names.push_back(l->text().toStdString());
    };
    const int applied = vault().PagesApplied();
    platform::PostMessage(m_main->Handle(), platform::WM_USER + 120, 0, 0);
    // The vault reload after the decrypt marks its end; up to 60 s.
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }, 60s)) << m_box.output();
    CEncryptEncryptView::SetOpenHook(nullptr);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(driver.boxes.empty()) << driver.boxes.front();
    for (const ZelFilePtr& f : chosen) {
        EXPECT_TRUE(fs::is_regular_file(real("/disk1/out/" + f->name))) << f->name;
        EXPECT_FALSE(fs::exists(real(f->path))) << f->path;
    }
    // One request per decrypted file.
    EXPECT_EQ(requests(205), 3);
    // Three when the client removes the vault copies, zero when the box removes them.
    EXPECT_EQ(requests(206), GetParam().deletes);
    // Every file ran to its end in the window.
    const std::vector<int> shown = ProgressWndBase::LastShown();
    // Each of the three files reached 100 in the progress window.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 100), 3);
    // Four entries less the three moved out.
    EXPECT_EQ(vault().Files().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Masks, VaultDecrypt,
                         ::testing::Values(DecryptCase{"ClientDeletesTheVaultCopies", "127.0.0.202", kMaskVault, 3},
                                           DecryptCase{"BoxRemovesThem", "127.0.0.203", kMaskVault | kMaskBoxRemoves,
                                                       0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slow box: the move of a vault folder answers once per file, 400 ms apart.
class SlowVaultDecrypt : public VaultTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.204"; }
    // With six files 400 ms apart the move lasts about 2.4 s, long enough to press cancel while it
    // runs.
    std::vector<std::string> moreArgs() override { return {"--copy-delay-ms", "400"}; }
    void fillVault() override
    {
        // One folder with six pictures, the vault's only entry.
        filetest::makeDir(real("/.vault/photos"));
        for (const char* n : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"})
            filetest::makeFile(real(std::string("/.vault/photos/") + n), n);
    }
    void TearDown() override
    {
        // The cancel call and open hook are static, so they are reset before the next test.
        CDescryptProgressView::SetCancelCall(nullptr);
        CEncryptEncryptView::SetOpenHook(nullptr);
        VaultTabBox::TearDown();
    }

    // Starts the decrypt of the vault's only entry and returns once its
    // progress window knows the running task.
    void startDecrypt()
    {
        CEncryptEncryptView::SetOpenHook([](CEncryptEncryptView* box) {
            if (box) QTimer::singleShot(0, box, [box] { chooseOut(box); });
        });
        // Index 0 is the photos folder, the vault's only entry.
        vault().SelectIndex(0, true);
        platform::PostMessage(m_main->Handle(), platform::WM_USER + 120, 0, 0);
    }
};

TEST_F(SlowVaultDecrypt, CancelWhileRunningCancelsTheRunningTaskAndKeepsTheVaultCopy)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    std::vector<uint32_t> cancelled;
    // Records the sequence and hands it on to the real cancel.
    CDescryptProgressView::SetCancelCall([&](uint32_t seq) {
        cancelled.push_back(seq);
        return zel_tqFEncryptTaskCancelN(seq);
    });
    BoxDriver driver;
    uint32_t running = 0;
    // Acts on the first update that carries a non-zero sequence; running stays set, so cancel is
    // clicked once.
    driver.onProgress = [&](ProgressWndBase* w) {
        auto* d = dynamic_cast<CDescryptProgressView*>(w);
        if (!d || running != 0 || d->TaskSeq() == 0) return;
        running = d->TaskSeq();
        QTest::mouseClick(d->Find<QPushButton>("copy_box_cancel"), Qt::LeftButton);
    };
    const int applied = vault().PagesApplied();
    startDecrypt();
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }, 60s)) << m_box.output();
    ASSERT_NE(running, 0u);
    // Cancel was asked once, with the sequence the window showed.
    EXPECT_EQ(cancelled, (std::vector<uint32_t>{running}));
    EXPECT_NE(m_box.output().find("\"seq\":" + std::to_string(running)), std::string::npos)
        << "the sequence is the one the box runs the move under";
    // The worker ends once the box answers the stopped move.
    EXPECT_TRUE(pump([] { return RunningWindowJobs() == 0; }));
    // No vault delete: the cancelled move leaves the last picture in the vault.
    EXPECT_EQ(requests(206), 0);
    EXPECT_TRUE(fs::exists(real("/.vault/photos/6.jpg")));
}

TEST_F(SlowVaultDecrypt, ARefusedCancelKeepsTheWindowOpenUntilTheMoveEnds)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    int asked = 0;
    // Refuses every cancel.
    CDescryptProgressView::SetCancelCall([&](uint32_t) {
        ++asked;
        return false;
    });
    BoxDriver driver;
    bool openAfterRefusal = false;
    // The first update with a sequence clicks cancel; each later one notes whether the window is
    // still shown and modal.
    driver.onProgress = [&](ProgressWndBase* w) {
        auto* d = dynamic_cast<CDescryptProgressView*>(w);
        if (!d || d->TaskSeq() == 0) return;
        if (asked == 0) {
            QTest::mouseClick(d->Find<QPushButton>("copy_box_cancel"), Qt::LeftButton);
        } else {
            openAfterRefusal = openAfterRefusal || (d->isVisible() && d->IsModalRunning());
        }
    };
    const int applied = vault().PagesApplied();
    startDecrypt();
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }, 60s)) << m_box.output();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(openAfterRefusal);
    // The move went on to its end.
    EXPECT_TRUE(fs::exists(real("/disk1/out/photos/6.jpg")));
    // The progress window's last value was 100.
    EXPECT_EQ(ProgressWndBase::LastShown().back(), 100);
}

// A thousand entries: three pages of 400.
class BigVault : public VaultTabBox {
protected:
    void fillVault() override
    {
        // Zero-padded names f0000 to f0999 keep their order; 1000 entries come as pages of 400,
        // 400 and 200.
        for (int i = 0; i < 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/.vault/f%04d.txt", i);
            filetest::makeFile(real(name), "x");
        }
    }
    // The set catches repeats: a page applied twice would raise the list size to above 1000 while
    // the set stays at 1000.
    void expectEachOnce()
    {
        std::set<std::string> names;
        for (const ZelFilePtr& f : vault().Files()) names.insert(f->name);
        EXPECT_EQ(vault().Files().size(), 1000u);
        EXPECT_EQ(names.size(), 1000u);
    }
};

class BigVaultPages : public BigVault {
protected:
    const char* boxAddress() override { return "127.0.0.205"; }
};

TEST_F(BigVaultPages, AThousandEntriesComePageByPageEachOnce)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    // Only the first page of 400 after the first listing.
    EXPECT_EQ(vault().Files().size(), 400u);
    ASSERT_TRUE(loadAll());
    expectEachOnce();
    EXPECT_EQ(requests(203), 3);
    // Once all three pages are in, another call sends nothing.
    vault().LoadNextPage();
    EXPECT_EQ(requests(203), 3) << "nothing more is asked once all is in";
}

class VaultClosedByTheBox : public BigVault {
protected:
    const char* boxAddress() override { return "127.0.0.206"; }
    std::vector<std::string> moreArgs() override { return {"--vault-close-after", "1"}; }
};

TEST_F(VaultClosedByTheBox, ThePasswordBoxComesBackAndTheListReloads)
{
    // Two passwords: one for the first visit, one for the box that comes back when the vault is
    // found closed.
    VaultLoginDriver login({kVaultPassword, kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    EXPECT_EQ(vault().Files().size(), 400u);
    // The second page finds the vault closed.
    vault().LoadNextPage();
    // The list starts again from the first page, so it holds 400 after the second unlock.
    ASSERT_TRUE(pump([&] { return login.Shown() == 2 && listed() && vault().Files().size() == 400u; }))
        << m_box.output();
    EXPECT_EQ(vault().UnlockPrompts(), 2);
    EXPECT_EQ(requests(210), 2);
    ASSERT_TRUE(loadAll());
    expectEachOnce();
}

}  // namespace

namespace {

// Pictures of the vault tab for scripts/screenshots-vault29.sh: written only
// when OMBRIX_VAULT_SHOTS names a folder (OMBRIX_VAULT_SHOTS_LANG: the
// language), otherwise skipped.
class VaultShots : public VaultTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.207"; }
    std::vector<std::string> moreArgs() override { return {"--copy-delay-ms", "1500"}; }
    void fillVault() override
    {
        filetest::makeDir(real("/.vault/Passports"));
        filetest::makeDir(real("/.vault/Family photos"));
        for (const char* n : {"beach.jpg", "garden.jpg", "grandma.jpg", "snow.jpg"})
            filetest::makeFile(real(std::string("/.vault/Family photos/") + n), std::string(50000, 'p'));
        for (const char* n : {"tax-return-2025.pdf", "contract.docx", "holiday.jpg", "birthday.mp4", "keys.txt",
                              "scan-0001.jpg", "savings.xlsx", "voice memo.mp3"})
            filetest::makeFile(real(std::string("/.vault/") + n), std::string(20000, 'v'));
    }
    void SetUp() override
    {
        const char* dir = std::getenv("OMBRIX_VAULT_SHOTS");
        // Skipping in SetUp stops before the box is started.
        if (!dir || !*dir) GTEST_SKIP() << "pictures only on request";
        m_dir = dir;
        const char* lang = std::getenv("OMBRIX_VAULT_SHOTS_LANG");
        // English when no language is named.
        m_lang = lang && *lang ? lang : "en_us";
        VaultTabBox::SetUp();
        // The strings are loaded after the base SetUp, so the test builds a new main window to
        // show them.
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_" + m_lang + ".xml")));
    }

    // The main window with `popup` painted where it sits.
    void save(const char* name, QWidget* popup = nullptr)
    {
        // The popup is a separate top-level window that grab() leaves out, so it is painted in at
        // its position mapped into the main window.
        QPixmap shot = m_main->grab();
        if (popup) {
            QPainter p(&shot);
            p.drawPixmap(m_main->mapFromGlobal(popup->pos()), popup->grab());
        }
        // Written as <name>_<lang>.png in the chosen folder.
        const std::string file = m_dir + "/" + name + "_" + m_lang + ".png";
        EXPECT_TRUE(shot.save(QString::fromStdString(file)));
        std::printf("shot %s\n", file.c_str());
    }

    std::string m_dir;
    std::string m_lang;
};

TEST_F(VaultShots, Pictures)
{
    // A new main window in the language of the pictures.
    closeWindows(m_main.data(), m_login.data());
    m_login = new LoginStandIn();
    ASSERT_TRUE(m_login->Create());
    m_main = ShowMainWindow(m_login);
    ASSERT_NE(m_main, nullptr);
    m_main->SetQuitOnDestroy(false);
    m_main->resize(1100, 700);
    ASSERT_TRUE(pump([&] { return m_main->Find<QPushButton>("up_encrypt")->isVisible(); }));

    // Locked: the password box over the vault tab.
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<CEncryptLoginView*>(w);
            if (box && box->isVisible()) {
                save("vault_locked", box);
                QTest::keyClicks(box->Find<QLineEdit>("device_pwd"), QString::fromLatin1(kVaultPassword));
                QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton);
            }
        }
    });
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));
    pumpFor(300ms);
    vault().SelectIndex(2, true);
    save("vault_list");
    // Page 1 shows the tiles, page 0 the list again.
    vault().SetLayoutPage(1);
    pumpFor(300ms);
    save("vault_tiles");
    vault().SetLayoutPage(0);

    // The destination box with its tree open, then the progress window.
    CEncryptEncryptView::SetOpenHook([&](CEncryptEncryptView* box) {
        if (!box) return;
        // Pumping inside the lambda re-enters the event loop while the box is open, so the tree
        // can fill before the picture.
        QTimer::singleShot(0, box, [&, box] {
            QTreeWidget* tree = box->Panel()->Tree();
            QTreeWidgetItem* space = tree->topLevelItem(0)->child(0);
            space->setExpanded(true);
            pump([&] { return space->childCount() > 0; });
            space->child(0)->setExpanded(true);
            pump([&] { return space->child(0)->childCount() > 0; });
            // The first folder under the first disk is chosen as the destination.
            box->Panel()->Choose(space->child(0)->child(0));
            pumpFor(200ms);
            save("decrypt_destination", box);
            QTest::mouseClick(box->Find<QPushButton>("upload_ok"), Qt::LeftButton);
        });
    });
    bool progressShot = false;
    BoxDriver driver;
    driver.onProgress = [&](ProgressWndBase* w) {
        // The first update with a non-zero value is taken, so the picture shows a moved bar; the
        // 1500 ms copy delay keeps the window up for it.
        if (progressShot || w->Shown().empty() || w->Shown().back() == 0) return;
        progressShot = true;
        save("decrypt_progress", w);
    };
    // Clears the earlier selection so only the folder is decrypted.
    vault().SelectAll(false);
    for (size_t i = 0; i < vault().Files().size(); ++i)
        if (vault().Files()[i]->name == "Family photos") vault().SelectIndex(int(i), true);
    const int applied = vault().PagesApplied();
    platform::PostMessage(m_main->Handle(), platform::WM_USER + 120, 0, 0);
    ASSERT_TRUE(pump([&] { return vault().PagesApplied() > applied && !vault().Loading(); }, 60s));
    CEncryptEncryptView::SetOpenHook(nullptr);
    EXPECT_TRUE(progressShot);
}

}  // namespace

namespace {

// Pictures and videos of the vault come from the box's web port, which
// serves vault files only with the token of a session that opened the vault.
class VaultMedia : public VaultTabBox {
protected:
    const char* boxAddress() override { return "127.0.0.208"; }
    // m_webPort is set in fillVault, so these arguments need fillVault to have run first.
    std::vector<std::string> moreArgs() override { return {"--web-port", std::to_string(m_webPort)}; }
    void fillVault() override
    {
        m_webPort = testsupport::freeTcpPort(boxAddress());
        // Tells the client where the box's web port is.
        setEnv("OMBRIX_BOX_WEB_PORT", std::to_string(m_webPort));
        // Outputs set to "null" before any playback starts.
        VideoUI::SetOutputs("null", "null");
        for (const char* n : {"red.jpg", "blue.jpg"}) {
            // The first letter of the name picks the colour: red.jpg is red, blue.jpg blue.
            const std::string colour = n[0] == 'r' ? "red" : "blue";
            ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                                              ":s=320x240 -frames:v 1 '" + real(std::string("/.vault/") + n) + "'"),
                      0);
        }
        // A 3-second 160x120 clip at 25 fps in H.264; +faststart puts the index at the front so it
        // can be played while streamed.
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=3:size=160x120:rate=25 "
                                          "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
                                          real("/.vault/clip.mp4") + "'"),
                  0);
    }
    void TearDown() override
    {
        // The player and any picture window are torn down before the box stops.
        StopPlayer();
        if (PicWnd* w = CurrentPictureWindow()) delete w;
        VaultTabBox::TearDown();
    }
    int indexOf(const std::string& name)
    {
        for (size_t i = 0; i < vault().Files().size(); ++i)
            if (vault().Files()[i]->name == name) return int(i);
        return -1;
    }
    int m_webPort = 0;
};

TEST_F(VaultMedia, APictureAndAVideoOpenThroughTheTokenAndFailCleanlyWithoutIt)
{
    VaultLoginDriver login({kVaultPassword});
    visit();
    ASSERT_TRUE(pump([&] { return listed(); }));

    // Without the token the box refuses; the window says so and stays usable.
    if (PictureLoader* loader = SharedPictureLoader()) loader->SetToken("");
    ASSERT_NE(OpenPictureWindow(vault().Files(), indexOf("blue.jpg"), ""), nullptr);
    PicWnd* w = CurrentPictureWindow();
    ASSERT_TRUE(pump([&] { return w->FailureShown(); }, 60s)) << m_box.output();
    EXPECT_FALSE(w->WholeShown());
    // The box's log names the refusal of the file.
    EXPECT_GE(countLog("web: vault file /.vault/blue.jpg without an opened vault's token"), 1u) << m_box.output();
    delete w;

    // Activated in the vault: the vault's token goes with it.
    vault().Activate(indexOf("red.jpg"));
    w = CurrentPictureWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pump([&] { return w->WholeShown(); }, 30s)) << m_box.output();
    EXPECT_FALSE(w->FailureShown());
    EXPECT_NE(w->CurrentFile().find("red.jpg"), std::string::npos);
    delete w;

    // Opened with an empty token: the box refuses, so it must not reach playing.
    OpenPlayer("/.vault/clip.mp4", "");
    PlayView* player = PlayView::Instance();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(pump([&] { return countLog("web: vault file /.vault/clip.mp4 without") >= 1; })) << m_box.output();
    EXPECT_NE(player->View().Video()->State(), kPlayerPlaying);
    vault().Activate(indexOf("clip.mp4"));
    // Activation reopens the same file with a link built from the vault's token.
    EXPECT_EQ(player->View().Video()->Url(),
              PlayerLinkOf("/.vault/clip.mp4", vault().UnlockAnswer()));
    ASSERT_TRUE(pump([&] { return player->View().Video()->State() == kPlayerPlaying; })) << m_box.output();
}

}  // namespace
