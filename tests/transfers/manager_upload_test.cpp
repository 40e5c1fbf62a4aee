// The upload manager against zelvik-boxsim: the existence check before a new
// upload (and its exception for files saved back from online editing), and
// an upload cut off by the logout that resumes after the next start, with a
// session repair between failed attempts; uploads that lost the box start
// again when it is back; pause-all meeting a task at its end. Addresses
// 127.0.0.175 to .177, .181 and .182.
#include <filesystem>
#include <ostream>

#include "base/settings.h"
#include "tests/transfers/manager_box.h"

using namespace managertest;
using transfers::TransferFile;

namespace {

struct ExistsCase {
    const char* name;
    bool fromEditCache;
    int32_t status;    // expected end status
    bool sent;         // the box received the bytes
};

void PrintTo(const ExistsCase& c, std::ostream* os) { *os << c.name; }

class ExistingOnBox : public ManagerBox, public ::testing::WithParamInterface<ExistsCase> {
protected:
    const char* boxAddress() override { return "127.0.0.175"; }
    void fillBox() override
    {
        makeDirs(real("/disk1/up"));
        testsupport::writeFile(real("/disk1/up/same.txt"), "the box's own copy");
    }
};

// Guards against overwriting a box file the user did not mean to replace,
// and against refusing the save-back of an edited file: a name that exists
// on the box ends as 7 without a byte sent, unless the file comes from the
// online-editing cache, which replaces the box's copy.
TEST_P(ExistingOnBox, NameOnTheBox)
{
    const ExistsCase& c = GetParam();
    std::string folder = c.fromEditCache ? settings::AppDataSubFolder("cache") + "/onlinedit/save/k1" : m_local.path();
    makeDirs(folder);
    const std::string local = folder + "/same.txt";
    ASSERT_TRUE(testsupport::writeFile(local, "edited on this computer"));

    m_upload.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_upload.addTasks({{local, "/disk1/up", 23}}, 3, failed));
    int32_t seq = m_upload.snapshot(false).at(0)->task_seq;
    ASSERT_EQ(m_upload.startTask(seq), transfers::kManagerOk);
    std::string key = m_upload.keyOf(seq);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            auto t = m_upload.find(key);
            return t && (t->status == c.status || t->status == kTaskFailed);
        },
        10s))
        << m_box.output();
    EXPECT_EQ(m_upload.find(key)->status, c.status);
    if (c.sent) {
        // The box's file and the posted message are read once the box and
        // the manager say they are done, not when the status flips.
        EXPECT_TRUE(m_box.waitForOutput("stream 107 /disk1/up/same.txt [0, 23) received 23, complete", 10s))
            << m_box.output();
        EXPECT_EQ(testsupport::readFile(real("/disk1/up/same.txt")), "edited on this computer");
        EXPECT_TRUE(testsupport::waitUntil([&] { return posted(UM_UPLOAD_DONE) >= 1; }, 10s));
        EXPECT_EQ(posted(UM_UPLOAD_DONE), 1);
    } else {
        EXPECT_EQ(countLog("stream 107"), 0u);
        EXPECT_EQ(countLog("check 108"), 0u);
        EXPECT_EQ(testsupport::readFile(real("/disk1/up/same.txt")), "the box's own copy");
        EXPECT_EQ(posted(UM_UPLOAD_DONE), 0);
    }
}

