// File operations, box services and the vault through the facade against
// zelvik-boxsim on the LAN: what the user sees on the box's disk, in the
// lists the views get, and in the messages and hooks that report progress.
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;

namespace {

bool exists(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

class FilesBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.125"; }
    std::vector<std::string> boxArgs() override
    {
        const uint32_t mask = (1u << 18) | (1u << 23) | (1u << 26);
        return {"--func-mask", std::to_string(mask), "--vault-password", "v4ult-Pw", "--vault-tips", "first cat",
                "--search-batch", "2", "--admin-password-status", "1",
                // Fixed figures: the real file system's free space changes
                // between two queries while other tests write.
                "--disk-kib", "976762584:53317400"};
    }

    void SetUp() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk2"));
        filetest::makeDir(real("/disk1/docs"));
        filetest::makeFile(real("/disk1/docs/a.txt"), "a");
        filetest::makeFile(real("/disk1/docs/b.txt"), "b");
        filetest::makeFile(real("/disk1/docs/c.txt"), "c");
        filetest::makeFile(real("/disk1/docs/d.txt"), "d");
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
    }
};

// Records what the delete progress window was told.
class DeleteRecorder : public ZelDeleteProgress {
public:
    void started() override { events.push_back("start"); }
    void pathDone(int count, const std::string& path) override
    {
        events.push_back(std::to_string(count) + " " + path);
    }
    void finished() override { events.push_back("close"); }
    std::vector<std::string> events;
};

// Fault: a delete list that stops at a path already gone, goes on after a
// real failure, or leaves the progress window open.
TEST_F(FilesBox, DeleteListCountsGonePathsAndStopsAtAFailure)
{
    DeleteRecorder rec;
    EXPECT_EQ(zel_delFileN({"/disk1/docs/a.txt", "/disk1/docs/gone.txt", "/disk1/docs/b.txt"}, &rec), 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"start", "1 /disk1/docs/a.txt", "2 /disk1/docs/gone.txt",
                                                    "3 /disk1/docs/b.txt", "close"}));
    EXPECT_FALSE(exists(real("/disk1/docs/a.txt")));
    EXPECT_FALSE(exists(real("/disk1/docs/b.txt")));

    DeleteRecorder second;
    EXPECT_EQ(zel_delFileN({"/disk1/docs/c.txt", "/disk1/../outside", "/disk1/docs/d.txt"}, &second), 10310);
    EXPECT_EQ(second.events, (std::vector<std::string>{"start", "1 /disk1/docs/c.txt", "close"}));
    EXPECT_FALSE(exists(real("/disk1/docs/c.txt")));
    EXPECT_TRUE(exists(real("/disk1/docs/d.txt"))) << "nothing after the failed path is deleted";
}

// Fault: storage roots or figures that disagree with each other or with
// the box (used space not total minus available, totals not the sums).
TEST_F(FilesBox, StorageRootsAndFiguresAgree)
{
    ZelFileList roots;
    ASSERT_EQ(zel_getDeviceFolderN(roots), 0);
    ZelDeviceList storages;
    ASSERT_TRUE(getDeviceSpace(storages));
    ASSERT_EQ(roots.size(), 2u);
    ASSERT_EQ(storages.size(), 2u);
    int64_t total = 0, available = 0;
    for (size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(roots[i]->kind, kZelKindStorage);
        EXPECT_EQ(roots[i]->name, storages[i]->name);
        // The box's own path of the disk, from which folder paths are built.
        EXPECT_EQ(roots[i]->path, "/" + roots[i]->name);
        EXPECT_EQ(roots[i]->size, storages[i]->totalSpace);
        EXPECT_EQ(roots[i]->available, storages[i]->availableSpace);
        EXPECT_GT(storages[i]->totalSpace, 0);
        EXPECT_EQ(storages[i]->usedSpace, storages[i]->totalSpace - storages[i]->availableSpace);
        total += storages[i]->totalSpace;
        available += storages[i]->availableSpace;
    }
    const std::set<std::string> names = {roots[0]->name, roots[1]->name};
    EXPECT_EQ(names, (std::set<std::string>{"disk1", "disk2"}));
    const ZelSpaceTotals sums = zel_sumSpace(storages);
    EXPECT_EQ(sums.total, total);
    EXPECT_EQ(sums.available, available);
    EXPECT_EQ(sums.used, total - available);
}

// Fault: create, rename or the existence check not reaching the box, or
// "exists" reported for a path that is not there.
TEST_F(FilesBox, CreateRenameAndExistence)
{
    ASSERT_TRUE(zel_createDir("/disk1/new"));
    EXPECT_TRUE(exists(real("/disk1/new")));
    ASSERT_TRUE(zel_renameFile("/disk1/new", "/disk1/renamed"));
    EXPECT_FALSE(exists(real("/disk1/new")));
    EXPECT_TRUE(exists(real("/disk1/renamed")));
    int flag = 0;
    EXPECT_TRUE(zel_isFileExist("/disk1/renamed", flag));
    EXPECT_EQ(flag, 1);
    flag = 0;
    EXPECT_FALSE(zel_isFileExist("/disk1/never", flag));
    EXPECT_EQ(flag, 0);
}

