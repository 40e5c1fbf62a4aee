// The transfer database: file per account and box, both task tables, every
// task statement, awkward paths, and use from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/transfers/db_test_util.h"
#include "transfers/db/transfer_db.h"

namespace {

namespace fs = std::filesystem;
using dbtest::RawDb;

// Maps the enum to the table name used in the raw SQL checks; any value other than Upload gives
// "downloadtask".
const char* TableName(TaskTable table) { return table == TaskTable::Upload ? "uploadtask" : "downloadtask"; }

// Builds a shared task whose fsize is 1000 plus its sequence, so task 2 gets fsize 1002 as the
// update test expects, with bucked_id fixed at 7 and every other field left at its default.
TaskPtr MakeTask(int32_t seq, const std::string& src = "/box/file.bin", const std::string& dst = "/home/me/dl",
                 int32_t status = kTaskWaiting)
{
    // The same UPLOAD_TASK type serves both tables; the TaskTable argument alone picks where a
    // task is stored.
    auto task = std::make_shared<UPLOAD_TASK>();
    task->task_seq = seq;
    task->src = src;
    task->dst = dst;
    task->status = status;
    task->bucked_id = 7;
    task->fsize = 1000 + seq;
    return task;
}

// Base classes are built before members, so APPDATA already points at the fresh folder when m_db
// is constructed and opened; in reverse, m_db closes before that folder goes away.
class TransferDbTest : public ::testing::Test, public dbtest::AppDataFixtureBase {
protected:
    // The two-argument open resolves the db folder from the app data and names the file
    // account_device.db, which is what file() rebuilds; a failed ASSERT here keeps the test body
    // from running.
    void SetUp() override { ASSERT_EQ(m_db.open("acct", "dev01"), kTransferDbOk); }
    std::string file() const { return dbFolder() + "/acct_dev01.db"; }
    // Tasks 1..n with the given statuses, in one batch.
    void addWithStatuses(TaskTable table, std::initializer_list<int32_t> statuses)
    {
        // Sequence numbers are 1-based positions in the list, so {Waiting, Finished} stores tasks
        // 1 and 2.
        TaskList batch;
        for (int32_t status : statuses) {
            batch.push_back(MakeTask(static_cast<int32_t>(batch.size()) + 1, "a", "b", status));
        }
        TaskList failed;
        // A failed ASSERT inside this helper returns from the helper only; the failure is still
        // recorded for the calling test.
        ASSERT_TRUE(m_db.addTasks(table, batch, failed));
    }

    TransferDb m_db;
};

// Cases that run the same check on each table.
class TransferDbTableTest : public TransferDbTest, public ::testing::WithParamInterface<TaskTable> {};

// Runs each TransferDbTableTest case once per table, with the table name as the case suffix.
INSTANTIATE_TEST_SUITE_P(BothTables, TransferDbTableTest, ::testing::Values(TaskTable::Upload, TaskTable::Download),
                         [](const auto& info) { return std::string(TableName(info.param)); });

TEST_F(TransferDbTest, OpenCreatesAccountBoxFileWithBothTables)
{
    EXPECT_EQ(m_db.path(), file());
    RawDb raw(file());
    EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where type='table' and name in "
                         "('uploadtask','downloadtask')"),
              "2");
    auto columns = raw.rows("select name from pragma_table_info('downloadtask')");
    std::vector<std::string> names;
    for (auto& c : columns) {
        names.push_back(c[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"task_seq", "src", "dst", "status", "bucked_id", "total_time",
                                               "start_time", "fsize", "process", "over_time"}));
}

// The maximum is by value, not by insertion order: adding 41 and then 5 still yields 41.
TEST_P(TransferDbTableTest, MaxSequenceOfEmptyTableIsZero)
{
    EXPECT_EQ(m_db.maxTaskSeq(GetParam()), 0);
    ASSERT_TRUE(m_db.addTask(GetParam(), *MakeTask(41)));
    ASSERT_TRUE(m_db.addTask(GetParam(), *MakeTask(5)));
    EXPECT_EQ(m_db.maxTaskSeq(GetParam()), 41);
}

TEST_F(TransferDbTest, MaxSequenceIsMinusOneWithoutConnection)
{
    // Closed, both tables report -1, which sets a missing connection apart from an empty table's
    // 0.
    m_db.close();
    EXPECT_EQ(m_db.maxTaskSeq(TaskTable::Upload), -1);
    EXPECT_EQ(m_db.maxTaskSeq(TaskTable::Download), -1);
}

