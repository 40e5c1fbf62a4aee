// Session answers, login by position, the version gate and the status pushes:
// what the session learns from the box, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/tq_errors.h"

namespace {

// One answer to read: the command preset on the client before api_parse, the raw text the box
// sent, the code api_parse must return, and an optional check of the fields it filled, left null
// when only the return code matters.
struct ReadCase {
    const char* name;
    int cmd;  // the request's command before reading
    const char* answer;
    int expected;
    std::function<void(const client_info&)> check;
};

// Runs once per kCases row; GetParam hands that row to the test body.
class SessionReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SessionReader, ReadsWhatTheBoxSent)
{
    const ReadCase& tc = GetParam();
    // A fresh client_info for each row, so a field a row expects empty (version, session) is empty
    // only because api_parse left it so.
    client_info c;
    // Set before parsing, yet the header's cmd decides what is read: HeaderCmdAdopted starts at 16
    // and ends at 1 with the version read.
    c.cmd = tc.cmd;
    c.recv_buf = tc.answer;
    // The check runs whatever the return code, so failing rows can still verify that nothing of
    // the answer was taken.
    EXPECT_EQ(api_parse(c), tc.expected);
    if (tc.check) tc.check(c);
}

// A complete login answer with its five elements in place: session, ver, statusFlag, funcListFlag,
// databaseSign; the data's session "NEW" replaces the header's "H".
const char* const kLogin5 =
    R"({"data":[{"session":"NEW"},{"ver":"2.1"},{"statusFlag":3},{"funcListFlag":64},{"databaseSign":70000}],"header":{"cmd":2,"session":"H","seq":0,"error":0}})";

