// Small RAII helpers over the SQLite C interface, shared by the account and
// the transfer database. Everything returned here owns its handle.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace dbutil {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Opens (creating) the file in serialised mode with a bounded busy wait.
// Returns an empty handle on failure; the reason is logged.
DbHandle OpenDatabase(const std::string& path);

// Runs statements without results; false (logged) on failure.
bool Exec(sqlite3* db, const char* sql);

// Empty handle (logged) on failure or without a connection. `persistent`
// marks a statement kept for the connection's lifetime.
StmtHandle Prepare(sqlite3* db, const char* sql, bool persistent = false);

// Resets a (possibly cached) statement on scope exit, so it keeps no read
// transaction open and holds no stale bindings.
class StmtScope {
public:
    explicit StmtScope(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StmtScope()
    {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    StmtScope(const StmtScope&) = delete;
    StmtScope& operator=(const StmtScope&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// One bound value; a text or blob refers to a string that outlives the bind.
struct Param {
    enum class Kind { Text, Blob, Int };
    Kind kind;
    const std::string* bytes;
    int64_t number;

    static Param text(const std::string& value) { return {Kind::Text, &value, 0}; }
    // Secrets are sealed binary, kept as blobs so no byte is lost.
    static Param blob(const std::string& value) { return {Kind::Blob, &value, 0}; }
    static Param integer(int64_t value) { return {Kind::Int, nullptr, value}; }
};

// Binds the values to parameters 1..n in order.
bool BindAll(sqlite3_stmt* stmt, std::initializer_list<Param> params);

// Steps a statement that returns no rows; false (logged) unless it completed.
bool StepDone(sqlite3* db, sqlite3_stmt* stmt);

// The column's bytes; empty for NULL or a missing column.
std::string ColumnBytes(sqlite3_stmt* stmt, int index);

}  // namespace dbutil
