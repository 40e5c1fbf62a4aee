// The upload task and the destination panel against zelvik-boxsim: a local
// tree scanned behind the busy box, the question with the count, one batch
// queued and every file on the box equal to its source; the free-space
// refusal; nothing queued for an empty folder or a declined question; the
// panel's folder tree listed on demand with stale answers dropped.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <set>

#include "UIView/upload_view.h"
#include "base/file_chooser.h"
#include "tests/tq_client/file_box.h"
#include "tests/views/main_box.h"
#include "transfers/managers/upload_manager.h"

using namespace std::chrono_literals;
using viewstest::pump;
namespace fs = std::filesystem;

namespace {

class UploadBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.162"; }

    void fillBox() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk2"));
        filetest::makeDir(real("/disk1/in"));
        filetest::makeDir(real("/disk1/other"));
    }

    // tree/f0..f3, tree/sub/g0..g3, tree/sub/deeper/h0..h3, tree/empty/
    std::string makeTree()
    {
        const std::string top = m_local.file("tree");
        const char* dirs[] = {"", "/sub", "/sub/deeper"};
        const char prefix[] = {'f', 'g', 'h'};
        for (int d = 0; d < 3; ++d) {
            fs::create_directories(top + dirs[d]);
            for (int i = 0; i < 4; ++i)
                filetest::makeFile(top + dirs[d] + "/" + prefix[d] + std::to_string(i) + ".bin",
                                   filetest::patternBytes(3000 + 977 * i + 13 * d, d * 4 + i));
        }
        fs::create_directories(top + "/empty");
        return top;
    }

    testsupport::TempDir m_local;
};

// Guards the whole path: the busy box counts the files, the question names
// the count, one batch reaches the queue and the box ends with equal files
// in the same folders (the empty one included).
TEST_F(UploadBox, TreeIsScannedAskedQueuedAndArrivesWhole)
{
    const std::string top = makeTree();
    viewstest::BoxDriver driver;
    QString lastScanText;
    driver.onProgress = [&](ProgressWndBase* w) {
        if (auto* box = dynamic_cast<DeleteProgressWnd*>(w)) lastScanText = box->Text();
    };
    EXPECT_EQ(RunUploadTask(m_main, {top}, "/disk1/in"), 12);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0], "Upload 12 files?");
    EXPECT_TRUE(lastScanText.startsWith(QStringLiteral("Scanning: "))) << lastScanText.toStdString();
    auto& up = transfers::UploadManager::Instance();
    ASSERT_TRUE(testsupport::waitUntil([&] { return up.snapshot(true).size() == 12; }, 60s)) << m_box.output();
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        const std::string rel = fs::relative(e.path(), top).string();
        const std::string onBox = real("/disk1/in/tree/" + rel);
        if (e.is_directory()) {
            EXPECT_TRUE(fs::is_directory(onBox)) << rel;
        } else {
            EXPECT_EQ(testsupport::sha256File(onBox), testsupport::sha256File(e.path().string())) << rel;
        }
    }
}

TEST_F(UploadBox, EmptyFolderOrDeclinedQuestionQueuesNothing)
{
    fs::create_directories(m_local.file("nothing/inside"));
    {
        viewstest::BoxDriver driver;
        EXPECT_EQ(RunUploadTask(m_main, {m_local.file("nothing")}, "/disk1/in"), 0);
        EXPECT_TRUE(driver.boxes.empty()) << "no question for no files";
    }
    const std::string top = makeTree();
    {
        viewstest::BoxDriver no(ui::IDCANCEL);
        EXPECT_EQ(RunUploadTask(m_main, {top}, "/disk1/in"), 0);
        EXPECT_EQ(no.boxes.size(), 1u);
    }
    viewstest::pumpFor(300ms);
    EXPECT_TRUE(transfers::UploadManager::Instance().snapshot(false).empty());
    EXPECT_FALSE(fs::exists(real("/disk1/in/tree")));
}

class FullDiskBox : public UploadBox {
protected:
    const char* boxAddress() override { return "127.0.0.163"; }
    // 1 KiB free on every disk.
    std::vector<std::string> boxArgs() override { return {"--disk-kib", "1000000:1"}; }
};

// Guards the free-space check: files larger than the destination disk's free
// space are refused with the disk-over text and nothing is queued.
TEST_F(FullDiskBox, TooLittleFreeSpaceRefusesAndQueuesNothing)
{
    const std::string top = makeTree();
    viewstest::BoxDriver driver;
    EXPECT_EQ(RunUploadTask(m_main, {top}, "/disk1/in"), 0);
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[1].rfind("Not enough space on the box: 1.00KB free, ", 0), 0u) << driver.boxes[1];
    viewstest::pumpFor(300ms);
    EXPECT_TRUE(transfers::UploadManager::Instance().snapshot(false).empty());
    EXPECT_FALSE(fs::exists(real("/disk1/in/tree")));
}

class OneFolderChooser : public base::FileChooser {
public:
    explicit OneFolderChooser(std::string folder) : m_folder(std::move(folder)) {}
    std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override
    {
        return {};
    }
    std::string PickFolder(platform::HWND) override { return m_folder; }

private:
    std::string m_folder;
};

