// Status rules of single-task operations on a live queue: the box holds each
// download request for a while, so a task stays running long enough to act
// on it. Address 127.0.0.178.
#include "tests/transfers/manager_box.h"

using namespace managertest;

namespace {

class HeldQueueBox : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.178"; }
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "700", "--delay-cmd", "106"}; }
    void fillBox() override
    {
        makeDirs(real("/disk1/r"));
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(real("/disk1/r/f" + std::to_string(i)), patternBytes(9000 + i, 60 + i));
    }
    int status(const std::string& key)
    {
        auto t = m_download.find(key);
        return t ? t->status : -1;
    }
};

// Guards the rules the transfers tab relies on: a running task is not
// restarted without force and not fetched twice with it; pausing a waiting
// task writes its row; a paused task starts again as waiting; a deleted task
// leaves the lists and its row; pausing a finished task changes nothing; and
// clearing the finished ones removes them and their rows only.
TEST_F(HeldQueueBox, SingleTaskRules)
{
    m_download.start(kAccount, kDeviceId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted(UM_DOWNLOAD_LOADED) >= 1; }, 5s));
    std::vector<std::string> failed;
    ASSERT_TRUE(m_download.addTasks({{"/disk1/r/f0", m_local.path(), 9000},
                                     {"/disk1/r/f1", m_local.path(), 9001},
                                     {"/disk1/r/f2", m_local.path(), 9002}},
                                    4, failed));
    std::vector<std::string> k;
    for (auto& t : m_download.snapshot(false))
        k.push_back(TaskKey(*t));
    m_download.startTasks(k, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return status(k[0]) == kTaskRunning; }, 5s));

    EXPECT_EQ(m_download.startTask(k[0], false), transfers::kManagerNoTask);
    EXPECT_EQ(status(k[0]), kTaskRunning);
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(1), kTaskRunning);
    EXPECT_EQ(m_download.startTask(k[0], true), transfers::kManagerOk);
    EXPECT_EQ(status(k[0]), kTaskWaiting);

    EXPECT_EQ(m_download.pauseTask(k[1]), transfers::kManagerOk);
    EXPECT_EQ(status(k[1]), kTaskPaused);
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(2), kTaskPaused);
    EXPECT_EQ(m_download.pauseTask(k[1]), transfers::kManagerNoTask);
    EXPECT_EQ(m_download.startTask(k[1], false), transfers::kManagerOk);
    EXPECT_EQ(status(k[1]), kTaskWaiting);
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(2), kTaskWaiting);

    const int changedBefore = posted(UM_DOWNLOAD_CHANGED);
    EXPECT_EQ(m_download.deleteTask(k[2]), transfers::kManagerOk);
    EXPECT_EQ(m_download.find(k[2]), nullptr);
    EXPECT_EQ(rowStatuses(TaskTable::Download).count(3), 0u);
    EXPECT_GT(posted(UM_DOWNLOAD_CHANGED), changedBefore);

    ASSERT_TRUE(testsupport::waitUntil([&] { return m_download.snapshot(true).size() == 2; }, 20s)) << m_box.output();
    // Give the second queue entry of f0 its turn: it must be dropped.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countLog("stream 106 /disk1/r/f0"), countLog("stream 106 /disk1/r/f1"));
    EXPECT_EQ(countLog("/disk1/r/f2"), 0u);
    EXPECT_EQ(testsupport::sha256File(m_local.file("f0")), testsupport::sha256File(real("/disk1/r/f0")));
    EXPECT_EQ(testsupport::sha256File(m_local.file("f1")), testsupport::sha256File(real("/disk1/r/f1")));
    EXPECT_EQ(posted(UM_DOWNLOAD_DONE), 2);

    EXPECT_EQ(m_download.pauseTask(k[0]), transfers::kManagerNoTask);
    EXPECT_EQ(status(k[0]), kTaskFinished);
    EXPECT_EQ(rowStatuses(TaskTable::Download).at(1), kTaskFinished);

    m_download.clear(1);
    EXPECT_TRUE(m_download.snapshot(true).empty());
    EXPECT_TRUE(rowStatuses(TaskTable::Download).empty());
}

}  // namespace
