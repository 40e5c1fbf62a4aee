// Every row of the three command tables: it builds a well-formed request with
// the right header and "data" shape, and its reader survives whatever a box
// may send without reading past what is there.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/tq_errors.h"

namespace {

using Codec = int (*)(client_info&);

// One command table: its request builder and answer reader, the function listing its command
// numbers, and the sets the tests compare against.
struct Table {
    const char* name;
    Codec build;
    Codec read;
    std::vector<int> (*commands)();
    std::set<int> expected;     // the command numbers of the table
    std::set<int> headerOnly;   // requests without "data"
    std::set<int> emptyObject;  // requests whose "data" holds one empty object
};

// File numbers are listed in table order, not sorted; only set membership and the count are
// compared.
const Table kTables[] = {
    {"Session", api_process, api_parse, api_commands, {1, 2, 3, 4, 8, 14, 15, 16, 17}, {1, 4, 14, 15, 16}, {}},
    {"File",
     file_process,
     file_parse,
     file_commands,
     {57,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 113, 115, 139, 120, 123, 127, 128, 126,
      124, 125, 129, 142, 121, 130, 131, 132, 133, 134, 138, 140, 141, 216, 200, 201, 202, 203, 205, 206, 207,
      208, 209, 210, 211, 212, 213, 214, 215, 217, 218, 220, 221, 222, 223, 224, 225, 226, 227, 163, 164, 165},
     {100, 130, 163, 165, 220, 224, 226},
     {207, 211, 212, 214, 215, 218, 222}},
    {"Router",
     router_process,
     router_parse,
     router_commands,
     {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 34, 35, 36, 37, 46, 47, 48, 58, 49, 50, 51,
      52, 54, 55, 56, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75},
     {21, 23, 25, 26, 28, 29, 30, 34, 36, 46, 48, 58, 49, 52, 54, 55, 61, 62, 64, 68, 72},
     {74, 75}},
};

// Deleter so a parsed json-c tree is released with json_object_put when the Json pointer goes out
// of scope, including on an ASSERT's early return.
struct JsonPut {
    void operator()(json_object* o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// Keys in the order iteration yields them; the header-order checks compare these vectors directly,
// so order matters, not just membership.
std::vector<std::string> keysOf(json_object* o)
{
    std::vector<std::string> keys;
    json_object_object_foreach(o, key, val)
    {
        (void)val;
        keys.emplace_back(key);
    }
    return keys;
}

class CodecTable : public ::testing::TestWithParam<Table> {};

// A missing or extra row would make the client refuse or misroute a command.
TEST_P(CodecTable, HasOneRowPerCommand)
{
    const Table& t = GetParam();
    const std::vector<int> cmds = t.commands();
    // Set comparison finds a missing or extra number; a repeated number collapses in the set, so
    // the size check on the next line is what catches it.
    EXPECT_EQ(std::set<int>(cmds.begin(), cmds.end()), t.expected);
    EXPECT_EQ(cmds.size(), t.expected.size()) << "a command has two rows";
}

// Each row's request is JSON the box can route: header with this cmd in the
// house order, and "data" exactly when the command takes arguments.
TEST_P(CodecTable, EveryRowBuildsItsEnvelope)
{
    const Table& t = GetParam();
    for (int cmd : t.commands()) {
        SCOPED_TRACE(cmd);
        client_info c;
        c.cmd = cmd;
        // Fields some builders need: command 22 is refused without a radio (see
        // WifiWithoutRadiosIsRefused), and rows whose arguments are all optional add them only
        // when they are set.
        std::strcpy(c.session, "tok");
        c.router.wifi.radios = {wifi_radio{1, 0, "s", 0, 0, "p"}};
        c.path = "/p";  // rows whose arguments are all "when set"
        c.encrypt_file_path = "/e";
        ASSERT_EQ(t.build(c), 0);
        // json_tokener_parse yields null on unparseable text, which fails the next assertion.
        Json root(json_tokener_parse(c.retstr.c_str()));
        ASSERT_TRUE(root);
        const std::vector<std::string> top = keysOf(root.get());
        json_object* data = nullptr;
        const bool hasData = json_object_object_get_ex(root.get(), "data", &data);
        if (t.headerOnly.count(cmd)) {
            EXPECT_EQ(top, (std::vector<std::string>{"header"}));
        } else {
            // "data" must come before "header", hold an array, and have an object as its first
            // element.
            ASSERT_EQ(top, (std::vector<std::string>{"data", "header"}));
            ASSERT_TRUE(hasData && json_object_is_type(data, json_type_array));
            ASSERT_GE(json_object_array_length(data), 1u);
            json_object* arg = json_object_array_get_idx(data, 0);
            ASSERT_TRUE(json_object_is_type(arg, json_type_object));
            // An empty first object is accepted exactly for the rows in emptyObject, and required
            // for them.
            EXPECT_EQ(json_object_object_length(arg) == 0, t.emptyObject.count(cmd) == 1);
        }
        json_object* header = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(root.get(), "header", &header));
        json_object* cmdValue = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(header, "cmd", &cmdValue));
        EXPECT_EQ(json_object_get_int(cmdValue), cmd);
        std::vector<std::string> expectedHeader{"cmd", "session", "seq", "error"};
        // Commands 101 and 203 send no error field; the session commands 1, 2, 3, 4 and 8 use
        // their own orders, and 3 and 8 send no session at all.
        if (cmd == 101 || cmd == 203) expectedHeader = {"cmd", "session", "seq"};
        if (t.build == api_process) {
            if (cmd == 1 || cmd == 4)
                expectedHeader = {"cmd", "seq", "error", "session"};
            else if (cmd == 2)
                expectedHeader = {"cmd", "seq", "session", "error"};
            else if (cmd == 3 || cmd == 8)
                expectedHeader = {"cmd", "seq", "error"};
        }
        EXPECT_EQ(keysOf(header), expectedHeader);
    }
}

// The session commands 1, 4 and 2 leave out an empty session.
TEST(CodecHeaders, EmptySessionLeftOutOnlyWhereAllowed)
{
    // c.session starts empty, so for 1, 2 and 4 the "session" key is left out entirely, while 16
    // still writes it as an empty string.
    for (int cmd : {1, 2, 4}) {
        client_info c;
        c.cmd = cmd;
        ASSERT_EQ(api_process(c), 0);
        EXPECT_EQ(c.retstr.find("\"session\""), std::string::npos) << cmd;
    }
    client_info c;
    c.cmd = 16;
    ASSERT_EQ(api_process(c), 0);
    EXPECT_NE(c.retstr.find("\"session\": \"\""), std::string::npos);
}

// An unknown number is refused with the text callers log.
TEST_P(CodecTable, UnknownCommandIsRefused)
{
    const Table& t = GetParam();
    // 65536 + 101 must be refused although its low 16 bits give 101, a File command; 0, -1 and
    // gaps such as 5 are tried too.
    for (int cmd : {0, 5, 999, -1, 65536 + 101}) {
        client_info c;
        c.cmd = cmd;
        EXPECT_EQ(t.build(c), TQ_ERR_UNKNOWN_CMD) << cmd;
        // The refusal also leaves this fixed text in retstr for callers to log.
        EXPECT_EQ(c.retstr, "input cmd is not finished!");
    }
}

// Answers that are broken in every way a reader could trip over.
std::vector<std::string> hostileAnswers(int cmd)
{
    // A valid header with error 0 shared by most answers, so the reader gets past the header into
    // the damaged data.
    const std::string h = "\"header\":{\"cmd\":" + std::to_string(cmd) + ",\"error\":0}";
    // Many keys the readers look up, each given a value of a type other than a well-formed answer
    // would carry.
    const std::string wrongTypes =
        R"({"status":"1","statusCode":[],"ver":1,"session":{},"filelist":{},"fileList":7,"diskInfoList":"x","count":"2",)"
        R"("totalCount":null,"totalPage":1.5,"size":"9","data":[],"isFolder":"yes","incompleteInfo":{},"verinfo":[],)"
        R"("BindDiskInfo":1,"backupFileListInfo":"a","diskDir":"1","statusInfo":[],"listCount":99,"seq":"s",)"
        R"("customCode":5,"key":false,"reboot_time":"now","fw_version":[]})";
    // Covers missing, null, scalar, empty and mistyped data; seven nulls or numbers, as long as
    // the login answer carrying tqc_ver; lists of numbers and nulls; numbers too large for 64
    // bits; raw high bytes in strings; a mistyped, empty or null header; empty and cut-off text; a
    // null root; and a valid answer then a NUL and trailing bytes, 20 + 1 + 8 = 29 characters kept
    // by the explicit length.
    return {
        "{" + h + "}",
        "{\"data\":null," + h + "}",
        "{\"data\":5," + h + "}",
        "{\"data\":\"text\"," + h + "}",
        "{\"data\":[]," + h + "}",
        "{\"data\":[null,null,null,null,null,null,null]," + h + "}",
        "{\"data\":[1,2,3,4,5,6,7]," + h + "}",
        "{\"data\":[{}]," + h + "}",
        "{\"data\":{}," + h + "}",
        "{\"data\":[" + wrongTypes + "," + wrongTypes + "]," + h + "}",
        "{\"data\":" + wrongTypes + "," + h + "}",
        "{\"data\":[{\"status\":1,\"listCount\":3,\"fileList\":[1,null,{}],\"statusInfo\":{\"diskInfoList\":[1]},"
        "\"filelist\":[{},{}]}]," +
            h + "}",
        "{\"data\":[{\"size\":99999999999999999999999,\"status\":-99999999999999999999,\"seq\":9223372036854775807}]," +
            h + "}",
        "{\"data\":[{\"ver\":\"\xff\xfe\xc0\",\"session\":\"\xed\xa0\x80\"}]," + h + "}",
        "{\"header\":{\"cmd\":\"" + std::to_string(cmd) + "\",\"error\":\"1\",\"seq\":[],\"session\":7}}",
        "{\"header\":{}}",
        "{\"header\":null}",
        "",
        "{",
        "null",
        std::string("{\"header\":{\"cmd\":1}}\0trailing", 29),
    };
}

TEST_P(CodecTable, ReadersSurviveHostileAnswers)
{
    const Table& t = GetParam();
    std::vector<int> cmds = t.commands();
    // The pushes 18, 112 and 114 are read only through api_parse, so only the Session table tries
    // them.
    for (int push : {18, 112, 114})
        if (t.read == api_parse) cmds.push_back(push);
    for (int cmd : cmds) {
        for (const std::string& answer : hostileAnswers(cmd)) {
            SCOPED_TRACE(std::to_string(cmd) + " " + answer);
            client_info c;
            c.cmd = cmd;
            c.recv_buf = answer;
            const int rc = t.read(c);
            // Any of these outcomes passes; rc > 0 covers a box error from the header and the
            // older-version count, so what is tested is that reading completes.
            EXPECT_TRUE(rc == 0 || rc == TQ_ERR_JSON || rc == TQ_DISK_SIZE_INVALID || rc == TQ_ERR_UNKNOWN_CMD ||
                        rc > 0)
                << rc;
            // However long a hostile session string, the stored one stays terminated inside its
            // buffer.
            EXPECT_LT(std::string(c.session).size(), sizeof c.session);
        }
    }
}

// A box error comes back unchanged from every row and nothing of the failed
// answer is taken: the file codec stops at the header, the administration
// readers check the error first.
TEST_P(CodecTable, BoxErrorReturnedByEveryRow)
{
    const Table& t = GetParam();
    for (int cmd : t.commands()) {
        SCOPED_TRACE(cmd);
        client_info c;
        c.cmd = cmd;
        // The data would set status, version and firmware version if it were read; header error 5
        // must prevent that.
        c.recv_buf = "{\"data\":[{\"status\":77,\"ver\":\"x\",\"fw_version\":\"x\"}],\"header\":{\"cmd\":" +
                     std::to_string(cmd) + ",\"error\":5}}";
        EXPECT_EQ(t.read(c), 5);
        EXPECT_EQ(c.error, 5);
        // status stays at its default 0 and both strings stay empty, showing no data field was
        // copied.
        EXPECT_EQ(c.status, 0);
        EXPECT_TRUE(c.version.empty());
        EXPECT_TRUE(c.router.fw_version.empty());
    }
}

// Test names come from Table::name: Session, File, Router.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table>& i) { return std::string(i.param.name); });

// The administration Wi-Fi write needs a radio to describe.
TEST(CodecRouterBuild, WifiWithoutRadiosIsRefused)
{
    // With router.wifi.radios empty the builder has no radio to describe and returns TQ_ERR_JSON.
    client_info c;
    c.cmd = 22;
    EXPECT_EQ(router_process(c), TQ_ERR_JSON);
}

// A value as the box writes it and the value expected from tqFix64.
struct Fix64Case {
    int64_t in;
    int64_t out;
};

class Fix64 : public ::testing::TestWithParam<Fix64Case> {};

// A size the box wrote as a negative 32-bit number is its unsigned value.
TEST_P(Fix64, NegativeIsZeroExtended32Bit)
{
    // Checked twice: directly, and through file_parse reading contentLength for command 106, so
    // the reader applies the same conversion.
    EXPECT_EQ(tqFix64(GetParam().in), GetParam().out);
    client_info c;
    c.cmd = 106;
    c.recv_buf = "{\"data\":[{\"contentLength\":" + std::to_string(GetParam().in) +
                 ",\"modifyTime\":0}],\"header\":{\"cmd\":106,\"error\":0}}";
    ASSERT_EQ(file_parse(c), 0);
    EXPECT_EQ(c.contentLength, GetParam().out);
}

// Only negatives change, keeping their low 32 bits as unsigned: -2 gives 2^32 - 2 = 4294967294,
// -2147483648 gives 2147483648, -4294967298 = -(2^32) - 2 also gives 4294967294; 5368709120, above
// 2^32, passes unchanged.
INSTANTIATE_TEST_SUITE_P(Values, Fix64,
                         ::testing::Values(Fix64Case{-2, 4294967294LL}, Fix64Case{-1, 4294967295LL},
                                           Fix64Case{-2147483648LL, 2147483648LL}, Fix64Case{0, 0},
                                           Fix64Case{5368709120LL, 5368709120LL},
                                           Fix64Case{-4294967298LL, 4294967294LL}));

}  // namespace
