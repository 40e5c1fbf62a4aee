/*
 * Stores upload and download tasks in one SQLite file per account and device id, each kind in its
 * own table with the same layout. open checks the names, opens the file with a write-ahead log,
 * creates both tables and brings old rows to user_version 1 in one transaction. Every public
 * operation takes m_mutex and uses a statement prepared on first use, cached per table and
 * operation, and reset by StmtScope after each use. Batch operations wrap their rows in one
 * immediate transaction. close, or a new open, finalizes the cached statements before dropping the
 * connection.
 */
#include "transfers/db/transfer_db.h"

#include <filesystem>

#include "base/easy_log.h"
#include "base/settings.h"

namespace {

// Both tables share this column order, which the Column enum and the insert texts depend on. An
// existing table is kept with whatever columns it has.
constexpr const char* kCreateUpload =
    "create table if not exists uploadtask (task_seq integer primary key, src varchar(400), dst varchar(400), "
    "status integer, bucked_id integer, total_time integer, start_time integer, fsize integer, process integer, "
    "over_time integer);";
constexpr const char* kCreateDownload =
    "create table  if not exists downloadtask (task_seq integer primary key, src varchar(400), dst varchar(400), "
    "status integer, bucked_id integer, total_time integer, start_time integer, fsize integer, process integer, "
    "over_time integer);";

// Statement texts per table and operation, in the order of TransferDb::Op.
// Every value is a bound parameter, so no path or number is pasted into SQL.
constexpr const char* kSql[2][8] = {
    {
        "insert into uploadtask(task_seq,src,dst,status,bucked_id,total_time, start_time,fsize, process, over_time)"
        "values(?,?,?,?,?,?,?,?,?,?);",
        "update uploadtask set status=?,total_time=?,over_time=?,start_time=?,fsize=?,process=? where task_seq=?;",
        "delete from uploadtask where task_seq=?;",
        "delete from uploadtask where status=?;",
        "delete from uploadtask;",
        "select * from uploadtask",
        "select max(task_seq) from uploadtask",
        "update uploadtask set status=? where status=?",
    },
    {
        "insert into downloadtask(task_seq,src,dst,status,bucked_id,total_time, start_time,fsize, process, over_time)"
        "values(?,?,?,?,?,?,?,?,?,?);",
        "update downloadtask set status=?,total_time=?,over_time=?,start_time=?,fsize=?,process=? where task_seq=?;",
        "delete from downloadtask where task_seq=?;",
        "delete from downloadtask where status=?;",
        "delete from downloadtask;",
        "select * from downloadtask",
        "select max(task_seq) from downloadtask",
        "update downloadtask set status=? where status=?",
    },
};

// Rows written before the rows told a person's pause from a log-out's: a
// log-out then stored every unfinished task as paused and the next start
// resumed them all. Such rows resume once more, as they always did; from
// version 1 on a paused row is a pause the person asked for.
constexpr const char* kMigrateV1 =
    "begin immediate;"
    "update uploadtask set status=3 where status=2;"
    "update uploadtask set status=6 where status=10;"
    "update downloadtask set status=3 where status=2;"
    "update downloadtask set status=6 where status=10;"
    "PRAGMA user_version=1;"
    "commit;";

int UserVersion(sqlite3* db)
{
    dbutil::StmtHandle s = dbutil::Prepare(db, "PRAGMA user_version;");
    if (!s) return -1;
    return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
}

// Column positions of "select *" rows.
enum Column { kSeq, kSrc, kDst, kStatus, kBucket, kTotalTime, kStartTime, kFsize, kProcess, kOverTime };

// Every value other than Upload maps to the download row.
int TableIndex(TaskTable table) { return table == TaskTable::Upload ? 0 : 1; }

// The account name and the device id come from the user and the box; they
// must not be able to point the file outside the db folder.
bool SafeNamePart(const std::string& part) { return part.find_first_of(std::string("/\\\0", 3)) == std::string::npos; }

}  // namespace

TransferDb::~TransferDb() = default;

TransferDb& TransferDb::Current()
{
    static TransferDb instance;
    return instance;
}

// Example: account "ann" and device "d1" give "ann_d1.db".
std::string TransferDb::FileName(const std::string& account, const std::string& deviceId)
{
    return account + "_" + deviceId + ".db";
}

