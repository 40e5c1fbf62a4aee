// The transfer database of one account on one box: the persistent upload and
// download queues (tables uploadtask and downloadtask), one file per account
// and box in the application data folder's "db" folder.
//
// TransferDb owns one connection; Current() is the process-wide one that the
// transfer managers use. Every operation may be called from any thread: an
// internal lock keeps each statement sequence (and a bulk add's transaction)
// whole, and reopening swaps the connection under the same lock. Records
// returned are new shared records owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfers/db/sqlite_handle.h"
#include "transfers/upload_task.h"

enum class TaskTable { Upload, Download };

using TaskPtr = std::shared_ptr<UPLOAD_TASK>;
using TaskList = std::vector<TaskPtr>;

// Result codes of opening.
inline constexpr int kTransferDbOk = 0;
inline constexpr int kTransferDbBadName = -1;     // account or device id would leave the folder
inline constexpr int kTransferDbOpenFailed = -2;  // file or tables could not be had

class TransferDb {
public:
    TransferDb() = default;
    ~TransferDb();
    TransferDb(const TransferDb&) = delete;
    TransferDb& operator=(const TransferDb&) = delete;

    // The process-wide transfer connection.
    static TransferDb& Current();

    // File name of the account's database on a box: account "_" device id ".db".
    static std::string FileName(const std::string& account, const std::string& deviceId);

    // Opens (replacing any open connection) dbFolder/account_deviceId.db and
    // creates both task tables. A file of version 0 (user_version) has its
    // paused rows made waiting once and becomes version 1. On failure the connection is closed and every
    // later operation fails.
    int open(const std::string& dbFolder, const std::string& account, const std::string& deviceId);
    // Same in settings::AppDataSubFolder("db").
    int open(const std::string& account, const std::string& deviceId);
    void close();
    bool isOpen();
    std::string path();

    // True when the row was inserted.
    bool addTask(TaskTable table, const UPLOAD_TASK& task);
    // One transaction for all; the tasks not stored are appended to `failed`.
    // False when any task was not stored.
    bool addTasks(TaskTable table, const TaskList& tasks, TaskList& failed);
    // Writes status, total_time, over_time, start_time, fsize and process.
    bool updateTask(TaskTable table, const UPLOAD_TASK& task);
    // The same for every task in one transaction; false (and none written)
    // when the transaction failed.
    bool updateTasks(TaskTable table, const std::vector<UPLOAD_TASK>& tasks);
    bool deleteTask(TaskTable table, int32_t taskSeq);
    // The rows of every task_seq in one transaction; false (and none deleted)
    // when the transaction failed.
    bool deleteTasks(TaskTable table, const std::vector<int32_t>& taskSeqs);
    bool deleteTasksByStatus(TaskTable table, int32_t status);
    bool deleteAllTasks(TaskTable table);
    // Every row in table order, as new records with zero speed fields.
    bool readAllTasks(TaskTable table, TaskList& tasks);
    // Highest task_seq; 0 for an empty table, -1 when the query fails.
    int32_t maxTaskSeq(TaskTable table);
    // "update <table> set status=<newStatus> where status=<oldStatus>".
    bool remapStatus(TaskTable table, int32_t oldStatus, int32_t newStatus);

private:
    enum Op { kInsert, kUpdate, kDelete, kDeleteStatus, kDeleteAll, kSelectAll, kMaxSeq, kRemap, kOpCount };

    sqlite3_stmt* statement(TaskTable table, Op op);
    bool updateLocked(TaskTable table, const UPLOAD_TASK& task);
    bool insertLocked(TaskTable table, const UPLOAD_TASK& task);
    bool runLocked(TaskTable table, Op op, int64_t first, int64_t second);
    void closeLocked();

    std::mutex m_mutex;
    std::string m_path;
    dbutil::DbHandle m_db;
    // Prepared on first use, finalised before the connection closes.
    dbutil::StmtHandle m_statements[2][kOpCount];
};
