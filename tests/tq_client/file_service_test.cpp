// File commands against zelvik-boxsim: listings in every page mode and sort
// order (with hidden entries), storage answers, create/rename/exists/delete,
// copy with pushes and keep-alive, search batches, the vault and the service
// switches. Addresses 127.0.0.71 to 127.0.0.79.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/statvfs.h>
#include <thread>

#include "tests/tq_client/file_box.h"
#include "tq_client/file_task/file_ops.h"
#include "tq_client/file_task/list_prefs.h"

using namespace filetest;
using namespace std::chrono_literals;

namespace {

const std::string kZhong = "\xe4\xb8\xad.doc";

// disk1: folders alpha (t 10), Zeta (t 20), .hiddendir; files a.txt (10 B,
// t 300), b.txt (30 B, t 200), 中.doc (20 B, t 100), .secret (5 B).
void fillDisk(BoxSession& s)
{
    makeDir(s.real("/disk1"));
    makeDir(s.real("/disk2"));
    makeDir(s.real("/disk1/alpha"), 10);
    makeDir(s.real("/disk1/Zeta"), 20);
    makeDir(s.real("/disk1/.hiddendir"), 30);
    makeFile(s.real("/disk1/a.txt"), std::string(10, 'a'), 300);
    makeFile(s.real("/disk1/b.txt"), std::string(30, 'b'), 200);
    makeFile(s.real("/disk1/" + kZhong), std::string(20, 'z'), 100);
    makeFile(s.real("/disk1/.secret"), std::string(5, 's'), 50);
}

std::vector<std::string> names(const file_list& l)
{
    std::vector<std::string> out;
    for (const auto& e : l.entries)
        out.push_back(e.name);
    return out;
}

struct ListCase {
    const char* what;
    std::vector<std::string> boxArgs;
    int page;
    int length;
    int sortOrder;
    std::vector<std::string> wire;  // listing log lines the box must have seen
    std::vector<std::string> expected;
    int totalPage;
};

class FileListing : public ::testing::TestWithParam<ListCase> {};

// Guards the page selection by mask bit and page sign, the client-side sort
// when the box asks for it or in the single-request mode, and the hidden
// entries that only an unsorted page keeps.
TEST_P(FileListing, RequestsAndOrderAsTheModeSays)
{
    const ListCase& c = GetParam();
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.71", c.boxArgs));
    filetask::SetSortPrefs(filetask::SortPrefs{2, 1});
    filetask::SetHideType(0);
    file_list l;
    ASSERT_EQ(TQ_FileGetListByPage(c.page, "/disk1", c.length, c.sortOrder, l), 0) << s.output();
    EXPECT_EQ(names(l), c.expected) << c.what;
    EXPECT_EQ(l.totalPage, c.totalPage) << c.what;
    for (const std::string& w : c.wire)
        EXPECT_TRUE(s.waitLog(w, 1s)) << c.what << ": no '" << w << "' in\n" << s.output();
    EXPECT_EQ(s.countLog("listing 101 "), c.wire.size()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FileListing,
    ::testing::Values(
        ListCase{"box order, one page, hidden kept",
                 {}, 0, 50, 0,
                 {"listing 101 /disk1 pageNum=0 offset=0 length=50 sortType=0"},
                 {".hiddendir", "Zeta", "alpha", ".secret", "a.txt", "b.txt", kZhong}, 1},
        ListCase{"entries from offset 3, two of them",
                 {}, 3, 2, 0,
                 {"listing 101 /disk1 pageNum=3 offset=3 length=2 sortType=0"},
                 {".secret", "a.txt"}, 4},
        ListCase{"all pages with mask bit clear",
                 {}, -1, 2, 0,
                 {"pageNum=-1 offset=-1 length=2 sortType=0", "pageNum=1 offset=1 length=2",
                  "pageNum=2 offset=2 length=2", "pageNum=3 offset=3 length=2"},
                 {".hiddendir", "Zeta", "alpha", ".secret", "a.txt", "b.txt", kZhong}, 1},
        ListCase{"needSort by name ascending",
                 {"--need-sort"}, 0, 50, 0,
                 {"pageNum=0 offset=0 length=50 sortType=0"},
                 {"alpha", "Zeta", "a.txt", "b.txt", kZhong}, 1},
        ListCase{"needSort by time descending",
                 {"--need-sort"}, 0, 50, 3,
                 {"sortType=3"},
                 {"Zeta", "alpha", "a.txt", "b.txt", kZhong}, 1},
        ListCase{"needSort by size ascending",
                 {"--need-sort"}, 0, 50, 4,
                 {"sortType=4"},
                 {"Zeta", "alpha", "a.txt", kZhong, "b.txt"}, 1},  // folders tie at size 0
        ListCase{"mask 0x40, page 0: whole folder, saved order",
                 {"--func-mask", "64"}, 0, 50, 5,
                 {"pageNum=-1 offset=0 length=0 sortType=none"},
                 {"alpha", "Zeta", "a.txt", "b.txt", kZhong}, 1},
        ListCase{"mask 0x40, page -1",
                 {"--func-mask", "64"}, -1, 50, 1,
                 {"pageNum=-1 offset=-1 length=0 sortType=none"},
                 {"alpha", "Zeta", "a.txt", "b.txt", kZhong}, 1}));

// A "needSort" answer saves the order the request asked for: sort order 3 is
// by time, descending.
TEST(FileListingPrefs, NeedSortSavesTheRequestedOrder)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.72", {"--need-sort"}));
    file_list l;
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1", 50, 3, l), 0);
    std::string saved = testsupport::readFile(s.config.file("sort.json"));
    EXPECT_NE(saved.find("\"sort_type\":0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"sort_reverse\":0"), std::string::npos) << saved;
    filetask::SetHideType(1);
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1", 50, 0, l), 0);
    filetask::SetHideType(0);
    EXPECT_EQ(names(l), (std::vector<std::string>{".hiddendir", "alpha", "Zeta", ".secret", "a.txt", "b.txt", kZhong}));
}

TEST(FileListingErrors, MissingFolderGivesTheBoxError)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.72", {}));
    file_list l;
    EXPECT_EQ(TQ_FileGetListByPage(0, "/disk1/nope", 50, 0, l), 10309);
}