int TransferDb::open(const std::string& account, const std::string& deviceId)
{
    return open(settings::AppDataSubFolder("db"), account, deviceId);
}

// Any failure leaves the instance closed, because the earlier file and its statements are dropped
// first. The result is kTransferDbOk, kTransferDbBadName or kTransferDbOpenFailed.
int TransferDb::open(const std::string& dbFolder, const std::string& account, const std::string& deviceId)
{
    std::lock_guard lock(m_mutex);
    // Closing first means statements prepared on the old connection can never run on the new one.
    closeLocked();
    if (!SafeNamePart(account) || !SafeNamePart(deviceId)) {
        TQ_LOG_E("transfer db: account or device id holds a path separator");
        return kTransferDbBadName;
    }
    if (dbFolder.empty()) {
        TQ_LOG_E("transfer db: no db folder");
        return kTransferDbOpenFailed;
    }
    std::error_code ec;
    // Errors are not checked here; a folder that cannot be made surfaces as a failed OpenDatabase.
    std::filesystem::create_directories(dbFolder, ec);
    const std::string path = dbFolder + "/" + FileName(account, deviceId);
    dbutil::DbHandle db = dbutil::OpenDatabase(path);
    if (!db) {
        return kTransferDbOpenFailed;
    }
    // Progress rows are written one at a time while files move: with a write
    // ahead log and no sync per commit a row costs microseconds instead of
    // several disk flushes. A crash of the program still loses nothing; a
    // power cut may lose the last rows, which the restore then repeats.
    dbutil::Exec(db.get(), "PRAGMA journal_mode=WAL;");
    dbutil::Exec(db.get(), "PRAGMA synchronous=NORMAL;");
    if (!dbutil::Exec(db.get(), kCreateUpload) || !dbutil::Exec(db.get(), kCreateDownload)) {
        return kTransferDbOpenFailed;
    }
    const int version = UserVersion(db.get());
    // Version 0 runs the migration once; 1 or more skips it. On -1 or a failed migration, the
    // rollback ends any transaction the batch left open, and the local db closes the file on
    // return.
    if (version < 0 || (version == 0 && !dbutil::Exec(db.get(), kMigrateV1))) {
        dbutil::Exec(db.get(), "rollback;");
        TQ_LOG_E("transfer db: rows could not be brought to version 1");
        return kTransferDbOpenFailed;
    }
    // The connection and path are stored only after every step has passed.
    m_db = std::move(db);
    m_path = path;
    return kTransferDbOk;
}

void TransferDb::close()
{
    std::lock_guard lock(m_mutex);
    closeLocked();
}

// Caller holds m_mutex. Statements are finalized before the connection is released, since
// sqlite3_close_v2 defers the real close until every statement is gone.
void TransferDb::closeLocked()
{
    for (auto& perTable : m_statements) {
        for (auto& stmt : perTable) {
            stmt.reset();
        }
    }
    m_db.reset();
    m_path.clear();
}

bool TransferDb::isOpen()
{
    std::lock_guard lock(m_mutex);
    return m_db != nullptr;
}

// Returns a copy, because m_path may change once the lock is released.
std::string TransferDb::path()
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

// Caller holds m_mutex. Prepares on first use and keeps the statement until closeLocked. It
// returns null when closed or when preparing failed, and the empty slot is retried on the next
// call.
sqlite3_stmt* TransferDb::statement(TaskTable table, Op op)
{
    dbutil::StmtHandle& slot = m_statements[TableIndex(table)][op];
    if (!slot && m_db) {
        slot = dbutil::Prepare(m_db.get(), kSql[TableIndex(table)][op], true);
    }
    return slot.get();
}

bool TransferDb::insertLocked(TaskTable table, const UPLOAD_TASK& task)
{
    sqlite3_stmt* s = statement(table, kInsert);
    if (!s) {
        return false;
    }
    // The reset on return ends the statement's use, so the cached copy holds no bindings and no
    // read transaction into the next call.
    dbutil::StmtScope scope(s);
    using dbutil::Param;
    return dbutil::BindAll(
               s, {Param::integer(task.task_seq), Param::text(task.src), Param::text(task.dst),
                   Param::integer(task.status), Param::integer(task.bucked_id), Param::integer(task.total_time),
                   Param::integer(task.start_time), Param::integer(task.fsize), Param::integer(task.process),
                   Param::integer(task.over_time)}) &&
           dbutil::StepDone(m_db.get(), s);
}

