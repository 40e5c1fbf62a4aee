// Streamed downloads and uploads against zelvik-boxsim: fresh and resumed
// downloads with the record file, unique local names, cancel, whole and
// partial uploads, an upload cut just before its end, downloads that start
// from a listing's size and time, a box that drops an upload's tail. Addresses
// 127.0.0.80 to 127.0.0.93.
#include "tq_client/file_task/stream_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "tests/tq_client/file_box.h"
#include "tq_client/file_task/download_record.h"
#include "tq_client/file_task/partial_names.h"

using namespace filetest;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kSize = 3000000;

struct Progress {
    std::atomic<int64_t> firstDone{-1};
    std::atomic<int64_t> lastDone{0};
    std::atomic<int64_t> total{0};
    std::atomic<int> calls{0};
    int64_t cancelAfter = -1;  // cancel once done passes this
    const void* handle = nullptr;
    uint32_t seq = 0;
};

// Records what the user would see of the progress, and cancels once `done`
// passes cancelAfter: a download by its handle, an upload by its number (or
// all uploads when the number is 0).
void record(tq_stream_task* t, bool upload)
{
    auto* p = static_cast<Progress*>(t->user);
    int64_t done = t->done.load();
    if (p->calls++ == 0)
        p->firstDone = done;
    p->lastDone = done;
    p->total = t->total.load();
    if (p->cancelAfter < 0 || done <= p->cancelAfter)
        return;
    if (!upload)
        tqFDownloadTaskCancel(p->handle);
    else if (p->seq != 0)
        tqFStreamUploadTaskCancel(p->seq);
    else
        tqFStreamUploadAllTaskCancel();
}

void onDownload(tq_stream_task* t)
{
    record(t, false);
}

void onUpload(tq_stream_task* t)
{
    record(t, true);
}

int64_t mtimeOf(const std::string& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
}

class StreamBox : public ::testing::Test {
protected:
    // The names the download of `remote` into `local` keeps its partial files under.
    filetask::PartialNames own(const std::string& remote = "/disk1/a/b.txt")
    {
        return filetask::PartialNamesFor(s.rt()->configDir, s.rt()->deviceId, remote,
                                         local.file(remote.substr(remote.find_last_of('/') + 1)));
    }
    filetask::DownloadIdentity identity(int64_t size = kSize, int64_t mtime = 1700000000)
    {
        filetask::DownloadIdentity id;
        id.downloadId = own().id;
        id.deviceId = s.rt()->deviceId;
        id.path = "/disk1/a/b.txt";
        id.size = size;
        id.modifyTime = mtime;
        return id;
    }
    // The proof that a partial file of b.txt belongs to the box's file now.
    void plantIdentity(int64_t size = kSize, int64_t mtime = 1700000000)
    {
        ASSERT_EQ(filetask::WriteIdentityFile(own().identity, identity(size, mtime)), 0);
    }
    // Names in the download folder, sorted, one a line.
    std::string folderListing()
    {
        std::string out;
        testsupport::runCommand("ls -A '" + local.path() + "'", &out);
        return out;
    }
    void startBox(const std::string& address, const std::vector<std::string>& args)
    {
        makeDir(s.real("/disk1"));
        makeDir(s.real("/disk1/a"));
        makeFile(s.real("/disk1/a/b.txt"), patternBytes(kSize), 1700000000);
        ASSERT_TRUE(s.start(address, args));
    }
    BoxSession s;
    testsupport::TempDir local;
};

// The plain road: the final file has the box's bytes and time; nothing of
// the partial download is left beside it.
TEST_F(StreamBox, FreshDownloadLeavesOnlyTheFinalFile)
{
    startBox("127.0.0.80", {});
    Progress p;
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), onDownload, &p), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_EQ(folderListing(), "b.txt\n");
    EXPECT_EQ(mtimeOf(local.file("b.txt")), 1700000000);
    EXPECT_EQ(p.lastDone.load(), kSize);
    EXPECT_EQ(p.total.load(), kSize);
}