const ExistsCase kExistsCases[] = {
    {"PlainFileIsSkipped", false, kTaskSkipped, false},
    {"EditCacheCopyReplacesIt", true, kTaskFinished, true},
};
INSTANTIATE_TEST_SUITE_P(Upload, ExistingOnBox, ::testing::ValuesIn(kExistsCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CutUploadBox : public ManagerBox {
protected:
    // Far above the cut plus both sides' socket buffers.
    static constexpr size_t kBig = 16 * 1000 * 1000;
    const char* boxAddress() override { return "127.0.0.176"; }
    // The first two upload streams are cut after a megabyte.
    std::vector<std::string> boxArgs() override { return {"--cut-stream-after", "1000000", "--cut-streams", "2"}; }
    void fillBox() override { makeDirs(real("/disk1/in")); }
};

// Guards against an upload cut off by the logout being left half-written on
// the box: after the restart the box's partial copy must not be taken for an
// existing file (skip), the upload resumes and the file arrives whole. Also
// guards the session repair: a login reaches the box between the failed
// attempt and the next one.
TEST_F(CutUploadBox, CutUploadResumesAfterRestartWithReloginBetweenAttempts)
{
    const std::string big = m_local.file("big.bin");
    ASSERT_TRUE(testsupport::writeFile(big, patternBytes(kBig, 41)));
    ASSERT_TRUE(testsupport::writeFile(m_local.file("s1.txt"), patternBytes(3000, 42)));
    ASSERT_TRUE(testsupport::writeFile(m_local.file("s2.txt"), patternBytes(4000, 43)));

    m_upload.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_upload.addTasks({{big, "/disk1/in", static_cast<int64_t>(kBig)},
                                   {m_local.file("s1.txt"), "/disk1/in", 3000},
                                   {m_local.file("s2.txt"), "/disk1/in", 4000}},
                                  5, failed));
    std::vector<std::string> keys;
    for (auto& t : m_upload.snapshot(false))
        keys.push_back(TaskKey(*t));
    m_upload.startTasks(keys, false);

    const size_t loginsBefore = countLog("login: user admin from");
    // The first cut, then the repair's login inside the pause between attempts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return countLog("(cut)") >= 1; }, 10s)) << m_box.output();
    ASSERT_TRUE(testsupport::waitUntil([&] { return countLog("login: user admin from") > loginsBefore; }, 5s))
        << m_box.output();
    // A waiting download row of the same account: the upload side's pause
    // must not touch it.
    UPLOAD_TASK download;
    download.task_seq = 9;
    download.src = "/disk1/other.bin";
    download.dst = m_local.path();
    ASSERT_TRUE(TransferDb::Current().addTask(TaskTable::Download, download));
    m_upload.shutdown();
    {
        // The next attempt (its "check 108") comes after the repair's login.
        std::string log = m_box.output();
        size_t firstCut = log.find("(cut)");
        size_t relogin = log.find("login: user admin from", firstCut);
        size_t nextAttempt = log.find("check 108", firstCut);
        ASSERT_NE(relogin, std::string::npos);
        if (nextAttempt != std::string::npos) {
            EXPECT_LT(relogin, nextAttempt);
        }
    }

    ASSERT_NE(testsupport::sha256File(real("/disk1/in/big.bin")), testsupport::sha256File(big))
        << "the stop came too late to test a resume";
    // The row keeps the cut task resumable, never paused: running, or failed
    // on the cut link when the stop ended its pause between attempts (a link
    // failure starts again at the next start).
    auto rows = rowStatuses(TaskTable::Upload);
    EXPECT_TRUE(rows.at(1) == kTaskRunning || rows.at(1) == kTaskFailed) << rows.at(1);
    EXPECT_EQ(rowStatuses(TaskTable::Download), (std::map<int32_t, int32_t>{{9, kTaskWaiting}}));

    m_upload.start(kAccount, kDeviceId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_upload.snapshot(true).size() == 3; }, 30s))
        << m_box.output();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/in/big.bin")), testsupport::sha256File(big));
    EXPECT_EQ(testsupport::sha256File(real("/disk1/in/s1.txt")), testsupport::sha256File(m_local.file("s1.txt")));
    EXPECT_EQ(testsupport::sha256File(real("/disk1/in/s2.txt")), testsupport::sha256File(m_local.file("s2.txt")));
    for (auto& [seq, status] : rowStatuses(TaskTable::Upload))
        EXPECT_EQ(status, kTaskFinished) << seq;
}

class LostUploadBox : public ManagerBox, public ::testing::WithParamInterface<LostCase> {
protected:
    const char* boxAddress() override { return GetParam().address; }
    // Every attempt of the first run is cut before a byte (the link drops),
    // or the box refuses the upload when asked for its record of the file
    // (an upload stream carries no answer the client reads).
    std::vector<std::string> boxArgs() override
    {
        if (GetParam().boxRefuses) return {"--error-code", "10001", "--error-cmd", "108"};
        return {"--cut-stream-after", "0", "--cut-streams", "4"};
    }
    void fillBox() override { makeDirs(real("/disk1/u")); }
};