// Fault: search batches lost on their way to the view's result list.
TEST_F(FilesBox, SearchBatchesReachTheSink)
{
    std::mutex lock;
    std::set<std::string> found;
    int batches = 0;
    zel_setOperationId(77);
    ASSERT_EQ(zel_searchFilesN("TXT", "/disk1", [&](ZelFileList batch) {
                  std::lock_guard<std::mutex> g(lock);
                  ++batches;
                  for (const auto& f : batch) {
                      found.insert(f->path);
                  }
              }),
              0);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(found, (std::set<std::string>{"/disk1/docs/a.txt", "/disk1/docs/b.txt", "/disk1/docs/c.txt",
                                            "/disk1/docs/d.txt"}));
    EXPECT_EQ(batches, 2);
}

// Fault: the copy window never told that the copy finished.
TEST_F(FilesBox, CopyTellsTheCopyWindowWhenDone)
{
    const auto copyWindow = reinterpret_cast<platform::HWND>(0x7125);
    zel_setCopyWindow(copyWindow);
    zel_setOperationId(78);
    ASSERT_EQ(zel_copyFile("/disk1/docs/a.txt", "/disk2"), 0) << m_box.output();
    EXPECT_TRUE(testsupport::waitUntil([&] { return tunneltest::countPosted(copyWindow, kZelMsgCopyDone) == 1; }, 5s));
    EXPECT_EQ(testsupport::readFile(real("/disk2/a.txt")), "a");
}

// Fault: feature tabs, service state or password state read wrongly.
TEST_F(FilesBox, FeatureFlagsServicesAndPasswordState)
{
    ASSERT_TRUE(zel_readFeatureFlags());
    const ZelFeatureFlags f = zel_featureFlags();
    EXPECT_TRUE(f.vault);
    EXPECT_TRUE(f.btDownload);
    EXPECT_TRUE(f.verySync);
    EXPECT_FALSE(f.boxRemovesDecrypted);
    uint32_t mask = 0;
    EXPECT_EQ(tqRGetFuncList(mask), 0);
    EXPECT_EQ(mask, (1u << 18) | (1u << 23) | (1u << 26));

    int flag = -1;
    EXPECT_TRUE(zel_getGetPasswordStatus(flag));
    EXPECT_EQ(flag, 1);

    int bt = -1;
    ASSERT_TRUE(zel_tqRSetBTEnabled());
    ASSERT_TRUE(zel_tqRGetBTEnabled(bt));
    EXPECT_EQ(bt, 1);
    int sync = -1;
    ASSERT_TRUE(zel_tqRSetVerysyncEnabled());
    ASSERT_TRUE(zel_tqRGetVeyncEnabled(sync));
    EXPECT_EQ(sync, 1);
}

// Fault: the vault opened with a wrong password, its texts lost, or a move
// out of it reported to nobody.
TEST_F(FilesBox, VaultOpenListMoveOutAndDelete)
{
    filetest::makeDir(real("/.vault"));
    filetest::makeDir(real("/.vault/photos"));
    filetest::makeFile(real("/.vault/photos/p1.jpg"), "one");
    filetest::makeFile(real("/.vault/doomed.txt"), "bye");
    EXPECT_TRUE(zel_tqVaultIsOpen());
    std::string tips, path;
    ASSERT_TRUE(zel_tqVaultGetTipsN(tips));
    EXPECT_EQ(tips, "first cat");
    ASSERT_TRUE(zel_tqVaultGetPath(path));
    EXPECT_EQ(path, "/.vault");

    std::string token;
    EXPECT_EQ(zel_tqVaultLogin("wrong", token), 10202);
    EXPECT_TRUE(token.empty());
    ASSERT_EQ(zel_tqVaultLogin("v4ult-Pw", token), 0);
    EXPECT_FALSE(token.empty());
    // The unlock's account check logs in without a user name.
    std::string unlockToken;
    EXPECT_EQ(zel_vaultUnlock("v4ult-Pw", zel_currentDevice(), 2, unlockToken), 0) << m_box.output();
    EXPECT_FALSE(unlockToken.empty());
    EXPECT_EQ(m_box.output().find("v4ult-Pw"), std::string::npos);

    ZelFileList files;
    int total = 0;
    ASSERT_EQ(zel_tqEGetFileListByPage("/.vault", 0, 50, 0, files, total), 0);
    std::set<std::string> names;
    for (const auto& f : files) {
        names.insert(f->name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"photos", "doomed.txt"}));

    std::mutex lock;
    std::vector<ZelVaultProgress> seen;
    zel_setVaultProgressHook([&](const ZelVaultProgress& p) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(p);
    });
    ASSERT_EQ(zel_tqFDecryptN(6, "/.vault/photos", "/disk1/photos"), 0) << m_box.output();
    zel_setVaultProgressHook({});
    EXPECT_EQ(testsupport::readFile(real("/disk1/photos/p1.jpg")), "one");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().seq, 6u);
    EXPECT_EQ(seen.back().finishedNum, 1);

    EXPECT_EQ(zel_vaultDelete("/.vault/doomed.txt"), 0);
    EXPECT_FALSE(exists(real("/.vault/doomed.txt")));
    EXPECT_EQ(zel_vaultDelete("/.vault/doomed.txt"), 10309);
}

}  // namespace