// A stream cut by the box leaves the partial and record files; the next run
// resumes from the saved position (offset = saved current, length = end) and
// the final file matches the source.
TEST_F(StreamBox, CutDownloadResumesFromTheRecord)
{
    startBox("127.0.0.81", {"--cut-stream-after", "1000000"});
    Progress first;
    int handle = 0;
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), onDownload, &first), 0);
    ASSERT_TRUE(exists(own().partial));
    ASSERT_TRUE(exists(own().record));
    EXPECT_FALSE(exists(local.file("b.txt")));
    auto records = filetask::ReadRecordFile(own().record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].start, 0);
    EXPECT_EQ(records[0].end, kSize);
    EXPECT_GT(records[0].current, 0);
    EXPECT_LE(records[0].current, 1000000);
    int64_t saved = records[0].current;

    Progress second;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), onDownload, &second), 0) << s.output();
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [" + std::to_string(saved) + ", " + std::to_string(kSize) + ")",
                          1s))
        << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_EQ(folderListing(), "b.txt\n");
    EXPECT_GT(second.firstDone.load(), saved);
    EXPECT_EQ(second.lastDone.load(), kSize);
}

// A record file with two unfinished parts resumes both, one connection each,
// from their saved positions.
TEST_F(StreamBox, TwoRecordsResumeTwoParts)
{
    startBox("127.0.0.81", {});
    std::string source = testsupport::readFile(s.real("/disk1/a/b.txt"));
    std::string partial(kSize, '\0');
    partial.replace(0, 400000, source.substr(0, 400000));
    partial.replace(1500000, 200000, source.substr(1500000, 200000));
    makeFile(own().partial, partial);
    std::string records(2 * filetask::kRecordSize, '\0');
    filetask::EncodeRecord(filetask::DownloadRecord{0, 0, 400000, 1500000},
                           reinterpret_cast<unsigned char*>(records.data()));
    filetask::EncodeRecord(filetask::DownloadRecord{1, 1500000, 1700000, kSize},
                           reinterpret_cast<unsigned char*>(records.data() + filetask::kRecordSize));
    makeFile(own().record, records);
    plantIdentity();
    Progress p;
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), onDownload, &p), 0) << s.output();
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [400000, 1500000)", 1s)) << s.output();
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [1700000, 3000000)", 1s)) << s.output();
    EXPECT_EQ(s.countLog("stream 106 "), 3u) << "the size query and the two parts";
    EXPECT_EQ(folderListing(), "b.txt\n");
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_GE(p.firstDone.load(), 600000);
    EXPECT_EQ(p.lastDone.load(), kSize);
}

// A partial file and record under the download's own names, but without
// the proof that they came from this box's file as it is now (or with a
// link in their place), are not resumed: the download is fresh and
// byte-exact, and nothing outside the folder is written through a link.
TEST_F(StreamBox, PartialWithoutProofOrLinkedIsIgnored)
{
    startBox("127.0.0.81", {});
    std::string records(filetask::kRecordSize, '\0');
    filetask::EncodeRecord(filetask::DownloadRecord{0, 0, 1000000, kSize},
                           reinterpret_cast<unsigned char*>(records.data()));
    testsupport::TempDir outside;
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "partial file is a link" : "no identity file");
        ::unlink(local.file("b.txt").c_str());
        if (linked) {
            makeFile(outside.file("victim"), std::string(1000000, 'V'));
            ASSERT_EQ(::symlink(outside.file("victim").c_str(), own().partial.c_str()), 0);
            plantIdentity();
        } else {
            makeFile(own().partial, std::string(1000000, 'Q'));
        }
        makeFile(own().record, records);
        int handle = 0;
        ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0) << s.output();
        EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
        EXPECT_EQ(folderListing(), "b.txt\n");
        if (linked) {
            EXPECT_EQ(testsupport::readFile(outside.file("victim")), std::string(1000000, 'V'));
        }
    }
}

