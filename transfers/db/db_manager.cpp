/*
 * Keeps the account database: remembered accounts in the user table and device authorisation codes
 * in userdevice. The logininfo and cacheimg tables are created here but used by no method of this
 * class. open settles the file name, moving the former file to user.db when it can, then opens it,
 * creates the tables and adds uname to older user tables. Every public operation goes through
 * write or query, which take m_mutex and prepare a fresh statement per call. Secrets pass through
 * Seal on the way in and through Unseal on the way out.
 */
#include "transfers/db/db_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/easy_log.h"
#include "base/settings.h"
#include "platform/data_protection.h"

namespace {

constexpr const char* kFileName = "user.db";
// The name the file had before; open moves it to kFileName when that name is free.
constexpr const char* kFormerFileName = "zelvik.db";

// Runs as one sqlite3_exec batch. "if not exists" leaves existing tables and their old columns as
// they are, which is why migrateUserTable must run after it.
constexpr const char* kCreateTables =
    "create table  if not exists user(name varchar(15) primary key, pass varchar(64), area varchar(10), "
    "time integer, uname varchar(32));"
    "create table  if not exists logininfo(name varchar(20) primary key, refresh_token varchar(64), "
    "access_token varchar(64), refresh_expire integer, access_expire integer, time integer, area varchar(10));"
    "create table  if not exists userdevice(id integer primary key, name varchar(15), deviceid varchar(100), "
    "authcode varchar(100));"
    "create table  if not exists cacheimg(uri varchar(400) primary key, path varchar(400));";

// Column positions of "select *" rows.
constexpr int kUserName = 0;
// Column 3, time, is written and sorted by but never read into DbUser.
constexpr int kUserPass = 1;
constexpr int kUserArea = 2;
constexpr int kUserUname = 4;
// Column 0 of userdevice is the integer id, so the device fields start at 1.
constexpr int kDeviceName = 1;
constexpr int kDeviceId = 2;
constexpr int kDeviceAuthCode = 3;

// Moves the former file to the new name unless that name is taken: an
// existing user.db must never be overwritten.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the call fail with EEXIST when to already exists, and that case
    // returns false below.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL or ENOSYS mean the flag or the call is unsupported here. Any other error, EEXIST
    // included, is a refusal.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: a hard link fails when the target exists.
    if (link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // After the link both names reach the same file; removing the old name completes the move.
    unlink(from.c_str());
    return true;
}

// The stored form of a secret: sealed, or empty for no secret. False when it
// cannot be sealed; it is then not stored at all rather than in the clear.
bool Seal(const std::string& plain, std::string& stored)
{
    stored.clear();
    // Empty in, empty out: nothing is sealed, and Unseal hands an empty value straight back.
    if (plain.empty()) {
        return true;
    }
    if (platform::ProtectData(plain, stored) != 0) {
        TQ_LOG_E("ProtectData failed, value not stored");
        return false;
    }
    return true;
}

// A value that does not open is plain text from an earlier version; it is
// sealed by the next update of its row.
std::string Unseal(const std::string& stored)
{
    std::string plain;
    if (stored.empty() || platform::UnprotectData(stored, plain) != 0) {
        return stored;
    }
    return plain;
}

// Seconds since the epoch, stored in the time column that getUsers sorts by, newest first.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

DBManager::DBManager() { open(settings::AppDataSubFolder("db")); }

DBManager::DBManager(const std::string& dbFolder) { open(dbFolder); }

DBManager::~DBManager() = default;

DBManager& DBManager::Instance()
{
    // Built on the first call, once even with concurrent callers, and destroyed at program exit.
    static DBManager instance;
    return instance;
}

// An empty folder or a failed open leaves m_db null. isOpen is then false, and every later write
// or query fails at Prepare.
void DBManager::open(const std::string& dbFolder)
{
    if (dbFolder.empty()) {
        TQ_LOG_E("no db folder, account database not opened");
        return;
    }
    std::error_code ec;
    // Errors go to ec and are not checked here; a folder that cannot be made shows up as a failed
    // open.
    std::filesystem::create_directories(dbFolder, ec);
    m_path = dbFolder + "/" + kFileName;
    const std::string former = dbFolder + "/" + kFormerFileName;
    // Example: with only zelvik.db present, it becomes user.db. With both present, the rename is
    // refused and the former file stays in use, so user.db is left untouched.
    if (std::filesystem::exists(former, ec) && !RenameNoReplace(former, m_path)) {
        TQ_LOG_E("rename %s failed (%d), keeping it", former.c_str(), errno);
        m_path = former;
    }
    m_db = dbutil::OpenDatabase(m_path);
    if (!m_db) {
        return;
    }
    if (createTables()) {
        migrateUserTable();
    }
}

bool DBManager::createTables() { return dbutil::Exec(m_db.get(), kCreateTables); }

bool DBManager::migrateUserTable()
{
    int columns = 0;
    if (!query("PRAGMA  table_info([user]);", {}, [&](sqlite3_stmt*) { ++columns; })) {
        return false;
    }
    // A table from before the display name existed.
    if (columns == 4) {
        return dbutil::Exec(m_db.get(), "ALTER  TABLE user ADD COLUMN  uname varchar(32)");
    }
    return true;
}

bool DBManager::write(const char* sql, std::initializer_list<dbutil::Param> params)
{
    // The lock keeps the prepare, bind and step of one statement from interleaving with another
    // thread's on the shared connection.
    std::lock_guard lock(m_mutex);
    dbutil::StmtHandle stmt = dbutil::Prepare(m_db.get(), sql);
    return stmt && dbutil::BindAll(stmt.get(), params) && dbutil::StepDone(m_db.get(), stmt.get());
}

// onRow runs while m_mutex is held, so it must not call write or query on this instance:
// std::mutex is not recursive, and such a call would deadlock. No matching row gives true with
// zero calls.
bool DBManager::query(const char* sql, std::initializer_list<dbutil::Param> params,
                      const std::function<void(sqlite3_stmt*)>& onRow)
{
    std::lock_guard lock(m_mutex);
    dbutil::StmtHandle stmt = dbutil::Prepare(m_db.get(), sql);
    if (!stmt || !dbutil::BindAll(stmt.get(), params)) {
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        onRow(stmt.get());
    }
    // Any step result other than SQLITE_ROW ends the loop, and only SQLITE_DONE counts as success.
    // Rows already handed to onRow may therefore be followed by false.
    return rc == SQLITE_DONE;
}

namespace {

// Maps a select * row by the kUser positions and unseals only pass. If the table still has 4
// columns, kUserUname lies past the end and ColumnBytes gives an empty uname.
DbUser ReadUser(sqlite3_stmt* row)
{
    return {dbutil::ColumnBytes(row, kUserName), Unseal(dbutil::ColumnBytes(row, kUserPass)),
            dbutil::ColumnBytes(row, kUserArea), dbutil::ColumnBytes(row, kUserUname)};
}

}  // namespace

bool DBManager::addUser(const std::string& name, const std::string& pass, const std::string& area,
                        const std::string& uname)
{
    using dbutil::Param;
    std::string sealed;
    // Seal runs first and short-circuits, so a secret that cannot be sealed writes no row. A
    // duplicate name breaks the primary key, the step fails, and the result is false.
    return Seal(pass, sealed) && write("insert into user(name,pass,area,time,uname) values(?,?,?,?,?);",
                                       {Param::text(name), Param::blob(sealed), Param::text(area),
                                        Param::integer(Now()), Param::text(uname)});
}

bool DBManager::updateUser(const std::string& name, const std::string& pass, const std::string& area,
                           const std::string& uname)
{
    using dbutil::Param;
    std::string sealed;
    // An update matching no name changes zero rows yet still completes, so it returns true. It
    // also resets time, which moves the account to the front of getUsers.
    return Seal(pass, sealed) && write("update user set pass=?,area=?,time=?,uname=? where name=?;",
                                       {Param::blob(sealed), Param::text(area), Param::integer(Now()),
                                        Param::text(uname), Param::text(name)});
}

bool DBManager::updateUserName(const std::string& name, const std::string& uname)
{
    using dbutil::Param;
    // Leaves time unchanged, so the account keeps its place in getUsers.
    return write("update user set uname=? where name=?;", {Param::text(uname), Param::text(name)});
}

bool DBManager::getUsers(std::vector<DbUser>& users)
{
    std::vector<DbUser> rows;
    const bool ok =
        query("select * from user order by time desc;", {}, [&](sqlite3_stmt* row) { rows.push_back(ReadUser(row)); });
    // On failure users is emptied rather than left holding partial rows.
    users = ok ? std::move(rows) : std::vector<DbUser>{};
    return ok;
}

DbUser DBManager::getUser(const std::string& name)
{
    // Default-constructed, so the fields stay empty when nothing matches or the query fails. name
    // is the primary key, so at most one row is read.
    DbUser user;
    query("select * from user where name=?;", {dbutil::Param::text(name)},
          [&](sqlite3_stmt* row) { user = ReadUser(row); });
    return user;
}

bool DBManager::deleteUser(const std::string& name)
{
    return write("delete from user where name=?;", {dbutil::Param::text(name)});
}

bool DBManager::removeUser(const std::string& name) { return deleteUser(name); }

bool DBManager::addUserDevice(const std::string& name, const std::string& deviceId, const std::string& authCode)
{
    using dbutil::Param;
    std::string sealed;
    return Seal(authCode, sealed) && write("insert into userdevice(name,deviceid,authcode) values(?,?,?);",
                                           {Param::text(name), Param::text(deviceId), Param::blob(sealed)});
}

bool DBManager::getUserDevice(const std::string& name, const std::string& deviceId, DbUserDevice& out)
{
    using dbutil::Param;
    bool found = false;
    // name and deviceid form no key, so several rows may match. Each one overwrites last, and only
    // the final row's code is unsealed.
    DbUserDevice last;
    query("select * from userdevice where name=? and deviceid=?;", {Param::text(name), Param::text(deviceId)},
          [&](sqlite3_stmt* row) {
              last = {dbutil::ColumnBytes(row, kDeviceName), dbutil::ColumnBytes(row, kDeviceId),
                      dbutil::ColumnBytes(row, kDeviceAuthCode)};
              found = true;
          });
    if (found) {
        last.authCode = Unseal(last.authCode);
        out = std::move(last);
    }
    return found;
}

bool DBManager::updateUserDevice(const std::string& name, const std::string& deviceId, const std::string& authCode)
{
    using dbutil::Param;
    std::string sealed;
    // Changes every row with that name and device id; zero matches still returns true.
    return Seal(authCode, sealed) && write("update userdevice set authcode=? where name=? and deviceid=?;",
                                           {Param::blob(sealed), Param::text(name), Param::text(deviceId)});
}

bool DBManager::getUserDevices(std::vector<DbUserDevice>& rows)
{
    rows.clear();
    // Ordering by the integer id gives insertion order. The authorisation code is left empty, so
    // nothing here is unsealed.
    return query("select * from userdevice order by id;", {}, [&](sqlite3_stmt* row) {
        rows.push_back({dbutil::ColumnBytes(row, kDeviceName), dbutil::ColumnBytes(row, kDeviceId), {}});
    });
}

bool DBManager::reservedUserDevice() { return false; }
