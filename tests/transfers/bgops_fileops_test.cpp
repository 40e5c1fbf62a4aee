// Search, delete and the recycle bin against the emulator.
#include <filesystem>

#include "tests/transfers/bgops_box.h"
#include "tq_client/tq_errors.h"

namespace bgopstest {
namespace {

class FileOpsBox : public BgBox {
protected:
    const char* boxAddress() override { return "127.0.0.192"; }
    void fillRoot() override
    {
        boxFile("/disk/music/song-one.mp3", "1");
        boxFile("/disk/music/song-two.mp3", "22");
        boxFile("/disk/notes.txt", "n");
    }
    std::vector<std::string> boxArgs() override { return {"--search-batch", "1"}; }

    Completion search(const std::string& folder, const std::string& keyword, std::chrono::milliseconds timeout = 30s)
    {
        auto r = request(folder);
        r.text = keyword;
        return runOnce([&](bgops::BgRunner& runner) { return runner.search(std::move(r)); }, timeout);
    }
    Completion remove(ZelFileList files, ZelDeleteProgress* progress = nullptr)
    {
        auto r = request("");
        r.files = std::move(files);
        r.deleteProgress = progress;
        return runOnce([&](bgops::BgRunner& runner) { return runner.deleteFiles(std::move(r)); });
    }
};

// A search must complete only after every batch reached the result list.
TEST_F(FileOpsBox, SearchFillsTheResultListThenReports1094)
{
    bgops::ClearSearchResults();
    Completion c = search("/disk", "song");
    EXPECT_EQ(c.msg, 1094u);
    EXPECT_EQ(c.result, 0);
    std::vector<std::string> found;
    for (const auto& f : bgops::SearchResults()) found.push_back(f->name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"song-one.mp3", "song-two.mp3"}));
}

TEST_F(FileOpsBox, SearchInTheLockedVaultReports1095WithTheCode)
{
    Completion c = search("/.vault", "x");
    EXPECT_EQ(c.msg, 1095u);
    EXPECT_EQ(c.result, 13016);
    EXPECT_EQ(requestsOf(113), 3) << "three attempts";
}

// A hostile box whose search sends its thousand matches two thousand times.
class EndlessSearchBox : public FileOpsBox {
protected:
    const char* boxAddress() override { return "127.0.0.197"; }
    void fillRoot() override
    {
        for (int i = 0; i < 1000; ++i) boxFile("/disk/many/song-" + std::to_string(i) + ".mp3", "s");
    }
    std::vector<std::string> boxArgs() override { return {"--search-batch", "1000", "--search-repeat", "2000"}; }
};

// Fault: a search held whatever the box kept sending. It is stopped at the
// listing bound, reported with the code, and not tried again.
TEST_F(EndlessSearchBox, SearchStopsAtTheEntryBoundAndReports1095Once)
{
    bgops::ClearSearchResults();
    // A million results take a while on a busy machine.
    Completion c = search("/disk/many", "song", 240s);
    EXPECT_EQ(c.msg, 1095u);
    EXPECT_EQ(c.result, TQ_ERR_NO_MEMORY);
    EXPECT_EQ(requestsOf(113), 1) << "a search over the bound was tried again";
    EXPECT_LE(bgops::SearchResults().size(), kMaxListingEntries);
    bgops::ClearSearchResults();
}

// Counts what the progress window hears.
class CountingProgress : public ZelDeleteProgress {
public:
    void started() override { ++starts; }
    void pathDone(int count, const std::string&) override { last = count; }
    void finished() override { ++finishes; }
    int starts = 0;
    int last = 0;
    int finishes = 0;
};

