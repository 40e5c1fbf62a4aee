// DBManager: the account database "user.db" in the application data folder's
// "db" folder: remembered accounts (user) and the authorisation codes that
// boxes issued to them (userdevice). Passwords and authorisation codes are
// sealed with the per-user data protection on disk and returned in the clear.
// Each instance owns its own connection; Instance() is the process-wide one.
// Every operation reports failure by its result; a failed open leaves a null
// connection and every later operation fails.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "transfers/db/sqlite_handle.h"

// One row of the user table as the views see it.
struct DbUser {
    std::string name;
    std::string pass;
    std::string area;
    std::string uname;
};

// One row of the userdevice table.
struct DbUserDevice {
    std::string name;
    std::string deviceId;
    std::string authCode;
};

class DBManager {
public:
    // Opens "user.db" (or the former "zelvik.db", renamed) below
    // settings::AppDataSubFolder("db").
    DBManager();
    // Same, in the given folder (created when missing).
    explicit DBManager(const std::string& dbFolder);
    virtual ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    // The process-wide manager, created at first use and kept until exit.
    static DBManager& Instance();

    bool isOpen() const { return m_db != nullptr; }
    // UTF-8 path of the file in use; empty when the folder could not be had.
    const std::string& path() const { return m_path; }

    // True when the row was inserted (false for an existing name).
    bool addUser(const std::string& name, const std::string& pass, const std::string& area, const std::string& uname);
    // Sets pass, area, time (now) and uname of the row with that name.
    bool updateUser(const std::string& name, const std::string& pass, const std::string& area,
                    const std::string& uname);
    bool updateUserName(const std::string& name, const std::string& uname);
    // Newest save first.
    bool getUsers(std::vector<DbUser>& users);
    // Empty fields when absent.
    DbUser getUser(const std::string& name);
    // Two entry points with the same effect, used by different views.
    bool deleteUser(const std::string& name);
    bool removeUser(const std::string& name);

    // The userdevice operations, in this slot order.
    virtual bool addUserDevice(const std::string& name, const std::string& deviceId, const std::string& authCode);
    // Fills `out` from the last matching row; false when none matches.
    virtual bool getUserDevice(const std::string& name, const std::string& deviceId, DbUserDevice& out);
    virtual bool updateUserDevice(const std::string& name, const std::string& deviceId, const std::string& authCode);
    // Every row (account, device id; no authorisation code), oldest first.
    bool getUserDevices(std::vector<DbUserDevice>& rows);
    // Reserved slot: does nothing.
    virtual bool reservedUserDevice();

private:
    void open(const std::string& dbFolder);
    // One statement without results; true when it ran to completion.
    bool write(const char* sql, std::initializer_list<dbutil::Param> params);
    // Calls onRow for each result row; false when the query failed.
    bool query(const char* sql, std::initializer_list<dbutil::Param> params,
               const std::function<void(sqlite3_stmt*)>& onRow);
    bool createTables();
    bool migrateUserTable();

    std::mutex m_mutex;  // one statement sequence at a time per connection
    std::string m_path;
    dbutil::DbHandle m_db;
};