// Fault: a partial file planted beside the target under the names the
// download used to take (N.tqc, N.tqc.cfg, N.tqc.id), with a record that
// matches the box's file in every member anyone can know, was spliced into
// the download. Its bytes never reach the final file, and it stays as it was.
TEST_F(StreamBox, PlantedPartialWithMatchingRecordIsNotSpliced)
{
    startBox("127.0.0.81", {});
    std::string records(filetask::kRecordSize, '\0');
    filetask::EncodeRecord(filetask::DownloadRecord{0, 0, 1000000, kSize},
                           reinterpret_cast<unsigned char*>(records.data()));
    makeFile(local.file("b.txt.tqc"), std::string(1000000, 'Q'));
    makeFile(local.file("b.txt.tqc.cfg"), records);
    filetask::DownloadIdentity planted = identity();
    planted.downloadId.clear();  // the planter knows all but the download's own id
    ASSERT_EQ(filetask::WriteIdentityFile(local.file("b.txt.tqc.id"), planted), 0);
    planted.downloadId = "0123456789abcdef01234567";  // nor can guess it
    ASSERT_EQ(filetask::WriteIdentityFile(local.file(".ombrix-0123456789abcdef01234567.tqc.id"), planted), 0);
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [0, " + std::to_string(kSize) + ")", 1s)) << s.output();
    EXPECT_EQ(testsupport::readFile(local.file("b.txt.tqc")), std::string(1000000, 'Q'));
    EXPECT_EQ(testsupport::readFile(local.file("b.txt.tqc.cfg")), records);
}

// Fault: downloading X deleted the user's own X.tqc, X.tqc.cfg and X.tqc.id
// (a partial download of another program, or plain files of that name).
TEST_F(StreamBox, UserFilesNamedLikePartialsAreKept)
{
    startBox("127.0.0.81", {});
    const char* names[] = {"b.txt.tqc", "b.txt.tqc.cfg", "b.txt.tqc.id"};
    for (const char* n : names) makeFile(local.file(n), std::string("the user's own ") + n);
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    for (const char* n : names)
        EXPECT_EQ(testsupport::readFile(local.file(n)), std::string("the user's own ") + n) << n;
}

