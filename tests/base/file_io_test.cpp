// Guards whole-file reads and writes and the folder walk that the cache
// clean-up and the upload scan rely on: every file found once with its
// size, no endless walk, failures reported as failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/file_io.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

TEST(WholeFileTest, WriteReplacesContentAndReadReturnsItExactly)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    // A 300000-byte file is written first, so the second write must shrink it. Leftover bytes
    // would show up as a longer read and a size above 3.
    const std::string big(300000, '\x7f');
    ASSERT_EQ(base::WriteWholeFile(path, big), 0);
    // The length argument keeps the embedded zero byte. This checks that data is written by its
    // length and not as a C string.
    ASSERT_EQ(base::WriteWholeFile(path, std::string("a\0b", 3)), 0);
    std::string back;
    ASSERT_EQ(base::ReadWholeFile(path, back), 0);
    EXPECT_EQ(back, std::string("a\0b", 3));
    EXPECT_EQ(base::FileSize(path), 3);
    // Writing empty data leaves a zero-length file; FileSize returns -1 only for a missing path or
    // a folder.
    ASSERT_EQ(base::WriteWholeFile(path, ""), 0);
    EXPECT_EQ(base::FileSize(path), 0);
}

TEST(WholeFileTest, FailuresAreReportedAndLeaveOutputUntouched)
{
    TempDir dir;
    std::string data = "kept";
    // Failure returns -1, and the output string keeps its earlier contents.
    EXPECT_EQ(base::ReadWholeFile(dir.file("missing"), data), -1);
    EXPECT_EQ(data, "kept");
    EXPECT_EQ(base::ReadWholeFile(dir.path(), data), -1) << "a folder is not a file";
    EXPECT_EQ(base::WriteWholeFile(dir.file("no/such/folder/x"), "x"), -1);
    EXPECT_EQ(base::FileSize(dir.file("missing")), -1);
    EXPECT_EQ(base::FileSize(dir.path()), -1);
}

TEST(WholeFileTest, WriteToAFullDeviceFails)
{
    // /dev/full opens for writing but fails every write, so here only the write step can fail.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_EQ(base::WriteWholeFile("/dev/full", std::string(100, 'x')), -1);
}

// Maps each reported path to its size. The EXPECT inside the callback flags a path reported twice,
// which the map alone would silently overwrite.
std::map<std::string, int64_t> walk(const std::string& path, bool* result)
{
    std::map<std::string, int64_t> found;
    *result = base::WalkFolder(path, [&](const std::string& p, int64_t size) {
        EXPECT_EQ(found.count(p), 0u) << "reported twice: " << p;
        found[p] = size;
    });
    return found;
}

TEST(WalkFolderTest, EveryFileBelowTheFolderIsReportedOnceWithItsSize)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sub/deeper").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::writeFile(dir.file("a.txt"), "12345"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/b.bin"), std::string(4096, 'b')));
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/deeper/c"), ""));
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/deeper/照片.jpg"), "xy"));

    bool ok = false;
    const auto found = walk(dir.path(), &ok);
    EXPECT_TRUE(ok);
    // Folders, including the empty one, produce no entries. Only files are reported, each under
    // the full path built from the given root, non-ASCII names included.
    const std::map<std::string, int64_t> expected = {{dir.file("a.txt"), 5},
                                                     {dir.file("sub/b.bin"), 4096},
                                                     {dir.file("sub/deeper/c"), 0},
                                                     {dir.file("sub/deeper/照片.jpg"), 2}};
    EXPECT_EQ(found, expected);
}

TEST(WalkFolderTest, TrailingSlashGivesTheSamePaths)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("a"), "1"));
    bool ok = false;
    // The trailing slash must not change the reported paths; the lookup uses the single-slash
    // form.
    const auto found = walk(dir.path() + "/", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found.count(dir.file("a")), 1u);
}

TEST(WalkFolderTest, FilePathIsReportedOnce)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("one"), "abc"));
    bool ok = false;
    // A path naming a single file is walked as that file alone, with its size.
    const auto found = walk(dir.file("one"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found, (std::map<std::string, int64_t>{{dir.file("one"), 3}}));
}

TEST(WalkFolderTest, MissingPathIsAFailedWalk)
{
    TempDir dir;
    bool ok = true;
    EXPECT_TRUE(walk(dir.file("gone"), &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(WalkFolderTest, LinkLoopDoesNotMakeTheWalkEndless)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/f"), "1"));
    // sub/loop points back at the root. The expected result shows the walk does not enter the
    // folder link, while the link to a file is reported under the link's own path with the
    // target's size of 1.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("sub/loop").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("sub/f").c_str(), dir.file("link-to-file").c_str()), 0);
    bool ok = false;
    const auto found = walk(dir.path(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found, (std::map<std::string, int64_t>{{dir.file("sub/f"), 1}, {dir.file("link-to-file"), 1}}));
}

TEST(WalkFolderTest, UnreadableSubFolderBreaksTheWalkOff)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    TempDir dir;
    // Mode 0000 makes the folder unreadable for anyone but root. The walk must then return false.
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0000), 0);
    bool ok = true;
    walk(dir.path(), &ok);
    EXPECT_FALSE(ok);
    // Restores access so the folder and its parent can be removed when dir goes out of scope.
    chmod(dir.file("locked").c_str(), 0700);
}

TEST(WalkFolderTest, FilesMayBeDeletedWhileWalking)
{
    TempDir dir;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(testsupport::writeFile(dir.file("f" + std::to_string(i)), "x"));
    }
    int count = 0;
    // The callback deletes each file right after it is reported. All 50 must still be counted once
    // each, and the walk must succeed.
    EXPECT_TRUE(base::WalkFolder(dir.path(), [&](const std::string& p, int64_t) {
        ++count;
        unlink(p.c_str());
    }));
    EXPECT_EQ(count, 50);
}

}  // namespace
