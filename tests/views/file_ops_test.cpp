// Copy, move and delete from the main window against zelvik-boxsim, with
// their progress windows and boxes on the offscreen platform: what the bar
// shows, how each window ends, which box is shown after it, and what is on
// the box afterwards.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "UIView/file_op_windows.h"
#include "UIView/upload_view.h"
#include "tests/tq_client/file_box.h"
#include "tests/views/main_box.h"

using namespace std::chrono_literals;
using viewstest::pump;
namespace fs = std::filesystem;

namespace {

ZelFilePtr record(const std::string& path)
{
    auto f = std::make_shared<ZelFile>();
    f->path = path;
    f->name = path.substr(path.rfind('/') + 1);
    f->kind = kZelKindUnclassified;
    return f;
}

class FileOpsBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.159"; }

    void fillBox() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/a"));
        filetest::makeDir(real("/disk1/b"));
        for (const char* n : {"x.bin", "y.bin", "z.bin"})
            filetest::makeFile(real(std::string("/disk1/a/") + n), filetest::patternBytes(itemBytes(), 5));
    }
    virtual size_t itemBytes() { return 1000; }

    ZelFileList three() { return {record("/disk1/a/x.bin"), record("/disk1/a/y.bin"), record("/disk1/a/z.bin")}; }
    bool onBox(const std::string& path) { return fs::exists(real(path)); }
};

// Guards the bar: whole percent per item (33, 66, 99 for three), then the
// window closes by itself with 1 and no box follows.
TEST_F(FileOpsBox, CopyOfThreeShowsThirdsAndCloses)
{
    viewstest::BoxDriver driver;
    EXPECT_EQ(RunCopy(m_main, three(), "/disk1/b"), ui::IDOK) << m_box.output();
    EXPECT_EQ(ProgressWndBase::LastShown(), (std::vector<int>{0, 33, 66, 99}));
    EXPECT_TRUE(driver.boxes.empty());
    for (const char* n : {"x.bin", "y.bin", "z.bin"}) EXPECT_TRUE(onBox(std::string("/disk1/b/") + n)) << n;
}

// Guards the error path: a copy the box refuses (the target exists) closes
// with 2 and the error box names the box's code.
TEST_F(FileOpsBox, FailingCopyShowsTheCopyErrorWithItsCode)
{
    filetest::makeFile(real("/disk1/b/y.bin"), "already here");
    viewstest::BoxDriver driver;
    EXPECT_EQ(RunCopy(m_main, three(), "/disk1/b"), ui::IDCANCEL);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0], "Copy failed (10303)");
    EXPECT_TRUE(onBox("/disk1/b/x.bin"));
    EXPECT_FALSE(onBox("/disk1/b/z.bin"));
}

TEST_F(FileOpsBox, MoveIntoAnotherFolderMoves)
{
    viewstest::BoxDriver driver;
    EXPECT_EQ(RunMove(m_main, {record("/disk1/a/x.bin")}, "/disk1/b"), ui::IDOK);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_FALSE(onBox("/disk1/a/x.bin"));
    EXPECT_TRUE(onBox("/disk1/b/x.bin"));
    EXPECT_EQ(ProgressWndBase::LastShown(), (std::vector<int>{0, 100}));
}

// Guards the question: declined, nothing goes; accepted, the records go and
// the folder browser is told to reload.
TEST_F(FileOpsBox, DeleteAsksFirstThenDeletesAndReloads)
{
    {
        viewstest::BoxDriver no(ui::IDCANCEL);
        DeleteFromBrowser(m_main, {record("/disk1/a/x.bin")});
        ASSERT_EQ(no.boxes.size(), 1u);
        EXPECT_EQ(no.boxes[0], "Delete the selected items?");
    }
    EXPECT_TRUE(onBox("/disk1/a/x.bin"));
    const int requests = m_main->Folder().RequestsStarted();
    viewstest::BoxDriver yes;
    DeleteFromBrowser(m_main, {record("/disk1/a/x.bin"), record("/disk1/a/y.bin")});
    EXPECT_EQ(yes.boxes.size(), 1u);
    EXPECT_FALSE(onBox("/disk1/a/x.bin"));
    EXPECT_FALSE(onBox("/disk1/a/y.bin"));
    EXPECT_TRUE(onBox("/disk1/a/z.bin"));
    EXPECT_TRUE(pump([&] { return m_main->Folder().RequestsStarted() > requests; })) << "no reload after the delete";
}