// Paths with quotes, including more quotes than a fixed margin of extra
// buffer would hold once each is doubled.
struct PathCase {
    const char* label;
    std::string src;
    std::string dst;
};

// Lets gtest print a case by its label instead of dumping the long quote strings.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class TransferDbPathTest : public TransferDbTest,
                           public ::testing::WithParamInterface<std::tuple<TaskTable, PathCase>> {};

TEST_P(TransferDbPathTest, PathsAreStoredAndReadBackUnchanged)
{
    const auto& [table, paths] = GetParam();
    // Each path case stores a single task with sequence 1.
    ASSERT_TRUE(m_db.addTask(table, *MakeTask(1, paths.src, paths.dst)));
    TaskList tasks;
    ASSERT_TRUE(m_db.readAllTasks(table, tasks));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->src, paths.src);
    EXPECT_EQ(tasks[0]->dst, paths.dst);
    RawDb raw(file());
    // The raw bytes on disk must equal the input, so any doubling of quotes has to vanish once the
    // value is stored.
    EXPECT_EQ(raw.scalar(std::string("select src from ") + TableName(table)), paths.src);
    // The other table is untouched.
    const char* other = table == TaskTable::Upload ? "downloadtask" : "uploadtask";
    // Whatever the path text contains, the write reaches only its own table; the other keeps zero
    // rows.
    EXPECT_EQ(raw.scalar(std::string("select count(*) from ") + other), "0");
}

// Combine gives 2 tables times 5 path cases, 10 cases in all; ManyQuotes grows from 300 to 600
// quote characters once each is doubled.
INSTANTIATE_TEST_SUITE_P(
    Quotes, TransferDbPathTest,
    ::testing::Combine(
        ::testing::Values(TaskTable::Upload, TaskTable::Download),
        ::testing::Values(PathCase{"SingleQuote", "/box/it's mine.txt", "/home/o'neil/dl"},
                          PathCase{"InjectionText", "/a'); delete from downloadtask; --", "x'"},
                          PathCase{"ManyQuotes", "/box/" + std::string(300, '\''), "/h/" + std::string(150, '\'')},
                          PathCase{"Unicode", "/盒子/文件'1.mp4", "/home/мой/папка"}, PathCase{"Empty", "", ""})),
    [](const auto& info) {
        // Names a case like "uploadtask_SingleQuote".
        return std::string(TableName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).label;
    });

TEST_P(TransferDbTableTest, EveryFieldRoundTripsIncludingWideValues)
{
    UPLOAD_TASK task;
    // Close to the int32 maximum of 2147483647, so the sequence must not be narrowed on the way
    // out.
    task.task_seq = 2147483000;
    task.src = "/box/big.iso";
    task.dst = "/home/me";
    task.status = kTaskRestartPaused;
    task.bucked_id = 99;
    task.total_time = 123456;
    // 4000000000 is above 2147483648, so a signed 32-bit read would turn it negative.
    task.start_time = 4000000000u;  // tick counts above 2^31
    // 6 * 1024^3 = 6442450944 needs more than 32 bits, and the raw check at the end reads the same
    // digits.
    task.fsize = 6LL * 1024 * 1024 * 1024;
    task.process = 5LL * 1024 * 1024 * 1024 + 17;
    task.over_time = -20005;
    task.speed = 55.5;
    task.lastSampleTick = 9;
    ASSERT_TRUE(m_db.addTask(GetParam(), task));

    TaskList tasks;
    ASSERT_TRUE(m_db.readAllTasks(GetParam(), tasks));
    ASSERT_EQ(tasks.size(), 1u);
    const UPLOAD_TASK& got = *tasks[0];
    EXPECT_EQ(got.task_seq, task.task_seq);
    EXPECT_EQ(got.src, task.src);
    EXPECT_EQ(got.dst, task.dst);
    EXPECT_EQ(got.status, task.status);
    EXPECT_EQ(got.bucked_id, task.bucked_id);
    EXPECT_EQ(got.total_time, task.total_time);
    EXPECT_EQ(got.start_time, task.start_time);
    EXPECT_EQ(got.fsize, task.fsize);
    EXPECT_EQ(got.process, task.process);
    EXPECT_EQ(got.over_time, task.over_time);
    // speed and lastSampleTick have no column in the schema checked above, so they read back as
    // zero although they were set.
    EXPECT_EQ(got.speed, 0.0);
    EXPECT_EQ(got.lastSampleTick, 0u);

    RawDb raw(file());
    EXPECT_EQ(raw.scalar(std::string("select fsize from ") + TableName(GetParam())), "6442450944");
}

