// Folder trees from the box on the user's disk: a tree deeper than 64
// levels is refused with a clear error, an existing symbolic link in the
// chosen download folder is never followed, and a box claiming endless pages
// is stopped within the listing bounds.
#include <cstdio>
#include <filesystem>

#include "tests/cli/cli_box.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

class TreeBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.218"; }
    void SetUp() override
    {
        std::string deep = m_root.path() + "/disk1/deep";
        for (int i = 0; i < 70; ++i) deep += "/d";
        fs::create_directories(deep);
        ASSERT_TRUE(testsupport::writeFile(deep + "/bottom.txt", "bottom"));
        CliBox::SetUp();
    }
};

// Guards against a box sending the recursive download on without end
// (a loop of linked folders looks like an endless tree).
TEST_F(TreeBox, TreeDeeperThanTheLimitFailsWithAClearError)
{
    testsupport::TempDir out;
    CliResult r = cli({"get", "/disk1/deep", "-o", out.path()}, false, 120);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("more than 64 folders deep"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out.path() + "/deep/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
                                         "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/bottom.txt"));
}

// Guards against a symbolic link planted in the download folder sending the
// box's files somewhere else on this machine.
TEST_F(TreeBox, SymlinkInTheDownloadFolderIsNotFollowed)
{
    testsupport::TempDir out;
    testsupport::TempDir elsewhere;
    fs::create_symlink(elsewhere.path(), out.path() + "/docs");
    CliResult r = cli({"get", "/disk1/docs", "-o", out.path()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "files were written through the link";
}

// A hostile box: the listings of /disk1/endless claim `claimPages` pages,
// and every page it is asked for holds the folder's `files` files again.
class EndlessPagesBox : public CliBox {
protected:
    EndlessPagesBox(int claimPages, int files) : m_claimPages(claimPages), m_files(files) {}
    std::vector<std::string> boxArgs() const override
    {
        return {"--claim-pages", std::to_string(m_claimPages), "--claim-pages-path", "/disk1/endless"};
    }
    void SetUp() override
    {
        fs::create_directories(m_root.path() + "/disk1/endless");
        for (int i = 0; i < m_files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%04d.txt", i);
            ASSERT_TRUE(testsupport::writeFile(m_root.path() + "/disk1/endless" + name, "x"));
        }
        CliBox::SetUp();
    }
    // Listing requests the box answered for the hostile folder.
    size_t listingsOfEndless() const { return testsupport::countOf(boxLog(), "listing 101 /disk1/endless "); }
    size_t filesBelow(const std::string& dir) const
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_regular_file()) ++n;
        return n;
    }

    const int m_claimPages;
    const int m_files;
};

// Claims a million pages of three files each.
class MillionPagesBox : public EndlessPagesBox {
protected:
    MillionPagesBox() : EndlessPagesBox(1000000, 3) {}
    const char* address() const override { return "127.0.0.224"; }
};

// Guards against the page loop running to the box's page count: a folder
// claiming more pages than a listing takes is refused at its first answer,
// whether asked for itself or reached while expanding its parent.
TEST_F(MillionPagesBox, DownloadStopsAtTheFirstAnswerWithAClearError)
{
    for (const char* remote : {"/disk1/endless", "/disk1"}) {
        SCOPED_TRACE(remote);
        const size_t before = listingsOfEndless();
        testsupport::TempDir out;
        CliResult r = cli({"get", remote, "-o", out.path()}, false, 120);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("more than 10000 pages in /disk1/endless"), std::string::npos) << r.err;
        EXPECT_EQ(listingsOfEndless() - before, 1u) << "follow-up pages were requested";
        EXPECT_EQ(filesBelow(out.path()), 0u);
    }
}

// Pages of a thousand files each, claimed five thousand times: the walk is
// stopped when the entries reach the tree's bound of a million.
class ThousandFilePagesBox : public EndlessPagesBox {
protected:
    ThousandFilePagesBox() : EndlessPagesBox(5000, 1000) {}
    const char* address() const override { return "127.0.0.225"; }
};

// Guards against the tree limits being checked only after a folder is fully
// listed: the listing itself stops at the bound, one page past it.
TEST_F(ThousandFilePagesBox, DownloadStopsAtTheEntryBoundWhileListing)
{
    testsupport::TempDir out;
    CliResult r = cli({"get", "/disk1/endless", "-o", out.path()}, false, 240);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("more than 1000000 entries in the folder tree"), std::string::npos) << r.err;
    // A million entries are a thousand pages; the next one takes the walk
    // over the bound.
    EXPECT_EQ(listingsOfEndless(), 1001u);
    EXPECT_EQ(filesBelow(out.path()), 0u);
}

// Guards against `ls` paging on for ever while the box keeps claiming more.
TEST_F(ThousandFilePagesBox, ListingStopsAtTheEntryBound)
{
    CliResult r = cli({"ls", "/disk1/endless"}, false, 240);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a listing above 1000000 entries"), std::string::npos) << r.err.substr(0, 500);
    EXPECT_EQ(listingsOfEndless(), 1000u);
}

// A hostile box whose search sends its thousand matches two thousand times.
class EndlessSearchBox : public EndlessPagesBox {
protected:
    EndlessSearchBox() : EndlessPagesBox(1, 1000) {}
    const char* address() const override { return "127.0.0.227"; }
    std::vector<std::string> boxArgs() const override { return {"--search-repeat", "2000", "--search-batch", "1000"}; }
};

// Guards against `find` holding whatever a box keeps sending: the search is
// stopped at the listing bound, long before the box has sent everything.
TEST_F(EndlessSearchBox, FindStopsAtTheEntryBound)
{
    CliResult r = cli({"find", "--in", "/disk1/endless", "f0"}, false, 240);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a listing above 1000000 entries"), std::string::npos) << r.err.substr(0, 500);
    EXPECT_TRUE(m_box->waitForOutput("search: client gone after", 30s)) << "the box sent every answer";
    EXPECT_EQ(boxLog().find("search: 2000000 entries sent"), std::string::npos);
}

}  // namespace
}  // namespace clitest
