// The account database: file creation, the former file name, the user-table
// migration, account rows with awkward names, and sealed secrets on disk.
#include "transfers/db/db_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/transfers/db_test_util.h"

namespace {

namespace fs = std::filesystem;
using dbtest::RawDb;

// Fixture for the account-database tests; dbFolder() comes from dbtest::AppDataFixtureBase, and
// the first test asserts the folder is absent before any DBManager is built.
class DbManagerTest : public ::testing::Test, public dbtest::AppDataFixtureBase {
protected:
    // The file DBManager is expected to use; tests open it with RawDb to see the stored bytes
    // without DBManager's decoding.
    std::string userDb() const { return dbFolder() + "/user.db"; }
};

// Building a DBManager with no folder must create the folder, create user.db inside it and create
// all four tables at once.
TEST_F(DbManagerTest, FirstStartCreatesFolderAndAllFourTables)
{
    ASSERT_FALSE(fs::exists(dbFolder()));
    DBManager db;
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(db.path(), userDb());
    RawDb raw(userDb());
    // Sorting by name makes the comparison independent of the order in which the tables were
    // created.
    auto tables = raw.rows("select name from sqlite_master where type='table' order by name");
    std::vector<std::string> names;
    for (auto& row : tables) {
        names.push_back(row[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cacheimg", "logininfo", "user", "userdevice"}));
    EXPECT_EQ(raw.scalar("select count(*) from pragma_table_info('user')"), "5");
}

// The former file holds one account row; opening must rename it to user.db and keep that row
// readable.
TEST_F(DbManagerTest, FormerFileIsRenamedAndKeepsItsRows)
{
    fs::create_directories(dbFolder());
    {
        // The inner scope closes this raw connection before DBManager is constructed.
        RawDb old(dbFolder() + "/zelvik.db");
        ASSERT_TRUE(
            old.exec("create table user(name varchar(15) primary key, pass varchar(64), area varchar(10), "
                     "time integer, uname varchar(32));"
                     "insert into user values('old', 'pw', 'cn', 5, 'Old One');"));
    }
    DBManager db;
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(db.path(), userDb());
    EXPECT_FALSE(fs::exists(dbFolder() + "/zelvik.db"));
    DbUser user = db.getUser("old");
    EXPECT_EQ(user.name, "old");
    // The row stores "pw" as plain text, yet getUser returns it unchanged.
    EXPECT_EQ(user.pass, "pw");
    EXPECT_EQ(user.uname, "Old One");
}

// A former file beside an existing user.db must not replace it (a plain
// rename would overwrite user.db and lose its accounts).
TEST_F(DbManagerTest, FormerFileNeverOverwritesExistingUserDb)
{
    fs::create_directories(dbFolder());
    {
        // Both files are created and closed in one scope, so DBManager finds them side by side at
        // construction.
        RawDb current(userDb());
        ASSERT_TRUE(current.exec("create table keepme(x); insert into keepme values(42);"));
        RawDb old(dbFolder() + "/zelvik.db");
        ASSERT_TRUE(old.exec("create table other(y);"));
    }
    DBManager db;
    ASSERT_TRUE(db.isOpen());
    // As when the rename fails: the former file stays in use.
    EXPECT_EQ(db.path(), dbFolder() + "/zelvik.db");
    // The existing user.db is left as it was: its own table and value survive.
    RawDb current(userDb());
    EXPECT_EQ(current.scalar("select x from keepme"), "42");
    // The former file only held table "other", so a successful addUser shows that DBManager gave
    // it the user table too.
    EXPECT_TRUE(db.addUser("a", "p", "cn", "A"));
}

// label names the case; createUser is the user-table schema written before opening; columnsAfter
// is the column count expected once DBManager has opened the file.
struct MigrationCase {
    const char* label;
    const char* createUser;
    int columnsAfter;
};

// Makes gtest print a case by its label rather than as raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.label; }

class DbManagerMigrationTest : public DbManagerTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(DbManagerMigrationTest, UserTableHasDisplayNameAfterOpen)
{
    fs::create_directories(dbFolder());
    {
        RawDb raw(userDb());
        ASSERT_TRUE(raw.exec(GetParam().createUser));
        // Only the four shared columns are named, so the same insert works with both schemas.
        ASSERT_TRUE(raw.exec("insert into user(name,pass,area,time) values('kept','x','cn',1);"));
    }
    DBManager db;
    ASSERT_TRUE(db.isOpen());
    RawDb raw(userDb());
    EXPECT_EQ(raw.scalar("select count(*) from pragma_table_info('user')"), std::to_string(GetParam().columnsAfter));
    EXPECT_EQ(raw.scalar("select count(*) from pragma_table_info('user') where name='uname'"), "1");
    // The old row is still there and can take a display name.
    EXPECT_TRUE(db.updateUserName("kept", "Kept"));
    // Reading area back checks that adding the column kept the row's existing values.
    EXPECT_EQ(db.getUser("kept").uname, "Kept");
    EXPECT_EQ(db.getUser("kept").area, "cn");
}

// Both cases end with five columns: the four-column table gains uname, and the five-column table
// must not gain a second one.
INSTANTIATE_TEST_SUITE_P(
    ColumnCounts, DbManagerMigrationTest,
    ::testing::Values(
        MigrationCase{
            "FourColumnsGainUname",
            "create table user(name varchar(15) primary key, pass varchar(64), area varchar(10), time integer);", 5},
        MigrationCase{"FiveColumnsLeftAlone",
                      "create table user(name varchar(15) primary key, pass varchar(64), area varchar(10), "
                      "time integer, uname varchar(32));",
                      5}),
    [](const auto& info) { return std::string(info.param.label); });

// Names that would break or change a statement built by pasting text.
class DbManagerNameTest : public DbManagerTest, public ::testing::WithParamInterface<std::string> {};

// Each value carries a quote, so every statement used here (add, read, update, device add and
// read, delete) is run with text that would break pasted SQL.
TEST_P(DbManagerNameTest, AccountRowRoundTripsUnchanged)
{
    const std::string name = GetParam();
    DBManager db;
    ASSERT_TRUE(db.addUser(name, "pa'ss", "c'n", "Dis'play"));
    // The bystander row shows later whether the delete removed more than the one named row.
    ASSERT_TRUE(db.addUser("bystander", "p", "cn", "B"));

    DbUser user = db.getUser(name);
    EXPECT_EQ(user.name, name);
    EXPECT_EQ(user.pass, "pa'ss");
    EXPECT_EQ(user.area, "c'n");
    EXPECT_EQ(user.uname, "Dis'play");

    ASSERT_TRUE(db.updateUser(name, "new'pw", "us", "Other'name"));
    user = db.getUser(name);
    EXPECT_EQ(user.pass, "new'pw");
    EXPECT_EQ(user.uname, "Other'name");

    ASSERT_TRUE(db.addUserDevice(name, "dev'1", "auth'code"));
    DbUserDevice device;
    ASSERT_TRUE(db.getUserDevice(name, "dev'1", device));
    EXPECT_EQ(device.name, name);
    EXPECT_EQ(device.deviceId, "dev'1");
    EXPECT_EQ(device.authCode, "auth'code");

    ASSERT_TRUE(db.deleteUser(name));
    // A missing account reads back as a DbUser with an empty name, not as a failure.
    EXPECT_EQ(db.getUser(name).name, "");
    // Only that row went; the table and the other account are intact.
    EXPECT_EQ(db.getUser("bystander").name, "bystander");
    RawDb raw(userDb());
    // A count of 1 proves the table still exists and holds only the bystander.
    EXPECT_EQ(raw.scalar("select count(*) from user"), "1");
}

// Cases cover a lone quote, an always-true condition, a chained drop statement, a double quote and
// non-ASCII text around a quote.
INSTANTIATE_TEST_SUITE_P(Names, DbManagerNameTest,
                         ::testing::Values("o'brien", "'", "x' or '1'='1", "a'; drop table user; --", "quote\"double",
                                           "名字'中"));

// The raw columns must not contain the plain secrets, while DBManager still returns the originals.
TEST_F(DbManagerTest, PasswordAndAuthCodeAreSealedOnDisk)
{
    DBManager db;
    ASSERT_TRUE(db.addUser("alice", "s3cret-password", "cn", "Alice"));
    ASSERT_TRUE(db.addUserDevice("alice", "box1", "auth-code-123"));
    RawDb raw(userDb());
    const std::string pass = raw.scalar("select pass from user where name='alice'");
    const std::string code = raw.scalar("select authcode from userdevice where name='alice'");
    // Checking for a non-empty value first keeps an empty column from passing the find checks
    // below.
    EXPECT_FALSE(pass.empty());
    EXPECT_EQ(pass.find("s3cret"), std::string::npos);
    EXPECT_EQ(code.find("auth-code"), std::string::npos);
    EXPECT_EQ(db.getUser("alice").pass, "s3cret-password");
    DbUserDevice device;
    ASSERT_TRUE(db.getUserDevice("alice", "box1", device));
    EXPECT_EQ(device.authCode, "auth-code-123");
}

// Rows written by an earlier version hold the secret as plain text: it must
// still be read, and the next update stores it sealed.
TEST_F(DbManagerTest, PlainOldSecretsAreReadAndSealedByTheNextUpdate)
{
    {
        // This manager only creates the schema; it is destroyed before the raw inserts so those
        // rows are written as plain text behind its back.
        DBManager create;
    }
    {
        RawDb raw(userDb());
        ASSERT_TRUE(
            raw.exec("insert into user values('bob', 'plainpw', 'cn', 1, 'Bob');"
                     "insert into userdevice(name,deviceid,authcode) values('bob','box','plaincode');"));
    }
    DBManager db;
    EXPECT_EQ(db.getUser("bob").pass, "plainpw");
    DbUserDevice device;
    ASSERT_TRUE(db.getUserDevice("bob", "box", device));
    EXPECT_EQ(device.authCode, "plaincode");

    ASSERT_TRUE(db.updateUser("bob", db.getUser("bob").pass, "cn", "Bob"));
    ASSERT_TRUE(db.updateUserDevice("bob", "box", device.authCode));
    RawDb raw(userDb());
    EXPECT_EQ(raw.scalar("select pass from user where name='bob'").find("plainpw"), std::string::npos);
    EXPECT_EQ(raw.scalar("select authcode from userdevice where name='bob'").find("plaincode"), std::string::npos);
    EXPECT_EQ(db.getUser("bob").pass, "plainpw");
    ASSERT_TRUE(db.getUserDevice("bob", "box", device));
    EXPECT_EQ(device.authCode, "plaincode");
}

// getUsers orders by time, newest first: with first=100, second=300 and third=200, the expected
// order is second, third, first.
TEST_F(DbManagerTest, AccountListIsNewestFirst)
{
    DBManager db;
    ASSERT_TRUE(db.addUser("first", "1", "cn", "F"));
    ASSERT_TRUE(db.addUser("second", "2", "cn", "S"));
    ASSERT_TRUE(db.addUser("third", "3", "cn", "T"));
    {
        RawDb raw(userDb());
        ASSERT_TRUE(
            raw.exec("update user set time=100 where name='first';"
                     "update user set time=300 where name='second';"
                     "update user set time=200 where name='third';"));
    }
    std::vector<DbUser> users;
    ASSERT_TRUE(db.getUsers(users));
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "second");
    // The list path decodes pass as well, not only getUser.
    EXPECT_EQ(users[0].pass, "2");
    EXPECT_EQ(users[1].name, "third");
    EXPECT_EQ(users[2].name, "first");

    // A save stamps the row with the current time, so it comes first.
    ASSERT_TRUE(db.updateUser("first", "1", "cn", "F"));
    ASSERT_TRUE(db.getUsers(users));
    EXPECT_EQ(users[0].name, "first");
}

// name is the primary key in the schemas shown, so the second add is rejected and the first row's
// password stays "one".
TEST_F(DbManagerTest, SecondAddOfSameNameFailsAndKeepsFirstRow)
{
    DBManager db;
    ASSERT_TRUE(db.addUser("dup", "one", "cn", "One"));
    EXPECT_FALSE(db.addUser("dup", "two", "us", "Two"));
    EXPECT_EQ(db.getUser("dup").pass, "one");
    // The connection stays usable after the failed statement.
    EXPECT_TRUE(db.addUser("next", "n", "cn", "N"));
}

// getUser on an absent name gives empty fields, while getUserDevice reports absence by returning
// false.
TEST_F(DbManagerTest, AbsentRowsReadAsEmpty)
{
    DBManager db;
    DbUser user = db.getUser("nobody");
    EXPECT_EQ(user.name, "");
    EXPECT_EQ(user.pass, "");
    DbUserDevice device;
    EXPECT_FALSE(db.getUserDevice("nobody", "box", device));
}

// Adding the same name and device twice succeeds, so duplicate device rows can exist; the read
// must return the most recently added one.
TEST_F(DbManagerTest, LastMatchingDeviceRowWins)
{
    DBManager db;
    ASSERT_TRUE(db.addUserDevice("carol", "box", "older"));
    ASSERT_TRUE(db.addUserDevice("carol", "box", "newer"));
    ASSERT_TRUE(db.addUserDevice("carol", "otherbox", "other"));
    DbUserDevice device;
    ASSERT_TRUE(db.getUserDevice("carol", "box", device));
    EXPECT_EQ(device.authCode, "newer");

    // After the update the read for "box" gives the new code, and the row for otherbox is left as
    // it was.
    ASSERT_TRUE(db.updateUserDevice("carol", "box", "updated"));
    ASSERT_TRUE(db.getUserDevice("carol", "box", device));
    EXPECT_EQ(device.authCode, "updated");
    ASSERT_TRUE(db.getUserDevice("carol", "otherbox", device));
    EXPECT_EQ(device.authCode, "other");
}

// The folder cannot be made (a file is in the way): every operation reports
// failure instead of crashing or writing elsewhere.
TEST_F(DbManagerTest, FailedOpenMakesEveryOperationFail)
{
    // Only the parent is created, and a plain file is then written at dbFolder(), so DBManager
    // cannot create its folder there.
    fs::create_directories(fs::path(dbFolder()).parent_path());
    ASSERT_TRUE(testsupport::writeFile(dbFolder(), "not a folder"));
    DBManager db;
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.addUser("a", "p", "cn", "A"));
    EXPECT_FALSE(db.updateUser("a", "p", "cn", "A"));
    EXPECT_FALSE(db.updateUserName("a", "A"));
    std::vector<DbUser> users;
    EXPECT_FALSE(db.getUsers(users));
    EXPECT_EQ(db.getUser("a").name, "");
    EXPECT_FALSE(db.deleteUser("a"));
    EXPECT_FALSE(db.addUserDevice("a", "d", "c"));
    DbUserDevice device;
    EXPECT_FALSE(db.getUserDevice("a", "d", device));
    EXPECT_FALSE(db.updateUserDevice("a", "d", "c"));
}

// The login view keeps its own manager beside the process-wide one; both
// connections must see each other's rows and neither may fail on a lock.
TEST_F(DbManagerTest, TwoManagersOnOneFileFromSeveralThreads)
{
    // Four threads each add 25 accounts: odd thread numbers use first and even ones use second,
    // for 100 rows in all; the jthreads join when the vector leaves the inner block, before the
    // checks.
    DBManager first;
    DBManager second;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                DBManager& db = (t % 2) ? first : second;
                for (int i = 0; i < 25; ++i) {
                    const std::string name = "u" + std::to_string(t) + "_" + std::to_string(i);
                    EXPECT_TRUE(db.addUser(name, "pw" + name, "cn", name));
                    EXPECT_TRUE(db.updateUserName(name, "N" + name));
                }
            });
        }
    }
    std::vector<DbUser> users;
    ASSERT_TRUE(first.getUsers(users));
    EXPECT_EQ(users.size(), 100u);
    // u3_24 was written by thread 3 through first and is read here through second, which shows
    // each connection sees the other's rows.
    EXPECT_EQ(second.getUser("u3_24").uname, "Nu3_24");
    EXPECT_EQ(second.getUser("u3_24").pass, "pwu3_24");
}

}  // namespace