class RefusingDeleteBox : public FileOpsBox {
protected:
    const char* boxAddress() override { return "127.0.0.160"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10001", "--error-cmd", "109"}; }
};

TEST_F(RefusingDeleteBox, RefusedDeleteShowsTheDeleteError)
{
    viewstest::BoxDriver driver;
    DeleteFromBrowser(m_main, {record("/disk1/a/x.bin")});
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[1], "The file could not be deleted.");
    EXPECT_TRUE(onBox("/disk1/a/x.bin"));
}

class SlowCopyBox : public FileOpsBox {
protected:
    const char* boxAddress() override { return "127.0.0.161"; }
    // Four chunks of 64 KiB per item, 150 ms each: an item takes 0.6 s.
    size_t itemBytes() override { return 4 * 65536; }
    std::vector<std::string> boxArgs() override { return {"--copy-delay-ms", "150"}; }
};

// Guards the cancel: pressed while the second item copies, the window closes
// with 8, no error box comes, the first copy stays and the third never starts.
TEST_F(SlowCopyBox, CancelOnTheSecondItemClosesWithEightAndKeepsTheFirst)
{
    viewstest::BoxDriver driver;
    bool clicked = false;
    driver.onProgress = [&](ProgressWndBase* w) {
        if (!clicked && !w->Shown().empty() && w->Shown().back() == 33) {
            clicked = true;
            w->Find<QPushButton>("copy_box_cancel")->click();
        }
    };
    EXPECT_EQ(RunCopy(m_main, three(), "/disk1/b"), ui::IDCLOSE);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(fs::file_size(real("/disk1/b/x.bin")), itemBytes());
    // Whatever the box does with the second item, the third is never asked for.
    viewstest::pumpFor(1500ms);
    EXPECT_FALSE(onBox("/disk1/b/z.bin"));
    EXPECT_EQ(countLog("z.bin"), 0u) << m_box.output();
}

}  // namespace

namespace {

// Guards the busy box's keys: Enter stops the work's loop and leaves the box
// open; Escape stops it and closes with 3; the close button closes with 8.
TEST_F(FileOpsBox, BusyBoxKeysStopTheLoop)
{
    auto state = std::make_shared<fileops::OpState>();
    auto* box = new DeleteProgressWnd(m_main, DeleteProgressWnd::kScan, state);
    ASSERT_TRUE(box->Create());
    QPointer<DeleteProgressWnd> alive(box);
    QTimer::singleShot(50, box, [box] { QTest::keyClick(box, Qt::Key_Return); });
    QTimer::singleShot(150, box, [box, state] {
        EXPECT_FALSE(state->run.load());
        EXPECT_TRUE(box->isVisible());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(box->ShowModal(), fileops::kResultEscape);

    auto* second = new DeleteProgressWnd(m_main, DeleteProgressWnd::kScan);
    ASSERT_TRUE(second->Create());
    QTimer::singleShot(50, second, [second] { second->Find<QPushButton>("copy_box_close")->click(); });
    EXPECT_EQ(second->ShowModal(), ui::IDCLOSE);
    EXPECT_FALSE(second->State()->run.load());
}

// Guards the panel's move: the record leaves its folder, arrives in the
// chosen one, and the folder browser is told to reload.
TEST_F(FileOpsBox, MoveFromThePanelMovesAndRefreshesTheFolder)
{
    UploadView* panel = UploadView::Of(m_main);
    ASSERT_NE(panel, nullptr);
    panel->OpenCopyMove(UploadView::kMove, {record("/disk1/a/z.bin")}, "/disk1/b");
    EXPECT_EQ(m_main->Find<QLabel>("upload_dst")->text().toStdString(), "Move to /disk1/b");
    const int requests = m_main->Folder().RequestsStarted();
    viewstest::BoxDriver driver;
    m_main->Find<QPushButton>("upload_ok")->click();
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_FALSE(onBox("/disk1/a/z.bin"));
    EXPECT_TRUE(onBox("/disk1/b/z.bin"));
    EXPECT_TRUE(pump([&] { return m_main->Folder().RequestsStarted() > requests; })) << "no reload after the move";
}

}  // namespace