TEST_P(TransferDbTableTest, NullOverTimeAndMissingTextsReadAsZeroAndEmpty)
{
    {
        // Writes through a second connection while m_db stays open; the inner block closes it
        // before the read.
        RawDb raw(file());
        // src, dst and over_time are left out of the insert, so they are NULL in the row.
        ASSERT_TRUE(
            raw.exec(std::string("insert into ") + TableName(GetParam()) + "(task_seq,status,fsize) values(3,4,10);"));
    }
    TaskList tasks;
    ASSERT_TRUE(m_db.readAllTasks(GetParam(), tasks));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->over_time, 0);
    EXPECT_EQ(tasks[0]->src, "");
    EXPECT_EQ(tasks[0]->dst, "");
    // The raw status 4 must come back as kTaskFinished.
    EXPECT_EQ(tasks[0]->status, kTaskFinished);
}

TEST_P(TransferDbTableTest, BulkAddStoresAllAndReturnsOnlyTheRejected)
{
    // Stored first, so the batch's own task 2 clashes with a row already on disk.
    ASSERT_TRUE(m_db.addTask(GetParam(), *MakeTask(2)));
    // batch[1] (seq 2) clashes with the stored row, and batch[3] (the second 3) clashes with
    // batch[2], stored earlier in the same batch.
    TaskList batch = {MakeTask(1), MakeTask(2), MakeTask(3), MakeTask(3), MakeTask(4)};
    TaskList failed;
    EXPECT_FALSE(m_db.addTasks(GetParam(), batch, failed));
    // The clashing sequence numbers are reported, the rest is on disk.
    ASSERT_EQ(failed.size(), 2u);
    // failed holds the batch's own shared pointers, compared here by identity.
    EXPECT_EQ(failed[0], batch[1]);
    EXPECT_EQ(failed[1], batch[3]);
    RawDb raw(file());
    EXPECT_EQ(raw.scalar(std::string("select group_concat(task_seq) from (select task_seq from ") +
                         TableName(GetParam()) + " order by task_seq)"),
              "1,2,3,4");

    failed.clear();
    // The batch can be a braced temporary; with no clashes the call returns true and failed stays
    // empty.
    EXPECT_TRUE(m_db.addTasks(GetParam(), {MakeTask(10), MakeTask(11)}, failed));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(m_db.maxTaskSeq(GetParam()), 11);
}

// Another connection holds the write lock past the (bounded) busy wait: the
// batch is not on disk, so every task must come back as not stored.
TEST_F(TransferDbTest, BulkAddBlockedByAnotherWriterReportsEveryTask)
{
    RawDb blocker(file());
    // The blocker holds an exclusive lock, so m_db's bounded wait runs out before the batch can
    // commit.
    ASSERT_TRUE(blocker.exec("begin exclusive;"));
    TaskList batch = {MakeTask(1), MakeTask(2)};
    TaskList failed;
    EXPECT_FALSE(m_db.addTasks(TaskTable::Download, batch, failed));
    EXPECT_EQ(failed.size(), 2u);
    ASSERT_TRUE(blocker.exec("rollback;"));
    // After the rollback the table is still empty: none of the batch was written.
    EXPECT_EQ(m_db.maxTaskSeq(TaskTable::Download), 0);
    // The connection is usable once the lock is gone.
    failed.clear();
    // The same task objects succeed now, so the failed attempt left neither the connection nor the
    // tasks unusable.
    EXPECT_TRUE(m_db.addTasks(TaskTable::Download, batch, failed));
    EXPECT_EQ(m_db.maxTaskSeq(TaskTable::Download), 2);
}

