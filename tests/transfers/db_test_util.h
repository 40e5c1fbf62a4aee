// Direct access to SQLite files for the database tests: they check what is on
// disk through a connection of their own, not through the code under test.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace dbtest {

// A connection of the test's own, closed on destruction.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool ok() const { return m_db != nullptr; }

    bool exec(const std::string& sql)
    {
        return m_db && sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Every row of a query, each column as its bytes ("<null>" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        if (!m_db || sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                    row.emplace_back("<null>");
                    continue;
                }
                const void* data = sqlite3_column_blob(stmt, i);
                const int size = sqlite3_column_bytes(stmt, i);
                row.emplace_back(data ? std::string(static_cast<const char*>(data), size) : std::string());
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string scalar(const std::string& sql)
    {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
    }

private:
    sqlite3* m_db = nullptr;
};

// APPDATA pointed at a fresh folder that holds "Ombrix", so the settings
// layer resolves the application data folder inside it.
class AppDataFixtureBase {
public:
    AppDataFixtureBase() { mkdir((m_appData.path() + "/Ombrix").c_str(), 0700); }
    std::string dbFolder() const { return m_appData.path() + "/Ombrix/db"; }

private:
    testsupport::ScopedAppData m_appData;
};

}  // namespace dbtest
