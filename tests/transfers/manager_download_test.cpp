// The download manager against zelvik-boxsim: a queue of fifty files stopped
// in the middle (as at logout) and started again for the same account and
// box, the box's "pause all" answer, a target that already exists, and tasks
// that failed because the box was out of reach.
// Addresses 127.0.0.170 to 127.0.0.173, 127.0.0.179 and 127.0.0.180.
#include <dirent.h>

#include <cstdio>
#include <ostream>
#include <set>

#include "tests/transfers/manager_box.h"

using namespace managertest;
using transfers::TransferFile;

namespace {

std::string boxName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "/disk1/q/f%02d.bin", i);
    return name;
}

std::vector<std::string> regularFiles(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_type == DT_REG)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

class QueueBox : public ManagerBox {
protected:
    static constexpr int kFiles = 50;
    const char* boxAddress() override { return "127.0.0.170"; }
    // Each download waits a little at the box, so a stop lands mid-queue.
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "60", "--delay-cmd", "106"}; }
    void fillBox() override
    {
        makeDirs(real("/disk1/q"));
        for (int i = 0; i < kFiles; ++i)
            testsupport::writeFile(real(boxName(i)), patternBytes(20000 + i * 3001, i + 1));
    }
    std::vector<std::string> queueAll(const std::string& folder)
    {
        std::vector<TransferFile> files;
        for (int i = 0; i < kFiles; ++i)
            files.push_back({boxName(i), folder, 20000 + i * 3001});
        std::vector<std::string> failed;
        EXPECT_TRUE(m_download.addTasks(files, 1, failed));
        EXPECT_TRUE(failed.empty());
        std::vector<std::string> keys;
        for (auto& t : m_download.snapshot(false))
            keys.push_back(TaskKey(*t));
        return keys;
    }
};

// Guards against a restart losing, repeating or corrupting downloads: the
// finished ones stay finished and are not fetched again, the interrupted ones
// resume by themselves, the ones the person paused stay paused until started,
// and every file ends whole and only once.
TEST_F(QueueBox, StopInTheMiddleThenRestartFinishesEveryFileOnce)
{
    const std::string folder = m_local.file("in");
    m_download.start(kAccount, kDeviceId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted(UM_DOWNLOAD_LOADED) >= 1; }, 5s));
    std::vector<std::string> keys = queueAll(folder);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kFiles));
    m_download.startTasks(keys, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted(UM_DOWNLOAD_DONE) >= 10; }, 30s)) << m_box.output();
    // Two waiting tasks paused by the user before the logout.
    ASSERT_EQ(m_download.pauseTask(keys[kFiles - 1]), transfers::kManagerOk);
    ASSERT_EQ(m_download.pauseTask(keys[kFiles - 2]), transfers::kManagerOk);
    m_download.shutdown();

    // The rows keep what each task was: the log-out's stop is no pause.
    auto rows = rowStatuses(TaskTable::Download);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kFiles));
    std::set<int32_t> finishedFirst;
    for (auto& [seq, status] : rows) {
        if (status == kTaskFinished) {
            finishedFirst.insert(seq);
        } else if (seq < kFiles - 1) {
            EXPECT_TRUE(status == kTaskWaiting || status == kTaskRunning) << seq << " " << status;
        }
    }
    ASSERT_GE(finishedFirst.size(), 10u);
    ASSERT_LT(finishedFirst.size(), static_cast<size_t>(kFiles - 2)) << "the stop came too late to test a resume";
    EXPECT_EQ(rows.at(kFiles), kTaskPaused);
    EXPECT_EQ(rows.at(kFiles - 1), kTaskPaused);
    std::map<int, size_t> fetchedFirst;
    for (int i = 0; i < kFiles; ++i)
        fetchedFirst[i] = countLog("stream 106 " + boxName(i));

    // Same account and box again: the restore resumes the rest by itself and
    // leaves the two paused ones paused, not fetched.
    m_download.start(kAccount, kDeviceId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(true).size() == kFiles - 2; }, 60s))
        << m_box.output();
    const auto left = m_download.snapshot(false);
    ASSERT_EQ(left.size(), 2u);
    for (const auto& t : left) EXPECT_EQ(t->status, kTaskPaused) << t->src;
    for (int i = kFiles - 2; i < kFiles; ++i) EXPECT_EQ(countLog("stream 106 " + boxName(i)), 0u) << i;

    // Started by the person, they finish as well.
    m_download.startAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(true).size() == kFiles; }, 30s))
        << m_box.output();
    EXPECT_TRUE(m_download.snapshot(false).empty());
    for (int i = 0; i < kFiles; ++i) {
        char local[16];
        std::snprintf(local, sizeof local, "f%02d.bin", i);
        EXPECT_EQ(testsupport::sha256File(folder + "/" + local), testsupport::sha256File(real(boxName(i)))) << i;
        if (finishedFirst.count(i + 1)) {
            EXPECT_EQ(countLog("stream 106 " + boxName(i)), fetchedFirst[i]) << "fetched again: " << i;
        }
    }
    EXPECT_EQ(regularFiles(folder).size(), static_cast<size_t>(kFiles));
    for (auto& [seq, status] : rowStatuses(TaskTable::Download))
        EXPECT_EQ(status, kTaskFinished) << seq;
}