TEST_F(FileOpsBox, DeleteRemovesTheFilesAndReports1115)
{
    CountingProgress progress;
    Completion c = remove({fileRecord("/disk/music/song-one.mp3"), fileRecord("/disk/notes.txt")}, &progress);
    EXPECT_EQ(c.msg, 1115u);
    EXPECT_FALSE(std::filesystem::exists(real("/disk/music/song-one.mp3")));
    EXPECT_FALSE(std::filesystem::exists(real("/disk/notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(real("/disk/music/song-two.mp3")));
    EXPECT_EQ(progress.starts, 1);
    EXPECT_EQ(progress.last, 2);
    EXPECT_EQ(progress.finishes, 1);
}

// A path already gone counts as deleted: reporting it as a failure when it
// happened to be the last one would show an error for a finished delete.
TEST_F(FileOpsBox, DeleteEndingWithAMissingPathStillReports1115)
{
    Completion c = remove({fileRecord("/disk/notes.txt"), fileRecord("/disk/gone-already.txt")});
    EXPECT_EQ(c.msg, 1115u);
    EXPECT_EQ(c.result, 0);
    EXPECT_FALSE(std::filesystem::exists(real("/disk/notes.txt")));
}

TEST_F(FileOpsBox, RefusedDeleteReports1034WithTheCode)
{
    Completion c = remove({fileRecord("/../outside")});
    EXPECT_EQ(c.msg, 1034u);
    EXPECT_NE(c.result, 0);
}

// The recycle-bin operations have no box command: each reports -1, and
// delete, restore and empty send nothing at all.
struct RecycleCase {
    const char* name;
    int (bgops::BgRunner::*start)(bgops::BgRequest);
    uint32_t msg;
};

class RecycleOps : public FileOpsBox, public ::testing::WithParamInterface<RecycleCase> {};

TEST_P(RecycleOps, ReportFailureWithoutARequest)
{
    const int before = requestsOf(2) + requestsOf(101);
    Completion c = runOnce([&](bgops::BgRunner& runner) { return (runner.*GetParam().start)(request("")); });
    EXPECT_EQ(c.msg, GetParam().msg);
    EXPECT_EQ(c.result, -1);
    EXPECT_FALSE(c.hasList);
    EXPECT_EQ(requestsOf(2) + requestsOf(101), before);
}

INSTANTIATE_TEST_SUITE_P(Recycle, RecycleOps,
                         ::testing::Values(RecycleCase{"Delete", &bgops::BgRunner::recycleDelete, 1171},
                                           RecycleCase{"Restore", &bgops::BgRunner::recycleRestore, 1174},
                                           RecycleCase{"Empty", &bgops::BgRunner::recycleEmpty, 1181}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOpsBox, RecycleListingRepairsTheSessionFiveTimesAndReports1169)
{
    const int logins = requestsOf(2);
    Completion c = runOnce([&](bgops::BgRunner& runner) { return runner.recycleListing(request("")); });
    EXPECT_EQ(c.msg, 1169u);
    EXPECT_FALSE(c.hasList);
    EXPECT_EQ(requestsOf(2) - logins, 10) << "connect and login in each of five rounds";
    EXPECT_EQ(requestsOf(101), 0);
}

}  // namespace
}  // namespace bgopstest

namespace bgopstest {
namespace {

// Without a keyword or a target folder a worker would search for everything
// or write into the working directory; the starter refuses instead.
struct EmptyTextCase {
    const char* name;
    int (bgops::BgRunner::*start)(bgops::BgRequest);
};

class EmptyText : public FileOpsBox, public ::testing::WithParamInterface<EmptyTextCase> {};

TEST_P(EmptyText, IsRefusedBeforeAnyThreadRuns)
{
    const int search = requestsOf(113);
    bgops::BgRunner runner;
    auto r = request("/disk");
    r.files = {fileRecord("/disk/notes.txt")};
    EXPECT_EQ((runner.*GetParam().start)(std::move(r)), bgops::kBgBadRequest);
    runner.join();
    EXPECT_TRUE(m_recorder.seen().empty());
    EXPECT_EQ(requestsOf(113), search);
}

INSTANTIATE_TEST_SUITE_P(Starters, EmptyText,
                         ::testing::Values(EmptyTextCase{"Search", &bgops::BgRunner::search},
                                           EmptyTextCase{"FolderDownload", &bgops::BgRunner::folderDownload},
                                           EmptyTextCase{"VaultDecrypt", &bgops::BgRunner::vaultDecrypt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bgopstest