TEST_P(TransferDbTableTest, UpdateWritesProgressFieldsOfThatRowOnly)
{
    ASSERT_TRUE(m_db.addTask(GetParam(), *MakeTask(1, "/a", "/b")));
    ASSERT_TRUE(m_db.addTask(GetParam(), *MakeTask(2, "/c", "/d")));
    // src, dst and bucked_id are set to other values, yet the expected row below keeps /a, /b and
    // 7: the update writes status, times, fsize and process only.
    UPLOAD_TASK changed = *MakeTask(1, "/ignored", "/ignored");
    changed.status = kTaskFinished;
    changed.total_time = 1500;
    changed.over_time = 1700000000;
    changed.start_time = 3000000000u;
    // 5000000000 is above 2^32, so fsize and process have to stay 64-bit through the update.
    changed.fsize = 5000000000LL;
    changed.process = 5000000000LL;
    changed.bucked_id = 555;
    ASSERT_TRUE(m_db.updateTask(GetParam(), changed));

    RawDb raw(file());
    auto rows = raw.rows(std::string("select * from ") + TableName(GetParam()) + " order by task_seq");
    ASSERT_EQ(rows.size(), 2u);
    // Column order follows the schema test: seq, src, dst, status (Finished stored as 4),
    // bucked_id, total_time, start_time, fsize, process, over_time.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "/a", "/b", "4", "7", "1500", "3000000000", "5000000000",
                                                 "5000000000", "1700000000"}));
    // Row 2 is just as MakeTask wrote it: status 3 for waiting and fsize 1002.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "/c", "/d", "3", "7", "0", "0", "1002", "0", "0"}));
}

TEST_P(TransferDbTableTest, DeletesRemoveExactlyTheirRows)
{
    // Stores tasks 1 to 4; deleting task 1 and then every Finished one (2 and 3) should leave only
    // task 4.
    addWithStatuses(GetParam(), {kTaskWaiting, kTaskFinished, kTaskFinished, kTaskPaused});
    const TaskTable other = GetParam() == TaskTable::Upload ? TaskTable::Download : TaskTable::Upload;
    // A Finished task in the other table must survive the status delete on this one.
    ASSERT_TRUE(m_db.addTask(other, *MakeTask(2, "a", "b", kTaskFinished)));

    ASSERT_TRUE(m_db.deleteTask(GetParam(), 1));
    ASSERT_TRUE(m_db.deleteTasksByStatus(GetParam(), kTaskFinished));
    TaskList tasks;
    ASSERT_TRUE(m_db.readAllTasks(GetParam(), tasks));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->task_seq, 4);

    ASSERT_TRUE(m_db.deleteAllTasks(GetParam()));
    // tasks still holds one entry from the earlier read; the test expects the read to replace it,
    // not append.
    ASSERT_TRUE(m_db.readAllTasks(GetParam(), tasks));
    EXPECT_TRUE(tasks.empty());
    // The other table keeps its row through all of it.
    ASSERT_TRUE(m_db.readAllTasks(other, tasks));
    EXPECT_EQ(tasks.size(), 1u);
}

// A batch delete removes exactly the named rows of its table (an unknown
// number is no error); a batch blocked by another writer removes none.
TEST_P(TransferDbTableTest, BatchDeleteRemovesExactlyTheNamedRows)
{
    // Stores tasks 1 to 5; the statuses play no part in this batch delete.
    addWithStatuses(GetParam(), {kTaskFinished, kTaskFinished, kTaskWaiting, kTaskFinished, kTaskFailed});
    const TaskTable other = GetParam() == TaskTable::Upload ? TaskTable::Download : TaskTable::Upload;
    ASSERT_TRUE(m_db.addTask(other, *MakeTask(2, "a", "b", kTaskFinished)));

    // 99 matches no row and still counts as success, leaving 1, 3 and 5.
    ASSERT_TRUE(m_db.deleteTasks(GetParam(), {2, 4, 99}));
    RawDb raw(file());
    const std::string seqs = std::string("select group_concat(task_seq) from (select task_seq from ") +
                             TableName(GetParam()) + " order by task_seq)";
    EXPECT_EQ(raw.scalar(seqs), "1,3,5");
    TaskList tasks;
    ASSERT_TRUE(m_db.readAllTasks(other, tasks));
    EXPECT_EQ(tasks.size(), 1u);

    // With raw holding an exclusive lock the batch fails as a whole, and neither 1 nor 3 is
    // removed.
    ASSERT_TRUE(raw.exec("begin exclusive;"));
    EXPECT_FALSE(m_db.deleteTasks(GetParam(), {1, 3}));
    ASSERT_TRUE(raw.exec("rollback;"));
    EXPECT_EQ(raw.scalar(seqs), "1,3,5");
    EXPECT_TRUE(m_db.deleteTasks(GetParam(), {1, 3}));
    EXPECT_EQ(raw.scalar(seqs), "5");
}

