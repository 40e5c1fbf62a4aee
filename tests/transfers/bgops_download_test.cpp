// Folder download against the emulator: the local tree, one queued task per
// file, the loading messages and the downloaded bytes.
#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/transfers/bgops_box.h"
#include "transfers/managers/transfer_session.h"
#include "transfers/managers/updown_manager.h"

namespace bgopstest {
namespace {

namespace fs = std::filesystem;

class DownloadBox : public BgBox {
protected:
    const char* boxAddress() override { return "127.0.0.194"; }
    void fillRoot() override
    {
        boxFile("/disk/album/a.jpg", "aaaa");
        boxFile("/disk/album/2019/b.jpg", "bbbbbbbb");
        boxFile("/disk/album/2019/deep/c.jpg", std::string(100000, 'c'));
        boxFolder("/disk/album/empty");
        boxFile("/disk/top.txt", "top");
    }
    void SetUp() override
    {
        BgBox::SetUp();
        if (HasFatalFailure()) return;
        transfers::OpenTransfersFor("admin", "ZV-bgops");
        // The manager's own restore posts the loading pair first.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return tunneltest::countPosted(m_mainWindow, UM_DOWNLOAD_LOADED) >= 1; }, 10s));
        platform::ClearRecordedMessages();
    }
    void TearDown() override
    {
        transfers::ShutdownTransfers();
        // Finished downloads posted a task copy each; the test is the
        // receiving window and frees them.
        for (const auto& m : platform::RecordedMessages())
            if (m.hwnd == m_mainWindow && m.msg == UM_DOWNLOAD_DONE) delete reinterpret_cast<UPLOAD_TASK*>(m.wParam);
        platform::ClearRecordedMessages();
        BgBox::TearDown();
    }

    Completion download(ZelFileList files, std::chrono::milliseconds timeout = 30s)
    {
        auto r = request("");
        r.text = m_local.path();
        r.files = std::move(files);
        return runOnce([&](bgops::BgRunner& runner) { return runner.folderDownload(std::move(r)); }, timeout);
    }

    std::set<std::pair<std::string, std::string>> queued()
    {
        std::set<std::pair<std::string, std::string>> out;
        auto& m = transfers::UpDownManager::Instance();
        for (bool finished : {false, true})
            for (const auto& t : m.snapshot(finished)) out.insert({t->src, t->dst});
        return out;
    }

    testsupport::TempDir m_local;
};

TEST_F(DownloadBox, NestedFolderBecomesTheSameLocalTreeWithEveryFileQueued)
{
    Completion c = download({fileRecord("/disk/album", true), fileRecord("/disk/top.txt", false, 3)});
    EXPECT_EQ(c.msg, static_cast<uint32_t>(UM_DOWNLOAD_LOADED));
    EXPECT_EQ(c.result, 0);

    const std::string album = m_local.path() + "/album";
    EXPECT_TRUE(fs::is_directory(album));
    EXPECT_TRUE(fs::is_directory(album + "/2019"));
    EXPECT_TRUE(fs::is_directory(album + "/2019/deep"));
    EXPECT_TRUE(fs::is_directory(album + "/empty"));

    const std::set<std::pair<std::string, std::string>> expected = {
        {"/disk/album/a.jpg", album},
        {"/disk/album/2019/b.jpg", album + "/2019"},
        {"/disk/album/2019/deep/c.jpg", album + "/2019/deep"},
        {"/disk/top.txt", m_local.path()},
    };
    EXPECT_EQ(queued(), expected);

    // The loading pair frames the add, in that order.
    std::vector<uint32_t> order;
    for (const auto& m : platform::RecordedMessages())
        if (m.hwnd == m_mainWindow && (m.msg == UM_DOWNLOAD_LOADING || m.msg == UM_DOWNLOAD_LOADED))
            order.push_back(m.msg);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], static_cast<uint32_t>(UM_DOWNLOAD_LOADING));
    EXPECT_EQ(order[1], static_cast<uint32_t>(UM_DOWNLOAD_LOADED));

    // Started without force, the queue downloads every file.
    const std::vector<std::pair<std::string, std::string>> files = {
        {album + "/a.jpg", "/disk/album/a.jpg"},
        {album + "/2019/b.jpg", "/disk/album/2019/b.jpg"},
        {album + "/2019/deep/c.jpg", "/disk/album/2019/deep/c.jpg"},
        {m_local.path() + "/top.txt", "/disk/top.txt"},
    };
    for (const auto& [local, remote] : files) {
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return fs::exists(local) && testsupport::readFile(local) == testsupport::readFile(real(remote)); },
            30s))
            << local;
    }
}

