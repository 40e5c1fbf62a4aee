// The emulator's path resolver: box paths stay below --root, whatever the
// client sends and whatever symlinks the served folder holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_support.h"
#include "tools/boxsim/paths.h"

namespace {

// Passed to resolveBoxPath as the code to return on refusal, so each refusal check compares
// against exactly this value.
constexpr int kRefused = 10310;

struct PathCase {
    const char* name;
    std::string boxPath;
    std::string expectedRel;  // below the real root; empty with refused
    bool refused;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class BoxsimPaths : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        // Expected paths start from the temp folder's realpath, not from m_dir.path(), because the
        // resolved results are compared against that real form.
        ASSERT_NE(realpath(m_dir.path().c_str(), buf), nullptr);
        m_real = buf;
        mkdir(m_dir.file("root").c_str(), 0755);
        mkdir(m_dir.file("root/disk1").c_str(), 0755);
        mkdir(m_dir.file("outside").c_str(), 0755);
        testsupport::writeFile(m_dir.file("outside/secret.txt"), "secret");
        // escape points out of root and inner points to a folder inside it; both targets are
        // absolute, so neither depends on the current folder.
        ASSERT_EQ(symlink(m_dir.file("outside").c_str(), m_dir.file("root/disk1/escape").c_str()), 0);
        ASSERT_EQ(symlink(m_dir.file("root/disk1").c_str(), m_dir.file("root/inner").c_str()), 0);
    }
    testsupport::TempDir m_dir;
    std::string m_real;
};

TEST_P(BoxsimPaths, ResolvesInsideOrRefuses)
{
    const PathCase& c = GetParam();
    // A sentinel that shows a refusal leaves the output argument untouched.
    std::string real = "untouched";
    int rc = boxsim::resolveBoxPath(m_dir.file("root"), c.boxPath, real, kRefused);
    if (c.refused) {
        EXPECT_EQ(rc, kRefused);
        EXPECT_EQ(real, "untouched");
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(real, m_real + "/root" + c.expectedRel);
    }
}

// A missing tail below an existing folder still resolves, a link that stays inside keeps its own
// name in the result, and any .. segment is refused even when it would end inside root. The NUL
// case is built with length 14, so the embedded NUL and the text after it reach the resolver.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxsimPaths,
    ::testing::Values(PathCase{"plain", "/disk1/a.txt", "/disk1/a.txt", false},
                      PathCase{"root_itself", "/", "", false},
                      PathCase{"backslashes", "\\disk1\\a.txt", "/disk1/a.txt", false},
                      PathCase{"dots_and_doubles", "/disk1/./new//b", "/disk1/new/b", false},
                      PathCase{"missing_deep_tail", "/disk1/x/y/z", "/disk1/x/y/z", false},
                      PathCase{"symlink_inside", "/inner/a", "/inner/a", false},
                      PathCase{"parent_escape", "/../outside/secret.txt", "", true},
                      PathCase{"parent_in_middle", "/disk1/../../outside", "", true},
                      PathCase{"parent_staying_inside", "/disk1/../disk1", "", true},
                      PathCase{"symlink_leaving_root", "/disk1/escape/secret.txt", "", true},
                      PathCase{"symlink_leaving_root_new_file", "/disk1/escape/new.txt", "", true},
                      PathCase{"nul_byte", std::string("/disk1/a\0/../x", 14), "", true}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST(BoxsimPathsRoot, MissingRootRefusesEverything)
{
    testsupport::TempDir dir;
    std::string real;
    // Both a root that does not exist and an empty root refuse even the simplest path.
    EXPECT_EQ(boxsim::resolveBoxPath(dir.file("nope"), "/a", real, kRefused), kRefused);
    EXPECT_EQ(boxsim::resolveBoxPath("", "/a", real, kRefused), kRefused);
}

}  // namespace
