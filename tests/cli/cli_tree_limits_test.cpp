// Folder trees from the box on the user's disk: a tree deeper than 64
// levels is refused with a clear error, and an existing symbolic link in the
// chosen download folder is never followed.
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

}  // namespace
}  // namespace clitest