bool TransferDb::addTask(TaskTable table, const UPLOAD_TASK& task)
{
    std::lock_guard lock(m_mutex);
    return insertLocked(table, task);
}

// Every row goes in one transaction, and tasks not stored, null pointers included, are appended to
// failed. The result is true only when each row was stored; an empty list begins and commits
// nothing and returns true.
bool TransferDb::addTasks(TaskTable table, const TaskList& tasks, TaskList& failed)
{
    std::lock_guard lock(m_mutex);
    // Take the write lock up front: one bounded wait for the whole batch
    // instead of one per row when another connection holds it.
    if (!dbutil::Exec(m_db.get(), "begin immediate;")) {
        failed.insert(failed.end(), tasks.begin(), tasks.end());
        // When begin fails, every task is reported as failed, and only an empty batch still
        // reports true.
        return tasks.empty();
    }
    TaskList notStored;
    for (const TaskPtr& task : tasks) {
        // A single failing row, such as a duplicate task_seq, does not end the batch: the
        // transaction stays open and later rows continue.
        if (!task || !insertLocked(table, *task)) {
            notStored.push_back(task);
            // Autocommit back on means SQLite has already ended the transaction itself, undoing
            // the rows stored so far.
            if (sqlite3_get_autocommit(m_db.get())) {
                // SQLite rolled the whole batch back (disk full, I/O error).
                failed.insert(failed.end(), tasks.begin(), tasks.end());
                return false;
            }
        }
    }
    if (!dbutil::Exec(m_db.get(), "commit;")) {
        // Nothing of the batch reached the file; say so rather than report
        // the rows as stored.
        dbutil::Exec(m_db.get(), "rollback;");
        failed.insert(failed.end(), tasks.begin(), tasks.end());
        return tasks.empty();
    }
    // After a good commit, only the rows that failed on their own count as failed.
    failed.insert(failed.end(), notStored.begin(), notStored.end());
    return notStored.empty();
}

bool TransferDb::updateTask(TaskTable table, const UPLOAD_TASK& task)
{
    std::lock_guard lock(m_mutex);
    return updateLocked(table, task);
}

// All or nothing: the first failing update undoes the batch. An update whose task_seq matches no
// row changes nothing and still succeeds.
bool TransferDb::updateTasks(TaskTable table, const std::vector<UPLOAD_TASK>& tasks)
{
    if (tasks.empty()) return true;
    std::lock_guard lock(m_mutex);
    if (!dbutil::Exec(m_db.get(), "begin immediate;")) return false;
    for (const UPLOAD_TASK& task : tasks) {
        if (!updateLocked(table, task)) {
            // Rolls back only while the transaction is open; if SQLite has already ended it, there
            // is nothing to undo.
            if (!sqlite3_get_autocommit(m_db.get())) dbutil::Exec(m_db.get(), "rollback;");
            return false;
        }
    }
    if (!dbutil::Exec(m_db.get(), "commit;")) {
        dbutil::Exec(m_db.get(), "rollback;");
        return false;
    }
    return true;
}

// Binds in the order of the update text, with task_seq last for the where clause.
bool TransferDb::updateLocked(TaskTable table, const UPLOAD_TASK& task)
{
    sqlite3_stmt* s = statement(table, kUpdate);
    if (!s) {
        return false;
    }
    dbutil::StmtScope scope(s);
    using dbutil::Param;
    return dbutil::BindAll(
               s, {Param::integer(task.status), Param::integer(task.total_time), Param::integer(task.over_time),
                   Param::integer(task.start_time), Param::integer(task.fsize), Param::integer(task.process),
                   Param::integer(task.task_seq)}) &&
           dbutil::StepDone(m_db.get(), s);
}