// Push rows preset cmd 0 and rely on the header's cmd (18, 112 or 114) to pick the reader; a
// nonzero header error returns before any data is read.
const ReadCase kCases[] = {
    {"ProtocolVersion", 1, R"({"data":[{"ver":"V1.2"}],"header":{"cmd":1,"session":"S","seq":5,"error":0}})", 0,
     [](const client_info& c) {
         EXPECT_EQ(c.version, "V1.2");
         EXPECT_STREQ(c.session, "S");
         EXPECT_EQ(c.seq, 5);
     }},
    {"VersionMissing", 1, R"({"data":[{}],"header":{"cmd":1,"error":0}})", TQ_ERR_JSON, nullptr},
    {"VersionWrongType", 1, R"({"data":[{"ver":12}],"header":{"cmd":1,"error":0}})", TQ_ERR_JSON, nullptr},
    {"DataNotArray", 1, R"({"data":{"ver":"x"},"header":{"cmd":1,"error":0}})", TQ_ERR_JSON, nullptr},
    {"ErrorHeaderWinsAndNothingRead", 1, R"({"data":[{"ver":"V9"}],"header":{"cmd":1,"session":"X","error":10223}})",
     TQ_SESSION_EXPIRED,
     [](const client_info& c) {
         // Header error 10223 is returned as TQ_SESSION_EXPIRED, and neither the data's "V9" nor
         // the header's session "X" is copied in.
         EXPECT_EQ(c.version, "");
         EXPECT_STREQ(c.session, "");
         EXPECT_EQ(c.error, TQ_SESSION_EXPIRED);
     }},
    {"NoHeader", 1, R"({"data":[{"ver":"V9"}]})", TQ_ERR_JSON, nullptr},
    {"HeaderNotObject", 1, R"({"header":[1]})", TQ_ERR_JSON, nullptr},
    {"NotJson", 1, "{\"header\":", TQ_ERR_JSON, nullptr},
    {"RootArray", 1, "[1,2]", TQ_ERR_JSON, nullptr},
    {"HeaderCmdAdopted", 16, R"({"data":[{"ver":"A"}],"header":{"cmd":1,"error":0}})", 0,
     [](const client_info& c) {
         EXPECT_EQ(c.cmd, 1);
         EXPECT_EQ(c.version, "A");
     }},
    {"FunctionMask", 15, R"({"data":[{"statusFlag":67108928}],"header":{"cmd":15,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.funcMask, 67108928); }},
    // Bit 31 set: read as the unsigned mask, not saturated to every bit.
    {"FunctionMaskBit31", 15, R"({"data":[{"statusFlag":2147483712}],"header":{"cmd":15,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(static_cast<uint32_t>(c.funcMask), 0x80000040u); }},
    {"FunctionMaskOutOfRange", 15, R"({"data":[{"statusFlag":4294967296}],"header":{"cmd":15,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"BoxStatus", 16, R"({"data":[{"status":2,"statusCode":7}],"header":{"cmd":16,"error":0}})", 0,
     [](const client_info& c) {
         EXPECT_EQ(c.status, 2);
         EXPECT_EQ(c.statusCode, 7);
     }},
    {"BoxStatusMissingCode", 16, R"({"data":[{"status":2}],"header":{"cmd":16,"error":0}})", TQ_ERR_JSON, nullptr},
    {"ServicePorts", 4,
     R"({"data":[{"name":"web","port":80},{"name":"bt","port":16800}],"header":{"cmd":4,"error":0}})", 0,
     [](const client_info& c) {
         // Services keep answer order, unlike disks, so index 1 is "bt" with port 16800.
         ASSERT_EQ(c.services.size(), 2u);
         EXPECT_EQ(c.services[1].name, "bt");
         EXPECT_EQ(c.services[1].port, 16800);
     }},
    {"ServicePortMissingPort", 4, R"({"data":[{"name":"web"}],"header":{"cmd":4,"error":0}})", TQ_ERR_JSON, nullptr},
    {"LogoutNoResults", 3, R"({"header":{"cmd":3,"error":0}})", 0, nullptr},
    {"UnknownCommand", 99, R"({"header":{"cmd":99,"error":0}})", TQ_ERR_UNKNOWN_CMD,
     [](const client_info& c) { EXPECT_EQ(c.retstr, "input cmd is not finished!"); }},

    // Login by position.
    {"LoginFiveElements", 2, kLogin5, 0,
     [](const client_info& c) {
         // Login elements are read by position: four elements, a missing ver or swapped flag
         // elements are rejected, and a seventh element's tqc_ver passes through the version gate,
         // whose result (1 for 0.9.9, TQ_ERR_VERSION for 1.0.1) api_parse returns.
         EXPECT_STREQ(c.session, "NEW");
         EXPECT_TRUE(c.sessionUpdated);
         EXPECT_EQ(c.version, "2.1");
         EXPECT_EQ(c.statusFlag, 3);
         EXPECT_EQ(c.funcListFlag, 64);
         // 70000 does not fit 16 bits: 70000 & 0xffff = 70000 - 65536 = 4464 is what is stored.
         EXPECT_EQ(c.databaseSign, 70000 & 0xffff);  // kept as 16 bits
     }},
    {"LoginFourElements", 2,
     R"({"data":[{"session":"N"},{"ver":"2"},{"statusFlag":3},{"funcListFlag":64}],"header":{"cmd":2,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"LoginSixElements", 2,
     R"({"data":[{},{"ver":"2"},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3},{"deviceId":"DEV9"}],"header":{"cmd":2,"session":"H","error":0}})",
     0,
     [](const client_info& c) {
         // The first element is empty, so no session comes from data: sessionUpdated stays false
         // and the header's "H" is used; a sixth element supplies deviceId.
         EXPECT_EQ(c.deviceId, "DEV9");
         EXPECT_FALSE(c.sessionUpdated);
         EXPECT_STREQ(c.session, "H");
     }},
    {"LoginNoVer", 2,
     R"({"data":[{},{},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3}],"header":{"cmd":2,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"LoginFlagsOutOfPlace", 2,
     R"({"data":[{},{"ver":"1"},{"funcListFlag":2},{"statusFlag":1},{"databaseSign":3}],"header":{"cmd":2,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"LoginNewerProtocol", 2,
     R"({"data":[{},{"ver":"1"},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3},{},{"tqc_ver":"1.0.1"}],"header":{"cmd":2,"error":0}})",
     TQ_ERR_VERSION, nullptr},
    {"LoginOlderProtocol", 2,
     R"({"data":[{},{"ver":"1"},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3},{},{"tqc_ver":"0.9.9"}],"header":{"cmd":2,"error":0}})",
     1, nullptr},
    {"LoginSameProtocolShort", 2,
     R"({"data":[{},{"ver":"1"},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3},{},{"tqc_ver":"1.0"}],"header":{"cmd":2,"error":0}})",
     0, nullptr},
    {"LoginRefused", 2, R"({"data":[],"header":{"cmd":2,"error":10201}})", 10201, nullptr},
    {"LoginLongSessionTruncated", 2,
     R"({"data":[{"session":"0123456789012345678901234567890123456789012345678901234567890123456789"},{"ver":"1"},{"statusFlag":1},{"funcListFlag":2},{"databaseSign":3}],"header":{"cmd":2,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(std::strlen(c.session), sizeof c.session - 1); }},

    // Pushes.
    {"PushPower", 0,
     R"({"data":[{"status":1,"statusCode":0,"statusInfo":{"power":80,"power_status":1}}],"header":{"cmd":18,"seq":3,"error":0}})",
     0,
     [](const client_info& c) {
         // The preset cmd 0 is replaced by the header's 18, and seq 3 comes from the header too.
         EXPECT_EQ(c.cmd, 18);
         EXPECT_EQ(c.seq, 3);
         EXPECT_EQ(c.router.power, 80);
         EXPECT_EQ(c.router.power_status, 1);
     }},
    {"PushPowerMissing", 0,
     R"({"data":[{"status":1,"statusCode":0,"statusInfo":{"power":80}}],"header":{"cmd":18,"error":0}})", TQ_ERR_JSON,
     nullptr},
    {"PushDisks", 0,
     R"({"data":[{"status":2,"statusCode":0,"diskInitStatus":1,"diskRepairStatus":0,"statusInfo":{"diskDir":2,"diskInfoList":[{"displayName":"A","path":"/mnt/a","size":-2,"avSize":100,"diskType":1,"rw":0,"auth":1,"fsType":"ext4"},{"displayName":"B","path":"/mnt/b","size":5,"avSize":1}]}}],"header":{"cmd":18,"error":0}})",
     0,
     [](const client_info& c) {
         // The second disk omits rw, diskType, auth and fsType: it gets rw 1 and fsType "UNKNOWN",
         // while the first keeps its explicit rw 0.
         EXPECT_EQ(c.diskInitStatus, 1);
         EXPECT_EQ(c.diskDir, 2);
         ASSERT_EQ(c.disks.size(), 2u);
         EXPECT_EQ(c.disks[0].displayName, "B");  // front insertion: reverse answer order
         EXPECT_EQ(c.disks[0].rw, 1);
         EXPECT_EQ(c.disks[0].fsType, "UNKNOWN");
         // Size -2 is read as its unsigned 32-bit value: 2^32 - 2 = 4294967294.
         EXPECT_EQ(c.disks[1].size, 4294967294LL);
         EXPECT_EQ(c.disks[1].rw, 0);
     }},
    {"PushDatabase", 0,
     R"({"data":[{"status":8,"statusCode":0,"statusInfo":{"dataBaseSeq":44}}],"header":{"cmd":18,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.dataBaseSeq, 44); }},
    {"PushScan", 0,
     R"({"data":[{"status":32,"statusCode":0,"statusInfo":{"scanStatus":2}}],"header":{"cmd":18,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.scanStatus, 2); }},
    {"PushKind4NothingMore", 0, R"({"data":[{"status":4,"statusCode":9}],"header":{"cmd":18,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.statusCode, 9); }},
    {"PushCopyProgress", 0,
     R"({"data":[{"seq":12,"status":1,"curName":"a.txt","totalSize":-1,"curCount":2,"fileCount":5,"curProgress":1024}],"header":{"cmd":112,"seq":0,"error":0}})",
     0,
     [](const client_info& c) {
         // taskSeq comes from the data's seq 12, not the header's seq 0; totalSize -1 becomes 2^32
         // - 1 = 4294967295. Status 1 needs curName and the counts, while a finished copy (status
         // 2) needs only seq and status.
         EXPECT_EQ(c.taskSeq, 12);
         EXPECT_EQ(c.curName, "a.txt");
         EXPECT_EQ(c.totalSize, 4294967295LL);
         EXPECT_EQ(c.curProgress, 1024);
         EXPECT_EQ(c.fileCount, 5);
     }},
    {"PushCopyFinishedNeedsNoMore", 0, R"({"data":[{"seq":12,"status":2}],"header":{"cmd":112,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 2); }},
    {"PushCopyRunningIncomplete", 0, R"({"data":[{"seq":12,"status":1,"curName":"a"}],"header":{"cmd":112,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"PushSearchBatch", 0,
     R"({"data":[{"seq":4,"status":1,"statusCode":0,"curCount":3,"fileList":[{"isFolder":16,"filePath":"/a","attr":false},{"isFolder":0,"filePath":"/b.txt","attr":1}]}],"header":{"cmd":114,"seq":8,"error":0}})",
     0,
     [](const client_info& c) {
         // Both sequence numbers are kept: data seq 4 goes to taskSeq, header seq 8 to seq;
         // curCount 3 becomes totalCount.
         EXPECT_EQ(c.taskSeq, 4);
         EXPECT_EQ(c.seq, 8);
         ASSERT_EQ(c.fileList.entries.size(), 2u);
         // isFolder 16 is stored as 1, and attr given as 1 sets hidden on the second entry.
         EXPECT_EQ(c.fileList.entries[0].isFolder, 1);
         EXPECT_EQ(c.fileList.entries[1].hidden, 1);
         EXPECT_EQ(c.fileList.totalCount, 3);
     }},
    {"PushSearchEntryWithoutPath", 0,
     R"({"data":[{"seq":4,"status":1,"statusCode":0,"curCount":3,"fileList":[{"isFolder":1}]}],"header":{"cmd":114,"error":0}})",
     TQ_ERR_JSON, nullptr},
};

// Rows are named from ReadCase::name, so every name must be unique and valid as a test name.
INSTANTIATE_TEST_SUITE_P(Answers, SessionReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// A version string the box reports and what tq_version_check returns for it.
struct VersionCase {
    const char* box;
    int expected;
};

class VersionGate : public ::testing::TestWithParam<VersionCase> {};

// A box speaking a newer protocol must be refused; an older one reports how
// far behind it is.
TEST_P(VersionGate, ComparesWithClientProtocol) { EXPECT_EQ(tq_version_check(GetParam().box), GetParam().expected); }

// Equal versions give 0 with one, two or three components, and a fourth component is ignored; a
// newer patch, minor or major, or a number too large to hold, gives TQ_ERR_VERSION; older boxes
// give a positive count, here 1 minus the box's first component: 0.9.9 and 0 give 1, -3.0.0 gives
// 4.
INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         ::testing::Values(VersionCase{"1.0.0", 0}, VersionCase{"1.0", 0}, VersionCase{"1", 0},
                                           VersionCase{"1.0.1", TQ_ERR_VERSION}, VersionCase{"2", TQ_ERR_VERSION},
                                           VersionCase{"1.1.0", TQ_ERR_VERSION}, VersionCase{"0.9.9", 1},
                                           VersionCase{"0", 1}, VersionCase{"", 1}, VersionCase{"-3.0.0", 4},
                                           VersionCase{"99999999999999999999", TQ_ERR_VERSION},
                                           VersionCase{"1.0.0.7", 0}));

// A push answered with the values read from it: the reply a box waits for.
TEST(SessionPush, ReplyCarriesReadValues)
{
    // Status 4 with statusCode 6 carries no statusInfo, so the reply echoes just those two values.
    client_info c;
    c.recv_buf = R"({"data":[{"status":4,"statusCode":6}],"header":{"cmd":18,"seq":21,"error":0}})";
    ASSERT_EQ(api_parse(c), 0);
    // Must follow api_parse: the reply is built from the fields it read, answering cmd 18 with cmd
    // 19 under the same seq 21.
    ASSERT_EQ(api_push_reply(c), 0);
    EXPECT_EQ(c.retstr,
              R"({ "data": [ { "status": 4, "statusCode": 6 } ], "header": { "cmd": 19, "seq": 21, "error": 0 } })");
}

}  // namespace