TEST_P(TransferDbTableTest, RemapChangesEveryRowWithThatStatusOnly)
{
    // Running is stored as 1 and RestartRunning as another value; after both remaps the statuses
    // read 2 (paused), 2, 10 (restart paused) and 4 (finished, untouched).
    addWithStatuses(GetParam(), {kTaskRunning, kTaskRunning, kTaskRestartRunning, kTaskFinished});
    ASSERT_TRUE(m_db.remapStatus(GetParam(), kTaskRunning, kTaskPaused));
    ASSERT_TRUE(m_db.remapStatus(GetParam(), kTaskRestartRunning, kTaskRestartPaused));
    RawDb raw(file());
    EXPECT_EQ(raw.scalar(std::string("select group_concat(status) from (select status from ") + TableName(GetParam()) +
                         " order by task_seq)"),
              "2,2,10,4");
}

// Guards files written before a paused row meant a person's pause (a log-out
// stored every unfinished task as paused and the next start resumed them):
// such a file opens, its paused rows become waiting once, and from then on a
// paused row stays paused across reopening.
TEST_P(TransferDbTableTest, OlderFileResumesItsPausedRowsOnceThenKeepsPauses)
{
    const std::string table = TableName(GetParam());
    // A file named for device "old" sits beside the fixture's own file in the same folder.
    const std::string old = dbFolder() + "/acct_old.db";
    {
        RawDb raw(old);
        // Builds by hand the same two tables the code creates, with no user_version set, so the
        // file looks older.
        ASSERT_TRUE(
            raw.exec("create table uploadtask (task_seq integer primary key, src varchar(400), dst "
                     "varchar(400), status integer, bucked_id integer, total_time integer, start_time "
                     "integer, fsize integer, process integer, over_time integer);"
                     "create table downloadtask (task_seq integer primary key, src varchar(400), dst "
                     "varchar(400), status integer, bucked_id integer, total_time integer, start_time "
                     "integer, fsize integer, process integer, over_time integer);"));
        // task_seq is left out, so the integer primary key numbers the rows 1 to 8 in insertion
        // order.
        for (int status : {2, 10, 5, 7, 4, 1, 3, 6})
            ASSERT_TRUE(
                raw.exec("insert into " + table + "(src,dst,status) values('a','b'," + std::to_string(status) + ");"));
        EXPECT_EQ(raw.scalar("PRAGMA user_version;"), "0");
    }
    const std::string statuses =
        "select group_concat(status) from (select status from " + table + " order by task_seq)";
    TransferDb db;
    // The three-argument open takes the folder explicitly instead of resolving it from the app
    // data.
    ASSERT_EQ(db.open(dbFolder(), "acct", "old"), kTransferDbOk);
    // Opening turns 2 into 3 and 10 into 6 and leaves every other status alone: 2,10,5,7,4,1,3,6
    // becomes 3,6,5,7,4,1,3,6.
    EXPECT_EQ(RawDb(old).scalar(statuses), "3,6,5,7,4,1,3,6");
    // The version is set to 1 when the conversion runs, which marks the file as already done.
    EXPECT_EQ(RawDb(old).scalar("PRAGMA user_version;"), "1");

    UPLOAD_TASK paused;
    paused.task_seq = 1;
    paused.status = kTaskPaused;
    // Marks task 1 paused again (2) through the code under test before reopening.
    ASSERT_TRUE(db.updateTask(GetParam(), paused));
    db.close();
    ASSERT_EQ(db.open(dbFolder(), "acct", "old"), kTransferDbOk);
    // With the version already at 1 the reopen converts nothing, so task 1 keeps its 2.
    EXPECT_EQ(RawDb(old).scalar(statuses), "2,6,5,7,4,1,3,6");
    // A new file is of the current version at once.
    EXPECT_EQ(RawDb(file()).scalar("PRAGMA user_version;"), "1");
}