class PauseAllBox : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.171"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10216", "--error-cmd", "106"}; }
    void fillBox() override
    {
        makeDirs(real("/disk1/p"));
        for (int i = 0; i < 4; ++i)
            testsupport::writeFile(real("/disk1/p/g" + std::to_string(i)), patternBytes(5000, i));
    }
};

// Guards against the queue running on after the box asked to pause all
// downloads: the first task fails with 10216, every other one is paused (in
// memory and in its row) and the box sees no further download request.
TEST_F(PauseAllBox, AnswerTenTwoSixteenPausesTheWholeQueue)
{
    m_download.start(kAccount, kDeviceId);
    std::vector<TransferFile> files;
    for (int i = 0; i < 4; ++i)
        files.push_back({"/disk1/p/g" + std::to_string(i), m_local.path(), 5000});
    std::vector<std::string> failed;
    ASSERT_TRUE(m_download.addTasks(files, 7, failed));
    std::vector<std::string> keys;
    for (auto& t : m_download.snapshot(false))
        keys.push_back(TaskKey(*t));
    m_download.startTasks(keys, false);

    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            auto first = m_download.find(keys[0]);
            return first && first->status == kTaskFailed;
        },
        10s))
        << m_box.output();
    EXPECT_EQ(m_download.find(keys[0])->over_time, 10216);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.find(keys[3])->status == kTaskPaused; }, 5s));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(m_download.find(keys[i])->status, kTaskPaused) << i;
    // The rows are written after the tasks in memory change: poll them.
    testsupport::waitUntil(
        [&] {
            auto r = rowStatuses(TaskTable::Download);
            return r[2] == kTaskPaused && r[3] == kTaskPaused && r[4] == kTaskPaused;
        },
        5s);
    auto rows = rowStatuses(TaskTable::Download);
    for (int32_t seq = 2; seq <= 4; ++seq)
        EXPECT_EQ(rows.at(seq), kTaskPaused) << seq;
    // Longer than the 500 ms between attempts: nothing else is tried.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(countLog("fault: answering cmd 106"), 1u) << m_box.output();
    // Starting nothing, as a late restore that found only known rows does,
    // leaves the failed and paused rows as they are.
    m_download.startTasks({}, false);
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(2), kTaskPaused);
    // The failed task keeps its status in its row through the shutdown.
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(1), kTaskFailed);
    m_download.shutdown();
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(1), kTaskFailed);
}

class FailingRangeBox : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.173"; }
    std::vector<std::string> boxArgs() override { return {"--error-code", "10001", "--error-cmd", "106"}; }
    void fillBox() override
    {
        makeDirs(real("/disk1/r"));
        testsupport::writeFile(real("/disk1/r/one.bin"), patternBytes(5000, 3));
    }
};

// Guards against a pause that lands between two attempts (no transfer is
// running then) being overrun by the next attempt: the box sees no further
// request and the task stays paused instead of ending as failed or done.
TEST_F(FailingRangeBox, PauseBetweenAttemptsStopsTheNextOne)
{
    m_download.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_download.addTasks({{"/disk1/r/one.bin", m_local.path(), 5000}}, 1, failed));
    const std::string key = TaskKey(*m_download.snapshot(false).at(0));
    ASSERT_EQ(m_download.startTask(key, false), transfers::kManagerOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return countLog("fault: answering cmd 106") >= 1; }, 10s))
        << m_box.output();
    m_download.pauseTasks({key});
    // Several times the 500 ms between attempts.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(countLog("fault: answering cmd 106"), 1u) << m_box.output();
    EXPECT_EQ(m_download.find(key)->status, kTaskPaused);
}

