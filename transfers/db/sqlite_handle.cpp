/*
 * Wraps the SQLite calls used by both databases. OpenDatabase and Prepare return owning handles,
 * so the failure paths close or finalize whatever SQLite allocated. Exec, BindAll, StepDone and
 * ColumnBytes cover running, binding, stepping and reading, and all but BindAll log their
 * failures.
 */
#include "transfers/db/sqlite_handle.h"

#include "base/easy_log.h"

namespace dbutil {

namespace {

// Other connections to the same file (a second account manager, a second
// program start) may hold a lock briefly; never wait longer than this.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

DbHandle OpenDatabase(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // sqlite3_open_v2 may allocate a connection even when it fails. Wrapping it before the check
    // means returning nullptr closes it.
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        TQ_LOG_E("sqlite3_open %s failed: %s", path.c_str(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Error codes logged from here on carry the extended detail.
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

bool Exec(sqlite3* db, const char* sql)
{
    if (!db) {
        return false;
    }
    char* err = nullptr;
    // Runs each semicolon-separated statement in turn and stops at the first error, so a batch may
    // be partly applied.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        TQ_LOG_E("sqlite3_exec failed (%d): %s", rc, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return false;
    }
    return true;
}

StmtHandle Prepare(sqlite3* db, const char* sql, bool persistent)
{
    if (!db) {
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    // A length of -1 reads sql up to its terminator. Only the first statement is compiled, because
    // the tail is not asked for.
    const int rc = sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    StmtHandle stmt(raw);
    if (rc != SQLITE_OK) {
        TQ_LOG_E("sqlite3_prepare failed (%d): %s", rc, sqlite3_errmsg(db));
        return nullptr;
    }
    return stmt;
}

bool BindAll(sqlite3_stmt* stmt, std::initializer_list<Param> params)
{
    // SQLite numbers parameters from 1.
    int index = 1;
    for (const Param& p : params) {
        int rc = SQLITE_OK;
        switch (p.kind) {
            case Param::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call.
                rc = sqlite3_bind_text(stmt, index, p.bytes->data(), static_cast<int>(p.bytes->size()),
                                       SQLITE_TRANSIENT);
                break;
            case Param::Kind::Blob:
                rc = sqlite3_bind_blob(stmt, index, p.bytes->data(), static_cast<int>(p.bytes->size()),
                                       SQLITE_TRANSIENT);
                break;
            case Param::Kind::Int:
                rc = sqlite3_bind_int64(stmt, index, p.number);
                break;
        }
        // Stops at the first failing bind; earlier bindings stay on the statement.
        if (rc != SQLITE_OK) {
            return false;
        }
        ++index;
    }
    return true;
}

bool StepDone(sqlite3* db, sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    // A statement that yields a row returns SQLITE_ROW here, which counts as failure.
    if (rc != SQLITE_DONE) {
        TQ_LOG_E("sqlite3_step failed (%d): %s", rc, sqlite3_errmsg(db));
        return false;
    }
    return true;
}

std::string ColumnBytes(sqlite3_stmt* stmt, int index)
{
    if (index >= sqlite3_column_count(stmt)) {
        return {};
    }
    // sqlite3_column_blob before sqlite3_column_bytes, as the interface asks.
    const void* data = sqlite3_column_blob(stmt, index);
    const int size = sqlite3_column_bytes(stmt, index);
    // NULL gives a null pointer and an empty value gives size 0; both read as an empty string.
    if (!data || size <= 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace dbutil