// The single-request listing has no frame: a folder far above the 10 MiB
// frame cap still comes whole in one answer.
TEST(FileListingLarge, HundredThousandEntriesInOneAnswer)
{
    BoxSession s;
    fillDisk(s);
    makeDir(s.real("/disk1/many"));
    const std::string pad(24, 'n');  // names long enough for an answer above 10 MiB
    for (int i = 0; i < 100000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d", i);
        makeFile(s.real("/disk1/many/") + name + pad, "");
    }
    ASSERT_TRUE(s.start("127.0.0.71", {"--func-mask", "64"}));
    file_list l;
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1/many", 50, 0, l), 0) << s.output();
    ASSERT_EQ(l.entries.size(), 100000u);
    EXPECT_EQ(l.totalCount, 100000);
    std::set<std::string> seen;
    for (const auto& e : l.entries)
        seen.insert(e.name);
    EXPECT_EQ(seen.size(), 100000u) << "every entry exactly once";
    EXPECT_EQ(s.countLog("listing 101 "), 1u);
}

// The box keeps a folder's sorted listing between pages; pages read after a
// change still show the folder as it is.
TEST(FileListingLarge, PagesFollowChangesToTheFolder)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.72", {}));
    file_list l;
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1", 50, 4, l), 0);
    ASSERT_EQ(names(l), (std::vector<std::string>{".hiddendir", "Zeta", "alpha", ".secret", "a.txt", kZhong, "b.txt"}));
    // Grown in place: the folder's own time stays, the entry's size moves.
    makeFile(s.real("/disk1/a.txt"), std::string(40, 'a'), 300);
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1", 50, 4, l), 0);
    EXPECT_EQ(names(l), (std::vector<std::string>{".hiddendir", "Zeta", "alpha", ".secret", kZhong, "b.txt", "a.txt"}));
    EXPECT_EQ(l.entries.back().size, 40);
    makeFile(s.real("/disk1/c.txt"), std::string(1, 'c'), 400);
    ASSERT_TRUE(std::filesystem::remove(s.real("/disk1/b.txt")));
    ASSERT_EQ(TQ_FileGetListByPage(0, "/disk1", 50, 4, l), 0);
    EXPECT_EQ(names(l), (std::vector<std::string>{".hiddendir", "Zeta", "alpha", "c.txt", ".secret", kZhong, "a.txt"}));
}