bool TransferDb::runLocked(TaskTable table, Op op, int64_t first, int64_t second)
{
    sqlite3_stmt* s = statement(table, op);
    if (!s) {
        return false;
    }
    dbutil::StmtScope scope(s);
    // The count picks how many values to bind. kDeleteAll has 0, kDelete and kDeleteStatus 1, and
    // kRemap 2, bound as first then second.
    const int params = sqlite3_bind_parameter_count(s);
    using dbutil::Param;
    const bool bound = params == 0   ? true
                       : params == 1 ? dbutil::BindAll(s, {Param::integer(first)})
                                     : dbutil::BindAll(s, {Param::integer(first), Param::integer(second)});
    return bound && dbutil::StepDone(m_db.get(), s);
}

bool TransferDb::deleteTask(TaskTable table, int32_t taskSeq)
{
    std::lock_guard lock(m_mutex);
    return runLocked(table, kDelete, taskSeq, 0);
}

// One transaction for all deletions; an empty list commits nothing and returns true.
bool TransferDb::deleteTasks(TaskTable table, const std::vector<int32_t>& taskSeqs)
{
    std::lock_guard lock(m_mutex);
    if (!dbutil::Exec(m_db.get(), "begin immediate;"))
        return false;
    for (int32_t seq : taskSeqs) {
        if (!runLocked(table, kDelete, seq, 0)) {
            if (!sqlite3_get_autocommit(m_db.get()))
                dbutil::Exec(m_db.get(), "rollback;");
            return false;
        }
    }
    if (!dbutil::Exec(m_db.get(), "commit;")) {
        dbutil::Exec(m_db.get(), "rollback;");
        return false;
    }
    return true;
}

bool TransferDb::deleteTasksByStatus(TaskTable table, int32_t status)
{
    std::lock_guard lock(m_mutex);
    return runLocked(table, kDeleteStatus, status, 0);
}

bool TransferDb::deleteAllTasks(TaskTable table)
{
    std::lock_guard lock(m_mutex);
    return runLocked(table, kDeleteAll, 0, 0);
}

bool TransferDb::remapStatus(TaskTable table, int32_t oldStatus, int32_t newStatus)
{
    std::lock_guard lock(m_mutex);
    // The new status binds first because it fills "set status=?". Example: remapStatus(t, 5, 7)
    // runs "set status=7 where status=5".
    return runLocked(table, kRemap, newStatus, oldStatus);
}

// tasks is replaced only when every row was read, and is left unchanged on error. Rows come in
// whatever order select * yields, since no order is given.
bool TransferDb::readAllTasks(TaskTable table, TaskList& tasks)
{
    std::lock_guard lock(m_mutex);
    sqlite3_stmt* s = statement(table, kSelectAll);
    if (!s) {
        return false;
    }
    dbutil::StmtScope scope(s);
    TaskList rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        auto task = std::make_shared<UPLOAD_TASK>();
        task->task_seq = sqlite3_column_int(s, kSeq);
        task->src = dbutil::ColumnBytes(s, kSrc);
        task->dst = dbutil::ColumnBytes(s, kDst);
        task->status = sqlite3_column_int(s, kStatus);
        task->bucked_id = sqlite3_column_int(s, kBucket);
        task->total_time = sqlite3_column_int(s, kTotalTime);
        // Read as 64 bits, then narrowed to the field's uint32_t.
        task->start_time = static_cast<uint32_t>(sqlite3_column_int64(s, kStartTime));
        task->fsize = sqlite3_column_int64(s, kFsize);
        task->process = sqlite3_column_int64(s, kProcess);
        task->over_time = sqlite3_column_int(s, kOverTime);  // NULL reads as 0
        rows.push_back(std::move(task));
    }
    if (rc != SQLITE_DONE) {
        TQ_LOG_E("read tasks failed (%d): %s", rc, sqlite3_errmsg(m_db.get()));
        return false;
    }
    tasks = std::move(rows);
    return true;
}

// -1 when the file is closed or the step fails; an empty table gives 0.
int32_t TransferDb::maxTaskSeq(TaskTable table)
{
    std::lock_guard lock(m_mutex);
    sqlite3_stmt* s = statement(table, kMaxSeq);
    if (!s) {
        return -1;
    }
    dbutil::StmtScope scope(s);
    // An aggregate yields one row even on an empty table, so SQLITE_ROW is expected there too.
    if (sqlite3_step(s) != SQLITE_ROW) {
        return -1;
    }
    // max() of an empty table is NULL, which reads as 0.
    return sqlite3_column_int(s, 0);
}