// Guards the rows of a started or paused list: written in one transaction,
// all or none.
TEST_P(TransferDbTableTest, UpdateTasksWritesAllOrNone)
{
    // Stores tasks 1 to 3, raw statuses 3, 1 and 5.
    addWithStatuses(GetParam(), {kTaskWaiting, kTaskRunning, kTaskFailed});
    // Both entries are default-built apart from sequence and status.
    std::vector<UPLOAD_TASK> changed(2);
    changed[0].task_seq = 1;
    changed[0].status = kTaskPaused;
    changed[1].task_seq = 2;
    changed[1].status = kTaskRestartPaused;
    const std::string statuses = std::string("select group_concat(status) from (select status from ") +
                                 TableName(GetParam()) + " order by task_seq)";
    RawDb raw(file());
    ASSERT_TRUE(raw.exec("begin exclusive;"));
    // With the lock held the call fails and neither row changes, as the next check shows.
    EXPECT_FALSE(m_db.updateTasks(GetParam(), changed));
    ASSERT_TRUE(raw.exec("rollback;"));
    EXPECT_EQ(raw.scalar(statuses), "3,1,5");
    EXPECT_TRUE(m_db.updateTasks(GetParam(), changed));
    // Unlocked, both rows change together: 3,1,5 becomes 2,10,5.
    EXPECT_EQ(raw.scalar(statuses), "2,10,5");
}

TEST_F(TransferDbTest, RowsSurviveCloseAndReopen)
{
    TaskList failed;
    ASSERT_TRUE(m_db.addTasks(TaskTable::Download, {MakeTask(1), MakeTask(2, "/x", "/y", kTaskPaused)}, failed));
    ASSERT_TRUE(m_db.addTask(TaskTable::Upload, *MakeTask(8)));
    m_db.close();
    EXPECT_FALSE(m_db.isOpen());
    // Closed, the file alone holds every row (no log beside it to lose).
    EXPECT_FALSE(fs::exists(file() + "-wal"));
    EXPECT_EQ(RawDb(file()).scalar("select count(*) from downloadtask"), "2");

    TransferDb again;
    // A second TransferDb opens the same file by the same account and device.
    ASSERT_EQ(again.open("acct", "dev01"), kTransferDbOk);
    TaskList tasks;
    ASSERT_TRUE(again.readAllTasks(TaskTable::Download, tasks));
    ASSERT_EQ(tasks.size(), 2u);
    // Index 1 is task 2 only if rows come back in task_seq order, which the check relies on.
    EXPECT_EQ(tasks[1]->status, kTaskPaused);
    EXPECT_EQ(tasks[1]->src, "/x");
    EXPECT_EQ(again.maxTaskSeq(TaskTable::Upload), 8);
}

TEST_F(TransferDbTest, ReopeningForAnotherBoxReplacesTheConnection)
{
    ASSERT_TRUE(m_db.addTask(TaskTable::Download, *MakeTask(1)));
    // Opening again while open switches files; the new dev02 file starts empty.
    ASSERT_EQ(m_db.open("acct", "dev02"), kTransferDbOk);
    EXPECT_EQ(m_db.path(), dbFolder() + "/acct_dev02.db");
    EXPECT_EQ(m_db.maxTaskSeq(TaskTable::Download), 0);
    ASSERT_TRUE(m_db.addTask(TaskTable::Download, *MakeTask(5)));
    RawDb first(file());
    // Task 5 went to dev02 only; the dev01 file still holds just task 1.
    EXPECT_EQ(first.scalar("select group_concat(task_seq) from downloadtask"), "1");
}

TEST_F(TransferDbTest, AccountNameWithQuoteNamesItsOwnFile)
{
    ASSERT_EQ(m_db.open("o'brien", "dev'9"), kTransferDbOk);
    // The quotes stay literally in the file name.
    EXPECT_TRUE(fs::exists(dbFolder() + "/o'brien_dev'9.db"));
    EXPECT_TRUE(m_db.addTask(TaskTable::Upload, *MakeTask(1)));
}

// An account name or device id must not lead the file out of the db folder.
struct BadName {
    const char* label;
    const char* account;
    const char* device;
};

void PrintTo(const BadName& c, std::ostream* os) { *os << c.label; }