// The names of a partial download are the same in the next run (the key is
// kept in the configuration folder, private to the user) and differ for
// another box, path or target; without a folder the key is the run's own.
TEST(PartialNames, StableAcrossRunsAndPrivate)
{
    testsupport::TempDir config;
    testsupport::TempDir other;
    const auto a = filetask::PartialNamesFor(config.path(), "box-1", "/disk1/a.bin", "/home/u/a.bin");
    EXPECT_EQ(a.partial, "/home/u/.ombrix-" + a.id + ".tqc");
    EXPECT_EQ(a.record, a.partial + ".cfg");
    EXPECT_EQ(a.identity, a.partial + ".id");
    EXPECT_EQ(a.id.size(), 24u);
    struct stat st {};
    ASSERT_EQ(::stat((config.path() + "/download.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(filetask::PartialNamesFor(config.path(), "box-1", "/disk1/a.bin", "/home/u/a.bin").id, a.id);
    for (const auto& b : {filetask::PartialNamesFor(config.path(), "box-2", "/disk1/a.bin", "/home/u/a.bin"),
                          filetask::PartialNamesFor(config.path(), "box-1", "/disk1/b.bin", "/home/u/a.bin"),
                          filetask::PartialNamesFor(config.path(), "box-1", "/disk1/a.bin", "/home/u/a(1).bin"),
                          filetask::PartialNamesFor(other.path(), "box-1", "/disk1/a.bin", "/home/u/a.bin")})
        EXPECT_NE(b.id, a.id);
}

// A partial download of a file that changed on the box since (same size,
// other bytes and time) is not spliced with the new bytes: it starts again.
TEST_F(StreamBox, FileChangedOnTheBoxIsFetchedAfresh)
{
    startBox("127.0.0.81", {"--cut-stream-after", "1000000"});
    int handle = 0;
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    ASSERT_TRUE(exists(own().record));
    makeFile(s.real("/disk1/a/b.txt"), patternBytes(kSize, 99), 1700000500);
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_EQ(s.countLog("stream 106 /disk1/a/b.txt [0, " + std::to_string(kSize) + ")"), 2u) << s.output();
    EXPECT_EQ(mtimeOf(local.file("b.txt")), 1700000500);
}

// A range answered with fewer bytes than asked is a failed part: no final
// file with a hole; the next run completes it byte for byte.
TEST_F(StreamBox, ShortRangeAnswerIsAFailedPart)
{
    startBox("127.0.0.81", {"--short-ranges", "1"});
    int handle = 0;
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    ASSERT_TRUE(s.waitLog("short answer", 1s)) << s.output();
    EXPECT_FALSE(exists(local.file("b.txt")));
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
}

TEST_F(StreamBox, UniqueNameSkipsExistingFiles)
{
    startBox("127.0.0.82", {});
    makeFile(local.file("b.txt"), "old");
    makeFile(local.file("b(1).txt"), "older");
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    EXPECT_EQ(testsupport::readFile(local.file("b.txt")), "old");
    EXPECT_EQ(testsupport::sha256File(local.file("b(2).txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
}

// A record file without one complete record cannot be resumed: both files
// are dropped and the download starts again from byte 0.
TEST_F(StreamBox, RecordFileWithoutCompleteRecordStartsFresh)
{
    startBox("127.0.0.82", {});
    makeFile(own().partial, std::string(500, 'Q'));
    makeFile(own().record, std::string(39, '\x01'));
    plantIdentity();
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_FALSE(exists(own().record));
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [0, " + std::to_string(kSize) + ")", 1s));
}

// A record claiming more bytes than the partial file holds would leave a
// hole of zeros in the final file; the download starts again instead.
TEST_F(StreamBox, RecordPastThePartialFileStartsFresh)
{
    startBox("127.0.0.82", {});
    makeFile(own().partial, std::string(1000, 'Q'));
    std::string records(filetask::kRecordSize, '\0');
    filetask::EncodeRecord(filetask::DownloadRecord{0, 0, 2000000, kSize},
                           reinterpret_cast<unsigned char*>(records.data()));
    makeFile(own().record, records);
    plantIdentity();
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
}

TEST_F(StreamBox, CancelledDownloadKeepsPartialAndRecord)
{
    startBox("127.0.0.83", {});
    Progress p;
    int handle = 0;
    p.handle = &handle;
    p.cancelAfter = 100000;
    EXPECT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), onDownload, &p), 160);
    EXPECT_TRUE(exists(own().partial));
    EXPECT_TRUE(exists(own().record));
    EXPECT_FALSE(exists(local.file("b.txt")));
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path()), 0);
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
}

// A small file keeps no record: a cut leaves only the partial file, and the
// next run fetches it whole.
TEST_F(StreamBox, SmallFileIsFetchedAgainWholeAfterACut)
{
    makeDir(s.real("/disk1"));
    makeFile(s.real("/disk1/small.bin"), patternBytes(500000, 3), 1700000000);
    ASSERT_TRUE(s.start("127.0.0.89", {"--cut-stream-after", "100000"}));
    int handle = 0;
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/small.bin", &handle, local.path()), 0);
    EXPECT_TRUE(exists(own("/disk1/small.bin").partial));
    EXPECT_FALSE(exists(own("/disk1/small.bin").record));
    EXPECT_FALSE(exists(own("/disk1/small.bin").identity));
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/small.bin", &handle, local.path()), 0) << s.output();
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/small.bin [0, 500000)", 1s)) << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("small.bin")), testsupport::sha256File(s.real("/disk1/small.bin")));
    EXPECT_EQ(folderListing(), "small.bin\n");
}

struct RecordWatch {
    std::string recordPath;
    int64_t nextCheck = 0;
    int64_t worstLag = 0;  // bytes done beyond the saved position, at most
    int checks = 0;
};

// Reads the record file every 8 MiB of progress: what a kill at that moment
// would leave for the next run.
void watchRecord(tq_stream_task* t)
{
    auto* w = static_cast<RecordWatch*>(t->user);
    const int64_t done = t->done.load();
    if (done < w->nextCheck)
        return;
    w->nextCheck = done + (8 << 20);
    auto records = filetask::ReadRecordFile(w->recordPath);
    if (records.size() != 1)
        return;
    w->worstLag = std::max(w->worstLag, done - records[0].current);
    ++w->checks;
}

// However quickly the bytes come, the record falls at most 64 MiB (and the
// chunk in hand) behind what was written.
TEST_F(StreamBox, RecordIsSavedEvery64MiB)
{
    makeDir(s.real("/disk1"));
    const int64_t size = int64_t{200} << 20;
    testsupport::writeFile(s.real("/disk1/big.bin"), "");
    ASSERT_EQ(::truncate(s.real("/disk1/big.bin").c_str(), size), 0);
    ASSERT_TRUE(s.start("127.0.0.88", {}));
    RecordWatch w;
    w.recordPath = own("/disk1/big.bin").record;
    int handle = 0;
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/big.bin", &handle, local.path(), watchRecord, &w), 0) << s.output();
    EXPECT_GE(w.checks, 20);
    EXPECT_LE(w.worstLag, (int64_t{64} << 20) + static_cast<int64_t>(kStreamChunk));
    struct stat st {};
    ASSERT_EQ(::stat(local.file("big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
}

// Remote names that would leave the chosen folder are refused before any
// file is created.
TEST_F(StreamBox, UnsafeRemoteNamesWriteNothing)
{
    startBox("127.0.0.84", {});
    testsupport::TempDir parent;
    std::string folder = parent.file("dl");
    makeDir(folder);
    int handle = 0;
    for (const char* remote : {"/disk1/..", "/disk1/a/", "/disk1/a\\.."})
        EXPECT_EQ(tqFDownload(s.rt(), remote, &handle, folder), TQ_ERR_ARGUMENT) << remote;
    std::string listing;
    testsupport::runCommand("ls -A '" + parent.path() + "' '" + folder + "'", &listing);
    EXPECT_EQ(listing.find(".tqc"), std::string::npos) << listing;
}

TEST_F(StreamBox, MissingRemoteFileKeepsNothingFinal)
{
    startBox("127.0.0.84", {});
    int handle = 0;
    EXPECT_EQ(tqFDownload(s.rt(), "/disk1/a/none.bin", &handle, local.path()), 10309);
    EXPECT_FALSE(exists(local.file("none.bin")));
}

// An upload lands byte for byte with the local file's time.
TEST_F(StreamBox, WholeUploadMatchesByteForByte)
{
    startBox("127.0.0.85", {});
    makeFile(local.file("up.bin"), patternBytes(5000000, 3), 1600000000);
    Progress p;
    ASSERT_EQ(TQ_FileUpload(s.rt(), 11, onUpload, local.file("up.bin"), "/disk1/up.bin", &p), 0) << s.output();
    std::string want = testsupport::sha256File(local.file("up.bin"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::sha256File(s.real("/disk1/up.bin")) == want; }, 5s));
    EXPECT_TRUE(s.waitLog("complete", 2s));
    EXPECT_EQ(mtimeOf(s.real("/disk1/up.bin")), 1600000000);
    EXPECT_EQ(p.lastDone.load(), 5000000);
    EXPECT_TRUE(s.waitLog("check 108 /disk1/up.bin: status 0", 1s));
}

// Interrupted in the middle, the next run asks (108) and sends only the
// part the box lacks.
TEST_F(StreamBox, InterruptedUploadSendsOnlyTheMissingPart)
{
    constexpr int64_t kUp = 32 * 1024 * 1024;
    startBox("127.0.0.86", {"--cut-stream-after", "3000000"});
    makeFile(local.file("big.bin"), patternBytes(kUp, 5), 1650000000);
    EXPECT_NE(TQ_FileUpload(s.rt(), 12, nullptr, local.file("big.bin"), "/disk1/big.bin"), 0);
    ASSERT_TRUE(s.waitLog("received 3000000 (cut)", 5s)) << s.output();
    Progress p;
    ASSERT_EQ(TQ_FileUpload(s.rt(), 13, onUpload, local.file("big.bin"), "/disk1/big.bin", &p), 0) << s.output();
    EXPECT_TRUE(s.waitLog("check 108 /disk1/big.bin: status 1, 1 missing parts", 1s)) << s.output();
    EXPECT_TRUE(s.waitLog("stream 107 /disk1/big.bin [3000000, " + std::to_string(kUp) + ")", 5s)) << s.output();
    std::string want = testsupport::sha256File(local.file("big.bin"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::sha256File(s.real("/disk1/big.bin")) == want; }, 10s));
    EXPECT_GE(p.firstDone.load(), 3000000);
    EXPECT_EQ(p.lastDone.load(), kUp);
    EXPECT_EQ(s.countLog("stream 107 /disk1/big.bin [0, "), 1u);
}

class LateUploadCut : public StreamBox, public ::testing::WithParamInterface<int64_t> {};

// A box that stops reading just before the end (the parameter is the tail it
// never reads): the client's last bytes may all have left its hands, yet the
// attempt must fail, and the next one sends the rest and ends with the same
// file on the box.
TEST_P(LateUploadCut, FailsTheAttemptAndTheNextCompletes)
{
    constexpr int64_t kUp = 32 * 1024 * 1024;
    const int64_t tail = GetParam();
    const int64_t cut = kUp - tail;
    startBox("127.0.0.88", {"--cut-stream-after", std::to_string(cut)});
    makeFile(local.file("late.bin"), patternBytes(kUp, 7), 1650000000);
    EXPECT_NE(TQ_FileUpload(s.rt(), 14, nullptr, local.file("late.bin"), "/disk1/late.bin"), 0) << s.output();
    ASSERT_TRUE(s.waitLog("received " + std::to_string(cut) + " (cut)", 5s)) << s.output();
    EXPECT_FALSE(exists(s.real("/disk1/late.bin")));
    ASSERT_EQ(TQ_FileUpload(s.rt(), 15, nullptr, local.file("late.bin"), "/disk1/late.bin"), 0) << s.output();
    EXPECT_TRUE(s.waitLog("stream 107 /disk1/late.bin [" + std::to_string(cut) + ", " + std::to_string(kUp) +
                              ") received " + std::to_string(tail) + ", complete",
                          5s))
        << s.output();
    EXPECT_EQ(testsupport::sha256File(s.real("/disk1/late.bin")), testsupport::sha256File(local.file("late.bin")));
    EXPECT_EQ(mtimeOf(s.real("/disk1/late.bin")), 1650000000);
}

// A tail of a megabyte, and one small enough to sit whole in the socket
// buffers when the box stops.
INSTANTIATE_TEST_SUITE_P(Tails, LateUploadCut, ::testing::Values(1024 * 1024, 64 * 1024));

struct DroppedCase {
    const char* name;
    int64_t tail;       // bytes of the stream the box reads and drops
    bool recordsKnown;  // false: 108 answers status 0 whatever the box holds
};

void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

class DroppedUploadTail : public StreamBox, public ::testing::WithParamInterface<DroppedCase> {};

// Fault: a box that stops storing an upload but reads the rest of the stream
// and closes normally (a failed disk write): every byte was acknowledged, so
// only asking the box tells. The attempt must fail, and the next one must
// end with the same file on the box: resumed from the box's record, or, from
// a box whose 108 keeps no record, sent again whole and confirmed by the
// file's size and time.
TEST_P(DroppedUploadTail, FailsTheAttemptAndTheNextCompletes)
{
    constexpr int64_t kUp = 32 * 1024 * 1024;
    const DroppedCase& c = GetParam();
    const int64_t cut = kUp - c.tail;
    std::vector<std::string> args = {"--cut-stream-after", std::to_string(cut), "--discard-cut-uploads"};
    if (!c.recordsKnown) args.push_back("--uploads-unknown");
    startBox("127.0.0.93", args);
    makeFile(local.file("cut.bin"), patternBytes(kUp, 13), 1650000000);
    EXPECT_NE(TQ_FileUpload(s.rt(), 16, nullptr, local.file("cut.bin"), "/disk1/cut.bin"), 0) << s.output();
    ASSERT_TRUE(s.waitLog(std::to_string(c.tail) + " bytes after the cut read and dropped", 5s)) << s.output();
    EXPECT_FALSE(exists(s.real("/disk1/cut.bin")));

    ASSERT_EQ(TQ_FileUpload(s.rt(), 17, nullptr, local.file("cut.bin"), "/disk1/cut.bin"), 0) << s.output();
    const int64_t resumeAt = c.recordsKnown ? cut : 0;
    EXPECT_TRUE(s.waitLog("stream 107 /disk1/cut.bin [" + std::to_string(resumeAt) + ", " + std::to_string(kUp) +
                              ") received " + std::to_string(kUp - resumeAt) + ", complete",
                          5s))
        << s.output();
    if (!c.recordsKnown) {
        EXPECT_TRUE(s.waitLog("attributes 105 /disk1/cut.bin: size " + std::to_string(kUp), 1s)) << s.output();
    }
    EXPECT_EQ(testsupport::sha256File(s.real("/disk1/cut.bin")), testsupport::sha256File(local.file("cut.bin")));
    EXPECT_EQ(mtimeOf(s.real("/disk1/cut.bin")), 1650000000);
}

INSTANTIATE_TEST_SUITE_P(Cuts, DroppedUploadTail,
                         ::testing::Values(DroppedCase{"Early", 24 * 1024 * 1024, true},
                                           DroppedCase{"Late", 1024 * 1024, true},
                                           DroppedCase{"EarlyNoRecord", 24 * 1024 * 1024, false},
                                           DroppedCase{"LateNoRecord", 1024 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class UploadCancel : public StreamBox, public ::testing::WithParamInterface<uint32_t> {};

// A cancel mid-file (of this upload by its number, or of all uploads)
// returns 160 and the box never completes the file.
TEST_P(UploadCancel, CancelMidUploadReturns160)
{
    constexpr int64_t kUp = 64 * 1024 * 1024;
    startBox("127.0.0.87", {});
    makeFile(local.file("big.bin"), patternBytes(kUp, 9));
    Progress p;
    p.seq = GetParam();
    p.cancelAfter = 2 * 1024 * 1024;
    EXPECT_EQ(TQ_FileUpload(s.rt(), 21, onUpload, local.file("big.bin"), "/disk1/big.bin", &p), 160);
    ASSERT_TRUE(s.waitLog("stream 107 /disk1/big.bin [0, " + std::to_string(kUp) + ") received ", 5s)) << s.output();
    EXPECT_EQ(s.countLog(", complete"), 0u);
    EXPECT_LT(p.lastDone.load(), kUp);
}

INSTANTIATE_TEST_SUITE_P(OneOrAll, UploadCancel, ::testing::Values(21u, 0u));

}  // namespace

namespace {

constexpr int64_t kListedTime = 1700000000;

// A file whose size and time the listing gave is fetched with its range
// request alone: one request per file, whatever its size (0 included), and
// the final file has the box's bytes and time.
TEST_F(StreamBox, ListedFileNeedsOneRequest)
{
    makeDir(s.real("/disk1"));
    const std::vector<int64_t> sizes = {0, 1, 4096, 1 << 20, 3000000};
    for (int64_t size : sizes)
        makeFile(s.real("/disk1/f" + std::to_string(size)), patternBytes(static_cast<size_t>(size), 5), kListedTime);
    ASSERT_TRUE(s.start("127.0.0.90", {}));
    for (int64_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        SCOPED_TRACE(name);
        Progress p;
        int handle = 0;
        ListedFile listed;
        listed.size = size;
        listed.modifyTime = kListedTime;
        ASSERT_EQ(tqFDownload(s.rt(), "/disk1/" + name, &handle, local.path(), onDownload, &p, listed), 0)
            << s.output();
        EXPECT_EQ(testsupport::sha256File(local.file(name)), testsupport::sha256File(s.real("/disk1/" + name)));
        EXPECT_EQ(mtimeOf(local.file(name)), kListedTime);
        EXPECT_EQ(s.countLog("stream 106 /disk1/" + name + " "), 1u) << s.output();
        EXPECT_EQ(s.countLog("stream 106 /disk1/" + name + " [0, " + std::to_string(size) + ")"), 1u) << s.output();
        EXPECT_EQ(p.total.load(), size);
        for (const std::string& extra : {own("/disk1/" + name).partial, own("/disk1/" + name).record})
            EXPECT_FALSE(exists(extra)) << extra;
        EXPECT_FALSE(exists(own("/disk1/" + name).identity));
    }
}

// A file that changed on the box after the listing (grown, shrunk, or
// rewritten in place) is never cut to the listing's size nor spliced: the
// download asks the box again and the local file is the box's file as it is.
TEST_F(StreamBox, FileChangedSinceTheListingIsFetchedAsItIsNow)
{
    struct Case {
        const char* what;
        int64_t listedSize;
        int64_t listedTime;
        size_t sizeNow;
        time_t timeNow;
    };
    const Case cases[] = {
        {"grown", 4096, kListedTime, 9000, kListedTime + 20},
        {"shrunk", 9000, kListedTime, 4096, kListedTime + 20},
        {"rewritten, same size", 4096, kListedTime, 4096, kListedTime + 20},
        {"shrunk, same time", 9000, kListedTime, 4096, kListedTime},
        {"big, rewritten", 3000000, kListedTime, 3000000, kListedTime + 20},
    };
    makeDir(s.real("/disk1"));
    ASSERT_TRUE(s.start("127.0.0.91", {}));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "c" + std::to_string(++n);
        makeFile(s.real("/disk1/" + name), patternBytes(c.sizeNow, 40 + n), c.timeNow);
        int handle = 0;
        ListedFile listed;
        listed.size = c.listedSize;
        listed.modifyTime = c.listedTime;
        ASSERT_EQ(tqFDownload(s.rt(), "/disk1/" + name, &handle, local.path(), nullptr, nullptr, listed), 0)
            << s.output();
        EXPECT_EQ(testsupport::sha256File(local.file(name)), testsupport::sha256File(s.real("/disk1/" + name)));
        EXPECT_EQ(mtimeOf(local.file(name)), c.timeNow);
        EXPECT_EQ(s.countLog("stream 106 /disk1/" + name + " [0, 0)"), 1u) << "asked the box again\n" << s.output();
        for (const std::string& extra : {own("/disk1/" + name).partial, own("/disk1/" + name).record})
            EXPECT_FALSE(exists(extra)) << extra;
        EXPECT_FALSE(exists(own("/disk1/" + name).identity));
    }
}

// A partial download taken with the listing's facts resumes from its record
// while the box's file is unchanged; once the file has changed, the retry
// with the same (now stale) listing starts afresh instead of splicing.
TEST_F(StreamBox, PartialFromAListingResumesOnlyWhileTheFileIsUnchanged)
{
    startBox("127.0.0.92", {"--cut-stream-after", "1000000", "--cut-streams", "2"});
    ListedFile listed;
    listed.size = kSize;
    listed.modifyTime = 1700000000;
    int handle = 0;
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), nullptr, nullptr, listed), 0);
    auto records = filetask::ReadRecordFile(own().record);
    ASSERT_EQ(records.size(), 1u);
    const int64_t saved = records[0].current;
    ASSERT_GT(saved, 0);

    // Cut once more part-way, then unchanged: the part resumes from the record.
    EXPECT_NE(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), nullptr, nullptr, listed), 0);
    EXPECT_TRUE(s.waitLog("stream 106 /disk1/a/b.txt [" + std::to_string(saved) + ", " + std::to_string(kSize) + ")",
                          1s))
        << s.output();
    EXPECT_EQ(s.countLog("[0, 0)"), 0u) << "no size query while the listing holds\n" << s.output();

    makeFile(s.real("/disk1/a/b.txt"), patternBytes(kSize, 77), 1700000300);
    ASSERT_EQ(tqFDownload(s.rt(), "/disk1/a/b.txt", &handle, local.path(), nullptr, nullptr, listed), 0)
        << s.output();
    EXPECT_EQ(testsupport::sha256File(local.file("b.txt")), testsupport::sha256File(s.real("/disk1/a/b.txt")));
    EXPECT_EQ(mtimeOf(local.file("b.txt")), 1700000300);
    EXPECT_EQ(s.countLog("[0, 0)"), 1u) << s.output();
}

}  // namespace