// Guards the button's way in: the folder chooser's answer opens the panel
// on the open folder, OK runs the task, and no file chosen opens nothing.
// Guards the open folder: what was uploaded into it shows without Refresh,
// and a batch reloads it far fewer times than it has files.
TEST_F(UploadBox, UploadsIntoTheOpenFolderShowWithoutRefresh)
{
    const std::string top = makeTree();
    filetest::makeFile(m_local.file("loose.bin"), filetest::patternBytes(2000, 9));
    auto* rec = new ZelFile;
    rec->path = "/disk1/in";
    rec->name = "in";
    rec->kind = kZelKindFolder;
    platform::PostMessage(m_main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<platform::WPARAM>(rec), 0);
    ASSERT_TRUE(pump([&] { return m_main->Folder().CurrentPath() == "/disk1/in" && m_main->Folder().AllLoaded(); }));
    EXPECT_TRUE(m_main->Folder().Files().empty());

    viewstest::BoxDriver driver;
    EXPECT_EQ(RunUploadTask(m_main, {top, m_local.file("loose.bin")}, "/disk1/in"), 13);
    auto& up = transfers::UploadManager::Instance();
    ASSERT_TRUE(testsupport::waitUntil([&] { return up.snapshot(true).size() == 13; }, 60s)) << m_box.output();
    auto names = [&] {
        std::set<std::string> n;
        for (const auto& f : m_main->Folder().Files()) n.insert(f->name);
        return n;
    };
    ASSERT_TRUE(pump([&] {
        return names() == std::set<std::string>{"tree", "loose.bin"};
    })) << m_main->Folder().Files().size();
    EXPECT_GE(m_main->Folder().UploadReloads(), 1);
    EXPECT_LT(m_main->Folder().UploadReloads(), 13);
}

TEST_F(UploadBox, UploadFolderButtonOpensThePanelAndUploads)
{
    const std::string top = makeTree();
    auto* rec = new ZelFile;
    rec->path = "/disk1/other";
    rec->name = "other";
    rec->kind = kZelKindFolder;
    platform::PostMessage(m_main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<platform::WPARAM>(rec), 0);
    ASSERT_TRUE(pump([&] {
        auto* b = m_main->Find<QPushButton>("main_upload_folder");
        return m_main->Folder().CurrentPath() == "/disk1/other" && b && b->isEnabled();
    }));
    base::SetFileChooser(std::make_shared<OneFolderChooser>(""));
    m_main->Find<QPushButton>("main_upload_folder")->click();
    EXPECT_FALSE(m_main->Find("upload_view") && m_main->Find("upload_view")->isVisible());
    base::SetFileChooser(std::make_shared<OneFolderChooser>(top));
    m_main->Find<QPushButton>("main_upload_folder")->click();
    ASSERT_TRUE(m_main->Find("upload_view") && m_main->Find("upload_view")->isVisible());
    EXPECT_EQ(m_main->Find<QLabel>("upload_dst")->text().toStdString(), "Upload to: /disk1/other");
    viewstest::BoxDriver driver;
    m_main->Find<QPushButton>("upload_ok")->click();
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0], "Upload 12 files?");
    auto& up = transfers::UploadManager::Instance();
    ASSERT_TRUE(testsupport::waitUntil([&] { return up.snapshot(true).size() == 12; }, 60s)) << m_box.output();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/other/tree/sub/deeper/h3.bin")),
              testsupport::sha256File(top + "/sub/deeper/h3.bin"));
    base::SetFileChooser(nullptr);
}

QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name) return parent->child(i);
    return nullptr;
}

// Guards the tree: sub-folders arrive on expansion, a click makes the node
// the destination, and an answer older than the newest request is dropped.
TEST_F(UploadBox, PanelTreeListsFoldersAndDropsStaleAnswers)
{
    UploadView* panel = UploadView::Of(m_main);
    ASSERT_NE(panel, nullptr);
    auto rec = std::make_shared<ZelFile>();
    rec->path = "/disk1/other";
    rec->name = "other";
    rec->kind = kZelKindFolder;
    panel->OpenCopyMove(UploadView::kCopy, {rec}, "/disk1/in");
    EXPECT_EQ(m_main->Find<QLabel>("upload_dst")->text().toStdString(), "Copy to /disk1/in");
    QTreeWidget* tree = panel->Tree();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* space = tree->topLevelItem(0)->child(0);
    ASSERT_NE(space, nullptr);
    space->setExpanded(true);
    ASSERT_TRUE(pump([&] { return childNamed(space, QStringLiteral("disk1")) != nullptr; })) << m_box.output();
    QTreeWidgetItem* disk = childNamed(space, QStringLiteral("disk1"));
    ASSERT_TRUE(pump([&] { return space->childCount() == 2; }));
    EXPECT_EQ(space->child(0), disk);  // disks in name order
    disk->setExpanded(true);
    ASSERT_TRUE(pump([&] { return childNamed(disk, QStringLiteral("other")) != nullptr; }));
    QTreeWidgetItem* in = childNamed(disk, QStringLiteral("in"));
    QTreeWidgetItem* other = childNamed(disk, QStringLiteral("other"));
    ASSERT_TRUE(in && other);
    // Two expansions at once: only the second answer counts.
    const int dropped = panel->ListingsDropped();
    panel->Expand(in);
    panel->Expand(other);
    ASSERT_TRUE(pump([&] { return panel->ListingsDropped() == dropped + 1; }));
    panel->Choose(other);
    EXPECT_EQ(panel->Destination(), "/disk1/other");
    EXPECT_EQ(m_main->Find<QLabel>("upload_dst")->text().toStdString(), "Copy to /disk1/other");
    panel->Close();
}

}  // namespace