class ExistingTargetBox : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.172"; }
    void fillBox() override
    {
        makeDirs(real("/disk1/e"));
        testsupport::writeFile(real("/disk1/e/there.txt"), "box copy");
    }
};

// Guards against overwriting or duplicating a local file: the task ends as
// skipped (7) without a byte asked of the box, and the local file is kept.
TEST_F(ExistingTargetBox, ExistingLocalFileIsSkippedWithoutTraffic)
{
    testsupport::writeFile(m_local.file("there.txt"), "local copy");
    m_download.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_download.addTasks({{"/disk1/e/there.txt", m_local.path(), 8}}, 1, failed));
    std::string key = TaskKey(*m_download.snapshot(false).at(0));
    ASSERT_EQ(m_download.startTask(key, false), transfers::kManagerOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.find(key)->status == kTaskSkipped; }, 5s));
    EXPECT_EQ(countLog("cmd 106"), 0u);
    EXPECT_EQ(testsupport::readFile(m_local.file("there.txt")), "local copy");
    EXPECT_EQ(regularFiles(m_local.path()).size(), 1u);
    EXPECT_EQ(posted(UM_DOWNLOAD_DONE), 0);
    // The skip is told to the window (which counts them for its toast) and
    // kept in the row, so a restart shows it skipped and does not fetch it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return posted(UM_DOWNLOAD_SKIPPED) == 1; }, 5s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowStatuses(TaskTable::Download).at(1) == kTaskSkipped; }, 5s));
    m_download.shutdown();
    m_download.start(kAccount, kDeviceId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(false).size() == 1; }, 5s));
    EXPECT_EQ(m_download.snapshot(false)[0]->status, kTaskSkipped);
    EXPECT_EQ(testsupport::readFile(m_local.file("there.txt")), "local copy");
    EXPECT_EQ(countLog("cmd 106"), 0u);
}

class LostBox : public ManagerBox, public ::testing::WithParamInterface<LostCase> {
protected:
    const char* boxAddress() override { return GetParam().address; }
    // Every attempt of the first task is cut before a byte (the link drops),
    // or the box refuses the file.
    std::vector<std::string> boxArgs() override
    {
        if (GetParam().boxRefuses) return {"--error-code", "10001", "--error-cmd", "106"};
        return {"--cut-stream-after", "0", "--cut-streams", "4"};
    }
    void fillBox() override
    {
        makeDirs(real("/disk1/l"));
        testsupport::writeFile(real("/disk1/l/one.bin"), patternBytes(5000, 5));
    }
};

// Guards against downloads left failed (and their partial files empty) after
// the box came back: a failure of the link starts again by itself after a
// reconnect or the next login and completes; a failure the box reported
// stays failed until the person retries.
TEST_P(LostBox, LinkFailuresStartAgainWhenTheBoxIsBack)
{
    const LostCase& c = GetParam();
    m_download.start(kAccount, kDeviceId);
    std::vector<std::string> failed;
    ASSERT_TRUE(m_download.addTasks({{"/disk1/l/one.bin", m_local.path(), 5000}}, 1, failed));
    const std::string key = TaskKey(*m_download.snapshot(false).at(0));
    ASSERT_EQ(m_download.startTask(key, false), transfers::kManagerOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.find(key)->status == kTaskFailed; }, 30s))
        << m_box.output();
    const int code = m_download.find(key)->over_time;
    EXPECT_EQ(transfers::LostTheBox(code), !c.boxRefuses) << code;
    const size_t asked = countLog("106");

    if (c.byLogin) {
        m_download.shutdown();
        m_download.start(kAccount, kDeviceId);
    } else {
        EXPECT_EQ(m_download.restartLostTheBox(), c.boxRefuses ? 0 : 1);
    }
    if (c.boxRefuses) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(false).size() == 1; }, 5s));
        // Longer than the 500 ms between attempts: nothing is asked again.
        std::this_thread::sleep_for(800ms);
        EXPECT_EQ(m_download.find(key)->status, kTaskFailed);
        EXPECT_EQ(countLog("106"), asked) << m_box.output();
        return;
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(true).size() == 1; }, 30s)) << m_box.output();
    EXPECT_EQ(testsupport::sha256File(m_local.file("one.bin")), testsupport::sha256File(real("/disk1/l/one.bin")));
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(1), kTaskFinished);
}

INSTANTIATE_TEST_SUITE_P(Download, LostBox, ::testing::ValuesIn(LostCases("127.0.0.179", "127.0.0.180")),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