// Guards against uploads left failed after the box came back: a failure of
// the link starts again by itself after a reconnect or the next login and
// completes; a failure the box reported stays failed until the person
// retries.
TEST_P(LostUploadBox, LinkFailuresStartAgainWhenTheBoxIsBack)
{
    const LostCase& c = GetParam();
    const std::string local = m_local.file("one.bin");
    ASSERT_TRUE(testsupport::writeFile(local, patternBytes(5000, 7)));
    m_upload.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_upload.addTasks({{local, "/disk1/u", 5000}}, 1, failed));
    const int32_t seq = m_upload.snapshot(false).at(0)->task_seq;
    const std::string key = m_upload.keyOf(seq);
    ASSERT_EQ(m_upload.startTask(seq), transfers::kManagerOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_upload.find(key)->status == kTaskFailed; }, 30s))
        << m_box.output();
    const int code = m_upload.find(key)->over_time;
    EXPECT_EQ(transfers::LostTheBox(code), !c.boxRefuses) << code;
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowStatuses(TaskTable::Upload).at(seq) == kTaskFailed; }, 5s));
    const size_t asked = countLog("cmd 108");

    if (c.byLogin) {
        m_upload.shutdown();
        m_upload.start(kAccount, kDeviceId);
    } else {
        EXPECT_EQ(m_upload.restartLostTheBox(), c.boxRefuses ? 0 : 1);
    }
    if (c.boxRefuses) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_upload.snapshot(false).size() == 1; }, 5s));
        // Longer than the 500 ms between attempts: nothing is sent again.
        std::this_thread::sleep_for(800ms);
        EXPECT_EQ(m_upload.find(key)->status, kTaskFailed);
        EXPECT_EQ(countLog("cmd 108"), asked) << m_box.output();
        EXPECT_FALSE(std::filesystem::exists(real("/disk1/u/one.bin")));
        return;
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_upload.snapshot(true).size() == 1; }, 30s)) << m_box.output();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/u/one.bin")), testsupport::sha256File(local));
    EXPECT_EQ(rowStatuses(TaskTable::Upload).at(seq), kTaskFinished);
}

class PausedQueueBox : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.177"; }
    void fillBox() override { makeDirs(real("/disk1/p")); }
};

// Guards the rows against a pause-all that meets a task at its end: the task
// finishes while the pause writes the rows of the whole list, and a copy of
// its fields taken before the finish must not overwrite its finished row.
// Such a row comes back paused after a restart while the list showed it
// finished, and the queue never completes. Pause-all is pressed again and
// again while small files stream in; every row must say finished in the end.
TEST_F(PausedQueueBox, PauseAllMeetingAFinishingTaskLeavesItsRowFinished)
{
    constexpr int kFiles = 600;
    std::vector<TransferFile> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = m_local.file("f" + std::to_string(i) + ".bin");
        ASSERT_TRUE(testsupport::writeFile(name, patternBytes(300 + i, i)));
        files.push_back({name, "/disk1/p", 300 + i});
    }
    m_upload.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_upload.addTasks(files, 8, failed));

    for (int round = 0; round < 400 && m_upload.snapshot(true).size() < kFiles; ++round) {
        const size_t finished = m_upload.snapshot(true).size();
        m_upload.startAll();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return m_upload.snapshot(true).size() >= std::min<size_t>(finished + 2, kFiles); }, 10s))
            << m_box.output();
        m_upload.pauseAll();
    }
    m_upload.startAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_upload.snapshot(true).size() == kFiles; }, 60s))
        << m_box.output();
    m_upload.shutdown();

    const auto rows = rowStatuses(TaskTable::Upload);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kFiles));
    for (const auto& [seq, status] : rows) EXPECT_EQ(status, kTaskFinished) << "task " << seq;
}

INSTANTIATE_TEST_SUITE_P(Upload, LostUploadBox, ::testing::ValuesIn(LostCases("127.0.0.181", "127.0.0.182")),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