struct StorageCase {
    const char* what;
    std::vector<std::string> args;
    int rc;
    int diskDir;
};

class FileStorage : public ::testing::TestWithParam<StorageCase> {};

// Sizes are KiB of the served file system; disks come in reverse answer order.
TEST_P(FileStorage, DisksDirectionAndSizeCheck)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.73", GetParam().args));
    std::vector<disk_entry> disks;
    int dir = -7;
    int rc = TQ_FileGetStorage(disks, dir);
    ASSERT_EQ(rc, GetParam().rc) << GetParam().what;
    if (rc != 0)
        return;
    EXPECT_EQ(dir, GetParam().diskDir);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].displayName, "disk2");
    EXPECT_EQ(disks[1].displayName, "disk1");
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(s.root.path().c_str(), &vfs), 0);
    EXPECT_EQ(disks[0].size, static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize) / 1024);
    EXPECT_GT(disks[0].size, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, FileStorage,
                         ::testing::Values(StorageCase{"with diskDir", {}, 0, 2},
                                           StorageCase{"without diskDir", {"--storage-flat"}, 0, 1},
                                           StorageCase{"disk of size 0", {"--zero-disk-size"}, 10305, 0},
                                           StorageCase{"flat, size 0", {"--storage-flat", "--zero-disk-size"},
                                                       10305, 0}));

// The user sees the folder appear, move, and go; missing paths give 10309.
TEST(FileCommands, CreateRenameExistsDelete)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.74", {}));
    EXPECT_EQ(TQ_FileMkdir("/disk1/new"), 0);
    EXPECT_TRUE(exists(s.real("/disk1/new")));
    EXPECT_EQ(TQ_FileIsExist("/disk1/new"), 0);
    EXPECT_EQ(tqFRename("/disk1/new", "/disk1/renamed"), 0);
    EXPECT_FALSE(exists(s.real("/disk1/new")));
    EXPECT_TRUE(exists(s.real("/disk1/renamed")));
    EXPECT_EQ(TQ_FileIsExist("/disk1/new"), 10309);
    EXPECT_EQ(TQ_FileDelete("/disk1/renamed"), 0);
    EXPECT_FALSE(exists(s.real("/disk1/renamed")));
    EXPECT_EQ(TQ_FileDelete("/disk1/renamed"), 10309);
    EXPECT_EQ(TQ_FileDelete("/disk1/../etc"), 10310);
}

struct CopyProbe {
    std::atomic<int> calls{0};
    std::atomic<int64_t> lastProgress{0};
    std::atomic<int64_t> total{0};
};

void onCopy(tq_task* t)
{
    auto* p = static_cast<CopyProbe*>(t->user);
    ++p->calls;
    if (t->state.load() == 1) {
        p->lastProgress = t->curProgress;
        p->total = t->totalSize;
    }
}