class TransferDbBadNameTest : public TransferDbTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(TransferDbBadNameTest, IsRefusedAndNothingIsWritten)
{
    const std::string before = testsupport::readFile(file());
    // A refused open also drops the connection SetUp had opened, so later calls fail.
    EXPECT_EQ(m_db.open(GetParam().account, GetParam().device), kTransferDbBadName);
    EXPECT_FALSE(m_db.isOpen());
    EXPECT_FALSE(m_db.addTask(TaskTable::Download, *MakeTask(1)));
    // Neither name may create a file one level above the db folder.
    EXPECT_FALSE(fs::exists(fs::path(dbFolder()).parent_path() / "x_dev.db"));
    EXPECT_FALSE(fs::exists(fs::path(dbFolder()).parent_path() / "acct_x.db"));
    std::vector<std::string> files;
    for (auto& entry : fs::directory_iterator(dbFolder())) {
        files.push_back(entry.path().filename().string());
    }
    // The db folder must hold nothing but the file SetUp created.
    EXPECT_EQ(files, std::vector<std::string>{"acct_dev01.db"});
}

// Two names climb with "..", one uses a backslash and one is an absolute path.
INSTANTIATE_TEST_SUITE_P(Separators, TransferDbBadNameTest,
                         ::testing::Values(BadName{"AccountUp", "../x", "dev"}, BadName{"DeviceUp", "acct", "../../x"},
                                           BadName{"Backslash", "..\\x", "dev"}, BadName{"Absolute", "/tmp/x", "dev"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TransferDbTest, FailedOpenLeavesEveryOperationFailing)
{
    TransferDb db;
    const std::string blocked = dbFolder() + "/blocked";
    // A regular file sits where open expects a folder, so open reports kTransferDbOpenFailed.
    ASSERT_TRUE(testsupport::writeFile(blocked, "a file, not a folder"));
    EXPECT_EQ(db.open(blocked, "acct", "dev"), kTransferDbOpenFailed);
    TaskList failed;
    TaskList batch = {MakeTask(1)};
    EXPECT_FALSE(db.addTasks(TaskTable::Download, batch, failed));
    // With no connection, addTasks reports the whole batch as not stored.
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_FALSE(db.updateTask(TaskTable::Download, *batch[0]));
    EXPECT_FALSE(db.deleteTask(TaskTable::Download, 1));
    EXPECT_FALSE(db.deleteTasksByStatus(TaskTable::Download, 4));
    EXPECT_FALSE(db.deleteAllTasks(TaskTable::Download));
    EXPECT_FALSE(db.remapStatus(TaskTable::Download, 1, 3));
    TaskList tasks;
    EXPECT_FALSE(db.readAllTasks(TaskTable::Download, tasks));
}

// The managers' workers, the UI thread and a bulk add share one connection:
// no statement may see another's bindings, and an add's transaction must not
// swallow or lose the others' writes.
TEST_F(TransferDbTest, ConcurrentUseKeepsEveryWrite)
{
    // Odd t writes Upload and even t Download, so each table gets 2 threads of 200 rows: 400.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    {
        // The jthreads join when this block ends, before the raw checks read the file.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t] {
                const TaskTable table = (t % 2) ? TaskTable::Upload : TaskTable::Download;
                TaskList batch;
                for (int i = 0; i < kPerThread; ++i) {
                    // Sequences t*10000+i keep each thread's range apart, for example 30000 to
                    // 30199 for t = 3.
                    batch.push_back(MakeTask(t * 10000 + i, "/src" + std::to_string(t), "/dst"));
                }
                TaskList failed;
                EXPECT_TRUE(m_db.addTasks(table, batch, failed));
                for (const TaskPtr& task : batch) {
                    task->status = kTaskFinished;
                    task->process = task->fsize;
                    EXPECT_TRUE(m_db.updateTask(table, *task));
                    // This thread's own add already stored the sequence, so the maximum cannot be
                    // below it.
                    EXPECT_GE(m_db.maxTaskSeq(table), task->task_seq);
                }
            });
        }
    }
    RawDb raw(file());
    for (const char* table : {"uploadtask", "downloadtask"}) {
        EXPECT_EQ(raw.scalar(std::string("select count(*) from ") + table), std::to_string(2 * kPerThread));
        EXPECT_EQ(raw.scalar(std::string("select count(*) from ") + table + " where status=4 and process=fsize"),
                  std::to_string(2 * kPerThread));
        // The query rebuilds src from the sequence, so task 30007 must have src "/src3"; a row
        // with another thread's text would be counted.
        EXPECT_EQ(
            raw.scalar(std::string("select count(*) from ") + table + " where src <> '/src' || (task_seq / 10000)"),
            "0");
    }
}

}  // namespace
