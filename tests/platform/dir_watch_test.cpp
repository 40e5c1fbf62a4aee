// The folder-tree watch: changes in folders made after the watch began,
// renames paired into one change, removals, and the end when the root goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/dir_watch.h"
#include "tests/support/test_support.h"

namespace {

using platform::DirChange;
using platform::DirChangeAction;

// Reads until `pred` holds for what arrived so far (bounded).
std::vector<DirChange> readUntil(platform::DirWatch& w, const std::function<bool(const std::vector<DirChange>&)>& pred)
{
    std::vector<DirChange> all;
    for (int i = 0; i < 40 && !pred(all); ++i)
        if (!w.read(all, 250))
            break;
    return all;
}

bool has(const std::vector<DirChange>& v, DirChangeAction a, const std::string& path, const std::string& old = {})
{
    for (auto& c : v)
        if (c.action == a && c.path == path && c.oldPath == old)
            return true;
    return false;
}

// Fault guarded: a save in a sub-folder made after the watch began is missed.
TEST(DirWatch, SeesTheWholeTreeAndPairsRenames)
{
    testsupport::TempDir dir;
    platform::DirWatch w;
    ASSERT_TRUE(w.open(dir.path()));
    const std::string sub = dir.path() + "/open/abc";
    std::filesystem::create_directories(sub);
    auto v = readUntil(w, [&](auto& c) { return has(c, DirChangeAction::Added, dir.path() + "/open"); });
    ASSERT_TRUE(has(v, DirChangeAction::Added, dir.path() + "/open"));
    ASSERT_TRUE(w.addFolder(sub));  // made before the watch saw it

    ASSERT_TRUE(testsupport::writeFile(sub + "/doc.txt", "v1"));
    v = readUntil(w, [&](auto& c) { return has(c, DirChangeAction::Modified, sub + "/doc.txt"); });
    EXPECT_TRUE(has(v, DirChangeAction::Added, sub + "/doc.txt"));
    EXPECT_TRUE(has(v, DirChangeAction::Modified, sub + "/doc.txt"));

    ASSERT_TRUE(testsupport::writeFile(sub + "/x.tmp", "v2"));
    ASSERT_EQ(std::rename((sub + "/x.tmp").c_str(), (sub + "/doc.txt").c_str()), 0);
    v = readUntil(w, [&](auto& c) { return has(c, DirChangeAction::Renamed, sub + "/doc.txt", sub + "/x.tmp"); });
    EXPECT_TRUE(has(v, DirChangeAction::Renamed, sub + "/doc.txt", sub + "/x.tmp"));

    ASSERT_EQ(std::remove((sub + "/doc.txt").c_str()), 0);
    v = readUntil(w, [&](auto& c) { return has(c, DirChangeAction::Removed, sub + "/doc.txt"); });
    EXPECT_TRUE(has(v, DirChangeAction::Removed, sub + "/doc.txt"));
}

TEST(DirWatch, MissingRootFailsAndRemovedRootEndsTheWatch)
{
    platform::DirWatch missing;
    EXPECT_FALSE(missing.open("/nonexistent-ombrix-folder/x"));

    testsupport::TempDir dir;
    const std::string root = dir.path() + "/root";
    std::filesystem::create_directories(root);
    platform::DirWatch w;
    ASSERT_TRUE(w.open(root));
    std::filesystem::remove_all(root);
    std::vector<DirChange> v;
    bool alive = true;
    for (int i = 0; i < 40 && alive; ++i)
        alive = w.read(v, 250);
    EXPECT_FALSE(alive);
}

}  // namespace