TEST_F(DownloadBox, FolderThatCannotBeMadeLocallyIsReportedAndItsFilesNotQueued)
{
    // A plain file where the folder should go.
    ASSERT_TRUE(testsupport::writeFile(m_local.file("album"), "in the way"));
    Completion c = download({fileRecord("/disk/album", true), fileRecord("/disk/top.txt", false, 3)});
    EXPECT_EQ(c.result, bgops::kBgFolderIncomplete);
    EXPECT_EQ(queued(), (std::set<std::pair<std::string, std::string>>{{"/disk/top.txt", m_local.path()}}));
}

// Fault: a symbolic link planted in the download folder (or at a sub-folder's
// place) sending the box's files elsewhere on this machine.
TEST_F(DownloadBox, SymlinkInTheDownloadFolderIsNotFollowed)
{
    testsupport::TempDir elsewhere;
    fs::create_directory(m_local.file("album"));
    fs::create_directory_symlink(elsewhere.path(), m_local.file("album/2019"));
    Completion c = download({fileRecord("/disk/album", true)});
    EXPECT_EQ(c.result, bgops::kBgFolderIncomplete);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    for (const auto& [src, dst] : queued()) EXPECT_EQ(dst.find("/2019"), std::string::npos) << src << " -> " << dst;
    EXPECT_TRUE(queued().count({"/disk/album/a.jpg", m_local.file("album")}));
}

// A hostile box: the listings of /disk/endless claim `claimPages` pages, and
// every page it is asked for holds the folder's files again.
class EndlessDownloadBox : public DownloadBox {
protected:
    EndlessDownloadBox(int claimPages, int files) : m_claimPages(claimPages), m_files(files) {}
    std::vector<std::string> boxArgs() override
    {
        return {"--claim-pages", std::to_string(m_claimPages), "--claim-pages-path", "/disk/endless"};
    }
    void fillRoot() override
    {
        DownloadBox::fillRoot();
        for (int i = 0; i < m_files; ++i) boxFile("/disk/endless/f" + std::to_string(i) + ".txt", "x");
    }
    size_t listingsOfEndless() const { return testsupport::countOf(m_box.output(), "listing 101 /disk/endless "); }
    bool queuedFromEndless()
    {
        for (const auto& [src, dst] : queued())
            if (src.rfind("/disk/endless/", 0) == 0) return true;
        return false;
    }

    const int m_claimPages;
    const int m_files;
};

class MillionPagesBox : public EndlessDownloadBox {
protected:
    MillionPagesBox() : EndlessDownloadBox(1000000, 3) {}
    const char* boxAddress() override { return "127.0.0.195"; }
};

// Fault: the page loop ran to the box's page count. A folder claiming more
// pages than a listing takes is refused at its first answer, is not asked
// again, and nothing of it is queued; the rest of the request still is.
TEST_F(MillionPagesBox, FolderClaimingAMillionPagesIsRefusedAtItsFirstAnswer)
{
    Completion c = download({fileRecord("/disk/endless", true), fileRecord("/disk/top.txt", false, 3)});
    EXPECT_EQ(c.msg, static_cast<uint32_t>(UM_DOWNLOAD_LOADED));
    EXPECT_EQ(c.result, bgops::kBgFolderIncomplete);
    EXPECT_EQ(listingsOfEndless(), 1u);
    EXPECT_FALSE(queuedFromEndless());
    EXPECT_TRUE(queued().count({"/disk/top.txt", m_local.path()}));
}

class ThousandFilePagesBox : public EndlessDownloadBox {
protected:
    ThousandFilePagesBox() : EndlessDownloadBox(5000, 1000) {}
    const char* boxAddress() override { return "127.0.0.196"; }
};

// Fault: the tree limits were checked only after a folder was fully listed.
// The listing stops one page past the tree's bound of a million entries,
// and no folder after it is listed.
TEST_F(ThousandFilePagesBox, ListingStopsAtTheTreeBoundAndTheExpansionWithIt)
{
    const int before = requestsOf(101);
    // A million entries take a while on a busy machine.
    Completion c = download({fileRecord("/disk/endless", true), fileRecord("/disk/album", true)}, 240s);
    EXPECT_EQ(c.result, bgops::kBgFolderIncomplete);
    // A million entries are a thousand pages; the next one goes over.
    EXPECT_EQ(listingsOfEndless(), 1001u);
    EXPECT_EQ(requestsOf(101) - before, 1001) << "a folder was listed after the bound was reached";
    EXPECT_FALSE(queuedFromEndless());
}

}  // namespace
}  // namespace bgopstest