// Progress arrives by pushes while the client keeps the connection busy with
// keep-alive texts; once tqFCopy returns, a push for its sequence number must
// not reach the callback any more.
TEST(FileCopy, PushesKeepAliveAndNoLatePush)
{
    BoxSession s;
    fillDisk(s);
    std::string data = patternBytes(8 * 65536 + 100);
    makeFile(s.real("/disk1/big.bin"), data);
    ASSERT_TRUE(s.start("127.0.0.75", {"--copy-delay-ms", "150"}));
    CopyProbe probe;
    ASSERT_EQ(tqFCopy(s.rt(), 4242, "/disk1/big.bin", "/disk1/alpha", onCopy, &probe), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(s.real("/disk1/alpha/big.bin")), testsupport::sha256File(s.real("/disk1/big.bin")));
    EXPECT_GE(probe.calls.load(), 5);
    EXPECT_EQ(probe.lastProgress.load(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(probe.total.load(), static_cast<int64_t>(data.size()));
    EXPECT_TRUE(s.waitLog("copy: 1 files, keep-alive texts received: ", 1s));
    EXPECT_EQ(s.countLog("keep-alive texts received: 0"), 0u) << s.output();
    int before = probe.calls.load();
    ASSERT_EQ(s.controlPush(112, 4242,
                            "{\"seq\":4242,\"status\":1,\"curName\":\"x\",\"totalSize\":1,\"curCount\":1,"
                            "\"fileCount\":1,\"curProgress\":1}"),
              0);
    // The listener handles pushes in order: once a status push it answers,
    // sent after the late one, has its reply, the late one was handled too.
    ASSERT_EQ(s.controlPush(18, 0, "{\"status\":4,\"statusCode\":0}"), 0);
    ASSERT_TRUE(s.waitLog("push: reply cmd 19 status 4", 5s)) << s.output();
    EXPECT_EQ(probe.calls.load(), before);
}

TEST(FileCopy, CancelStopsTheWait)
{
    BoxSession s;
    fillDisk(s);
    makeFile(s.real("/disk1/big.bin"), patternBytes(40 * 65536));
    ASSERT_TRUE(s.start("127.0.0.75", {"--copy-delay-ms", "100"}));
    CopyProbe probe;
    std::jthread canceller([] {
        std::this_thread::sleep_for(700ms);
        tqFCopyTaskCancel(77);
    });
    auto t0 = std::chrono::steady_clock::now();
    int rc = tqFCopy(s.rt(), 77, "/disk1/big.bin", "/disk1/Zeta", onCopy, &probe);
    EXPECT_NE(rc, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

struct SearchProbe {
    std::mutex lock;
    std::vector<std::string> found;
    int calls = 0;
};

void onSearch(tq_task* t)
{
    auto* p = static_cast<SearchProbe*>(t->user);
    std::lock_guard g(p->lock);
    ++p->calls;
    for (const auto& e : t->results.entries)
        p->found.push_back(e.path);
}

// Results arrive in batches of two; the box's first, empty batch gives no
// callback; hidden matches stay out with hide_type 0.
TEST(FileSearch, BatchesReachTheCallback)
{
    BoxSession s;
    fillDisk(s);
    makeFile(s.real("/disk1/alpha/c.txt"), "c");
    makeFile(s.real("/disk1/.hidden.txt"), "h");
    ASSERT_TRUE(s.start("127.0.0.76", {"--search-batch", "2"}));
    filetask::SetHideType(0);
    SearchProbe probe;
    ASSERT_EQ(tqFSearch(s.rt(), 9, "TXT", "/disk1", 0, onSearch, &probe), 0) << s.output();
    std::set<std::string> got(probe.found.begin(), probe.found.end());
    EXPECT_EQ(got, (std::set<std::string>{"/disk1/a.txt", "/disk1/b.txt", "/disk1/alpha/c.txt"}));
    EXPECT_EQ(probe.calls, 2);
    EXPECT_TRUE(s.waitLog("search: 4 entries sent", 1s));
}

TEST(FileSearch, CancelEndsAfterTheNextAnswer)
{
    BoxSession s;
    fillDisk(s);
    for (int i = 0; i < 20; ++i)
        makeFile(s.real("/disk1/f" + std::to_string(i) + ".txt"), "x");
    ASSERT_TRUE(s.start("127.0.0.76", {"--search-batch", "1", "--search-delay-ms", "100"}));
    SearchProbe probe;
    std::jthread canceller([] {
        std::this_thread::sleep_for(350ms);
        tqFSearchTaskCancel(31);
    });
    EXPECT_EQ(tqFSearch(s.rt(), 31, "txt", "/disk1", 1, onSearch, &probe), 0);
    std::lock_guard g(probe.lock);
    EXPECT_LT(probe.found.size(), 22u);
    EXPECT_GT(probe.found.size(), 0u);
}

struct VaultProbe {
    std::atomic<int> calls{0};
    std::atomic<int> finishedNum{0};
};

void onVault(tq_task* t)
{
    auto* p = static_cast<VaultProbe*>(t->user);
    ++p->calls;
    p->finishedNum = t->finished_num;
}

// The vault stays shut until its own password is given; then its folder can
// be listed, an entry moved out (with progress) and another deleted.
TEST(FileVault, OpenListMoveOutDelete)
{
    BoxSession s;
    fillDisk(s);
    makeDir(s.real("/.vault"));
    makeDir(s.real("/.vault/photos"));
    makeFile(s.real("/.vault/photos/p1.jpg"), "one");
    makeFile(s.real("/.vault/photos/p2.jpg"), "two");
    makeFile(s.real("/.vault/doomed.txt"), "bye");
    ASSERT_TRUE(s.start("127.0.0.77", {"--vault-password", "s3cret", "--vault-tips", "pet name"}));
    int state = -5;
    EXPECT_EQ(tqVaultGetStatus(state), 0);
    EXPECT_EQ(state, 1);
    std::string text;
    EXPECT_EQ(tqVaultGetTips(text), 0);
    EXPECT_EQ(text, "pet name");
    EXPECT_EQ(tqVaultGetPath(text), 0);
    EXPECT_EQ(text, "/.vault");
    file_list l;
    EXPECT_EQ(tqEGetFileListByPage(0, "/.vault", 50, 0, l), 13016);
    EXPECT_EQ(TQ_FileGetListByPage(0, "/.vault", 50, 0, l), 13016);
    std::string token;
    EXPECT_EQ(tqVaultLogin("wrong", token), 10202);
    EXPECT_TRUE(token.empty());
    ASSERT_EQ(tqVaultLogin("s3cret", token), 0);
    EXPECT_EQ(token, std::string(tqBoxState().session));
    EXPECT_EQ(s.countLog("s3cret"), 0u);

    ASSERT_EQ(tqEGetFileListByPage(0, "/.vault", 50, 0, l), 0);
    std::set<std::string> listed;
    for (const auto& e : l.entries)
        listed.insert(e.name);
    EXPECT_EQ(listed, (std::set<std::string>{"photos", "doomed.txt"}));

    VaultProbe probe;
    // "des_path" is the full new path; an entry already there is refused.
    VaultProbe refused;
    EXPECT_EQ(tqFDecrypt(s.rt(), 4, "/.vault/photos", "/disk1", onVault, &refused), 10303);
    ASSERT_EQ(tqFDecrypt(s.rt(), 5, "/.vault/photos", "/disk1/photos", onVault, &probe), 0) << s.output();
    EXPECT_EQ(testsupport::readFile(s.real("/disk1/photos/p2.jpg")), "two");
    EXPECT_FALSE(exists(s.real("/.vault/photos")));
    EXPECT_EQ(probe.calls.load(), 3);
    EXPECT_EQ(probe.finishedNum.load(), 2);

    EXPECT_EQ(TQ_Encrypt_File_Delete("/.vault/doomed.txt"), 0);
    EXPECT_FALSE(exists(s.real("/.vault/doomed.txt")));
    EXPECT_EQ(TQ_Encrypt_File_Delete("/.vault/doomed.txt"), 10309);
}

TEST(FileSwitches, BtAndVerySyncTurnOn)
{
    BoxSession s;
    fillDisk(s);
    ASSERT_TRUE(s.start("127.0.0.78", {}));
    int bt = -1;
    int vs = -1;
    EXPECT_EQ(tqRGetBTEnabled(bt), 0);
    EXPECT_EQ(tqRGetVeyncEnabled(vs), 0);
    EXPECT_EQ(bt, 0);
    EXPECT_EQ(vs, 0);
    EXPECT_EQ(tqRSetBTEnabled(), 0);
    EXPECT_EQ(tqRGetBTEnabled(bt), 0);
    EXPECT_EQ(bt, 1);
    EXPECT_EQ(tqRGetVeyncEnabled(vs), 0);
    EXPECT_EQ(vs, 0);
    EXPECT_EQ(tqRSetVerysyncEnabled(), 0);
    EXPECT_EQ(tqRGetVeyncEnabled(vs), 0);
    EXPECT_EQ(vs, 1);
}

}  // namespace
