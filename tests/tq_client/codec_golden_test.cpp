// Request texts of the commands the client sends, byte for byte as the box
// expects them: member order, header order, spacing and escaped slashes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"

namespace {

using Codec = int (*)(client_info&);

// One row of the table: name becomes the test name, codec is the entry point under test, fill sets
// request fields on a fresh client_info, and expected is the whole text the codec must leave in
// retstr.
struct GoldenCase {
    const char* name;
    Codec codec;
    std::function<void(client_info&)> fill;
    const char* expected;
};

// Copies at most one byte less than the session array, leaving its last byte untouched so it can
// hold the terminator.
void session(client_info& c, const char* token) { std::strncpy(c.session, token, sizeof c.session - 1); }

// Only its address is used, through const_cast, in the cases that set c.task.
const int kTask = 1;  // stands for an attached task record

// Header member order is not uniform: cmd 1 and 4 put session last, cmd 2 puts it between seq and
// error, cmd 14 to 17 and the file and administration commands put it right after cmd, and cmd 101
// and 203 leave out error. An unset session is omitted for cmd 1 but written as "" for cmd 16 and
// 54. Texts with data put it before header, and slashes are escaped as \/.
const GoldenCase kCases[] = {
    // Session codec.
    {"VersionHeaderOnlyNoSession", api_process, [](client_info& c) { c.cmd = 1; },
     R"({ "header": { "cmd": 1, "seq": 0, "error": 0 } })"},
    {"VersionWithSessionLast", api_process,
     [](client_info& c) {
         // Same command as the case above; with a session set it is appended after error, while
         // without one the key is left out entirely.
         c.cmd = 1;
         session(c, "s1");
     },
     R"({ "header": { "cmd": 1, "seq": 0, "error": 0, "session": "s1" } })"},
    {"Login", api_process,
     [](client_info& c) {
         // The slash in the password comes out as \/, and deviceType is written as 0 though never
         // set here, so it comes from the default client_info.
         c.cmd = 2;
         c.username = "admin";
         c.password = "p/w";
         c.deviceUuid = "uuid-1";
         c.deviceName = "desk";
     },
     R"({ "data": [ { "username": "admin", "password": "p\/w", "deviceType": 0, "deviceUuid": "uuid-1", "deviceName": "desk" } ], "header": { "cmd": 2, "seq": 0, "error": 0 } })"},
    {"LoginWithSessionBeforeError", api_process,
     [](client_info& c) {
         // Unlike cmd 1, a session here lands between seq and error in the header, while data is
         // unchanged.
         c.cmd = 2;
         c.username = "u";
         c.password = "p";
         c.deviceUuid = "d";
         c.deviceName = "n";
         session(c, "old");
     },
     R"({ "data": [ { "username": "u", "password": "p", "deviceType": 0, "deviceUuid": "d", "deviceName": "n" } ], "header": { "cmd": 2, "seq": 0, "session": "old", "error": 0 } })"},
    {"LogoutSessionInData", api_process,
     [](client_info& c) {
         // For cmd 3 the token moves into the data object and the header carries no session at
         // all.
         c.cmd = 3;
         session(c, "tok");
     },
     R"({ "data": [ { "session": "tok" } ], "header": { "cmd": 3, "seq": 0, "error": 0 } })"},
    {"ServicePorts", api_process,
     [](client_info& c) {
         // Header layout matches cmd 1, with session after error and no data array.
         c.cmd = 4;
         session(c, "tok");
     },
     R"({ "header": { "cmd": 4, "seq": 0, "error": 0, "session": "tok" } })"},
    {"Credentials", api_process,
     [](client_info& c) {
         // The session is set but appears nowhere in the cmd 8 text; data holds only the two
         // credentials.
         c.cmd = 8;
         c.username = "a";
         c.password = "b";
         session(c, "tok");
     },
     R"({ "data": [ { "username": "a", "password": "b" } ], "header": { "cmd": 8, "seq": 0, "error": 0 } })"},
    {"Cmd14", api_process,
     [](client_info& c) {
         // From cmd 14 on, the session follows cmd directly instead of closing the header.
         c.cmd = 14;
         session(c, "tok");
     },
     R"({ "header": { "cmd": 14, "session": "tok", "seq": 0, "error": 0 } })"},
    {"FunctionMask", api_process,
     [](client_info& c) {
         // Same header shape as cmd 14, with no data array.
         c.cmd = 15;
         session(c, "tok");
     },
     R"({ "header": { "cmd": 15, "session": "tok", "seq": 0, "error": 0 } })"},
    {"BoxStatus", api_process, [](client_info& c) { c.cmd = 16; },
     R"({ "header": { "cmd": 16, "session": "", "seq": 0, "error": 0 } })"},
    {"StatusListener", api_process,
     [](client_info& c) {
         // port and statusFlag go into data as bare decimal numbers, so 255 is written as 255.
         c.cmd = 17;
         c.listenPort = 13101;
         c.statusFlag = 255;
         session(c, "tok");
     },
     R"({ "data": [ { "port": 13101, "statusFlag": 255 } ], "header": { "cmd": 17, "session": "tok", "seq": 0, "error": 0 } })"},

    // File codec.
    {"Storage", file_process,
     [](client_info& c) {
         // The file codec puts session right after cmd; a command without arguments sends no data
         // array.
         c.cmd = 100;
         session(c, "tok");
     },
     R"({ "header": { "cmd": 100, "session": "tok", "seq": 0, "error": 0 } })"},
    {"ListPage", file_process,
     [](client_info& c) {
         // Each slash of the path is escaped, giving \/mnt\/sda1\/Photos, and the cmd 101 header
         // has no error member.
         c.cmd = 101;
         session(c, "tok");
         c.path = "/mnt/sda1/Photos";
         c.pageNum = 2;
         c.offset = 2;
         c.length = 50;
         c.sortType = 3;
     },
     R"({ "data": [ { "path": "\/mnt\/sda1\/Photos", "pageNum": 2, "offset": 2, "length": 50, "sortType": 3 } ], "header": { "cmd": 101, "session": "tok", "seq": 0 } })"},
    {"ListPageMaskBitDropsSortType", file_process,
     [](client_info& c) {
         c.cmd = 101;
         // Bit 0x40 of funcMask makes the codec drop sortType although it is set to 3; pageNum -1
         // is written signed.
         c.funcMask = 0x40;
         session(c, "tok");
         c.path = "/";
         c.pageNum = -1;
         c.offset = 0;
         c.length = 0;
         c.sortType = 3;
     },
     R"({ "data": [ { "path": "\/", "pageNum": -1, "offset": 0, "length": 0 } ], "header": { "cmd": 101, "session": "tok", "seq": 0 } })"},
    {"Mkdir", file_process,
     [](client_info& c) {
         // Only slashes are escaped; the space in New folder stays as it is.
         c.cmd = 102;
         session(c, "t");
         c.path = "/a/New folder";
     },
     R"({ "data": [ { "path": "\/a\/New folder" } ], "header": { "cmd": 102, "session": "t", "seq": 0, "error": 0 } })"},
    {"Rename", file_process,
     [](client_info& c) {
         // path is written under the key srcPath, followed by desPath.
         c.cmd = 103;
         session(c, "t");
         c.path = "/a/old.txt";
         c.desPath = "/a/new.txt";
     },
     R"({ "data": [ { "srcPath": "\/a\/old.txt", "desPath": "\/a\/new.txt" } ], "header": { "cmd": 103, "session": "t", "seq": 0, "error": 0 } })"},
    {"Exists", file_process,
     [](client_info& c) {
         // Same single-member data shape as cmd 102.
         c.cmd = 104;
         session(c, "t");
         c.path = "/x";
     },
     R"({ "data": [ { "path": "\/x" } ], "header": { "cmd": 104, "session": "t", "seq": 0, "error": 0 } })"},
    {"DownloadRange", file_process,
     [](client_info& c) {
         // 5368709120 is 5 times 2^30, above 2^32, so offset must be printed at full 64-bit width
         // without wrapping.
         c.cmd = 106;
         session(c, "t");
         c.path = "/big.iso";
         c.offset = 5368709120LL;
         c.length = 1048576;
     },
     R"({ "data": [ { "path": "\/big.iso", "offset": 5368709120, "length": 1048576 } ], "header": { "cmd": 106, "session": "t", "seq": 0, "error": 0 } })"},
    {"UploadRange", file_process,
     [](client_info& c) {
         // Members come out as path, fileSize, modifyTime, offset, length.
         c.cmd = 107;
         session(c, "t");
         c.path = "/u.bin";
         // 4294967296 is exactly 2^32, which would print as 0 if fileSize passed through a 32-bit
         // unsigned value.
         c.fileSize = 4294967296LL;
         c.modifyTime = 1700000000;
         c.offset = 0;
         c.length = 65536;
     },
     R"({ "data": [ { "path": "\/u.bin", "fileSize": 4294967296, "modifyTime": 1700000000, "offset": 0, "length": 65536 } ], "header": { "cmd": 107, "session": "t", "seq": 0, "error": 0 } })"},
    {"CheckUpload", file_process,
     [](client_info& c) {
         // Here modifyTime precedes fileSize, the reverse of the cmd 107 order.
         c.cmd = 108;
         session(c, "t");
         c.path = "/u.bin";
         c.modifyTime = 1700000000;
         c.fileSize = 10;
     },
     R"({ "data": [ { "path": "\/u.bin", "modifyTime": 1700000000, "fileSize": 10 } ], "header": { "cmd": 108, "session": "t", "seq": 0, "error": 0 } })"},
    {"DeletePathOnly", file_process,
     [](client_info& c) {
         // With no task and seq 0, data holds only path: no seq member and no empty desPath.
         c.cmd = 109;
         session(c, "t");
         c.path = "/gone";
     },
     R"({ "data": [ { "path": "\/gone" } ], "header": { "cmd": 109, "session": "t", "seq": 0, "error": 0 } })"},
    {"DeleteWithTask", file_process,
     [](client_info& c) {
         // With a task and seq 7, seq leads the data object and is echoed in the header, and
         // desPath is written.
         c.cmd = 109;
         session(c, "t");
         c.task = const_cast<int*>(&kTask);
         c.seq = 7;
         c.path = "/gone";
         c.desPath = "/to";
     },
     R"({ "data": [ { "seq": 7, "path": "\/gone", "desPath": "\/to" } ], "header": { "cmd": 109, "session": "t", "seq": 7, "error": 0 } })"},
    {"Copy", file_process,
     [](client_info& c) {
         // No task is set, yet seq 12 still leads data and fills the header, so for cmd 110 seq
         // does not depend on a task.
         c.cmd = 110;
         session(c, "t");
         c.seq = 12;
         c.path = "/a";
         c.desPath = "/b";
     },
     R"({ "data": [ { "seq": 12, "path": "\/a", "desPath": "\/b" } ], "header": { "cmd": 110, "session": "t", "seq": 12, "error": 0 } })"},
    {"Search", file_process,
     [](client_info& c) {
         // Data order is seq, searchString, searchPath, currentOnly, with the search path's
         // slashes escaped.
         c.cmd = 113;
         session(c, "t");
         c.task = const_cast<int*>(&kTask);
         c.seq = 3;
         c.searchString = "holiday";
         c.searchPath = "/mnt/sda1";
         c.currentOnly = 1;
     },
     R"({ "data": [ { "seq": 3, "searchString": "holiday", "searchPath": "\/mnt\/sda1", "currentOnly": 1 } ], "header": { "cmd": 113, "session": "t", "seq": 3, "error": 0 } })"},
    {"SearchTextsLeftOutWhenEmpty", file_process,
     [](client_info& c) {
         // Empty search texts are left out, but currentOnly is still written, here as 0.
         c.cmd = 113;
         session(c, "t");
     },
     R"({ "data": [ { "currentOnly": 0 } ], "header": { "cmd": 113, "session": "t", "seq": 0, "error": 0 } })"},
    {"VaultListPage", file_process,
     [](client_info& c) {
         // Like cmd 101 the header lacks error; sortType 0 is still written, so a zero value does
         // not drop it.
         c.cmd = 203;
         session(c, "t");
         c.path = "/vault";
         c.pageNum = 0;
         c.offset = 0;
         c.length = 100;
         c.sortType = 0;
     },
     R"({ "data": [ { "path": "\/vault", "pageNum": 0, "offset": 0, "length": 100, "sortType": 0 } ], "header": { "cmd": 203, "session": "t", "seq": 0 } })"},
    {"Decrypt", file_process,
     [](client_info& c) {
         // The target goes under the key des_path here, not desPath as in cmd 103, 109 and 110,
         // and the source under encrypt_file_path.
         c.cmd = 205;
         session(c, "t");
         c.task = const_cast<int*>(&kTask);
         c.seq = 9;
         c.encrypt_file_path = "/vault/a.jpg";
         c.desPath = "/out";
     },
     R"({ "data": [ { "seq": 9, "encrypt_file_path": "\/vault\/a.jpg", "des_path": "\/out" } ], "header": { "cmd": 205, "session": "t", "seq": 9, "error": 0 } })"},
    {"VaultDelete", file_process,
     [](client_info& c) {
         c.cmd = 206;
         session(c, "t");
         c.path = "/vault/a";
     },
     R"({ "data": [ { "path": "\/vault\/a" } ], "header": { "cmd": 206, "session": "t", "seq": 0, "error": 0 } })"},
    {"VaultStateEmptyObject", file_process,
     [](client_info& c) {
         // With no arguments cmd 207 still sends a data array holding one empty object, written as
         // { } with a single space.
         c.cmd = 207;
         session(c, "t");
     },
     R"({ "data": [ { } ], "header": { "cmd": 207, "session": "t", "seq": 0, "error": 0 } })"},
    {"VaultLogin", file_process,
     [](client_info& c) {
         // Only the password goes into data; the session stays in the header.
         c.cmd = 210;
         session(c, "t");
         c.password = "secret";
     },
     R"({ "data": [ { "password": "secret" } ], "header": { "cmd": 210, "session": "t", "seq": 0, "error": 0 } })"},
    {"VaultTips", file_process,
     [](client_info& c) {
         // Same empty-object shape as cmd 207.
         c.cmd = 214;
         session(c, "t");
     },
     R"({ "data": [ { } ], "header": { "cmd": 214, "session": "t", "seq": 0, "error": 0 } })"},
    {"VaultPath", file_process,
     [](client_info& c) {
         c.cmd = 215;
         session(c, "t");
     },
     R"({ "data": [ { } ], "header": { "cmd": 215, "session": "t", "seq": 0, "error": 0 } })"},
    {"BtGet", file_process,
     [](client_info& c) {
         // Unlike cmd 207, this read sends no data array at all.
         c.cmd = 220;
         session(c, "t");
     },
     R"({ "header": { "cmd": 220, "session": "t", "seq": 0, "error": 0 } })"},
    {"BtSet", file_process,
     [](client_info& c) {
         // status is the only data member of this set command.
         c.cmd = 221;
         session(c, "t");
         c.status = 1;
     },
     R"({ "data": [ { "status": 1 } ], "header": { "cmd": 221, "session": "t", "seq": 0, "error": 0 } })"},
    {"SyncGet", file_process,
     [](client_info& c) {
         // Same shapes as cmd 220 and 221: no data for the read, status alone for the set.
         c.cmd = 224;
         session(c, "t");
     },
     R"({ "header": { "cmd": 224, "session": "t", "seq": 0, "error": 0 } })"},
    {"SyncSet", file_process,
     [](client_info& c) {
         c.cmd = 225;
         session(c, "t");
         c.status = 1;
     },
     R"({ "data": [ { "status": 1 } ], "header": { "cmd": 225, "session": "t", "seq": 0, "error": 0 } })"},

    // Administration codec.
    {"FwVersion", router_process,
     [](client_info& c) {
         // The administration codec uses the same header order as the file codec.
         c.cmd = 52;
         session(c, "t");
     },
     R"({ "header": { "cmd": 52, "session": "t", "seq": 0, "error": 0 } })"},
    {"OtaIdentity", router_process, [](client_info& c) { c.cmd = 54; },
     R"({ "header": { "cmd": 54, "session": "", "seq": 0, "error": 0 } })"},
    {"PasswordState", router_process,
     [](client_info& c) {
         c.cmd = 68;
         session(c, "t");
     },
     R"({ "header": { "cmd": 68, "session": "t", "seq": 0, "error": 0 } })"},
    {"RebootTimeEmptyObject", router_process,
     [](client_info& c) {
         // Like file cmd 207, an empty object { } is sent.
         c.cmd = 75;
         session(c, "t");
     },
     R"({ "data": [ { } ], "header": { "cmd": 75, "session": "t", "seq": 0, "error": 0 } })"},
    {"WifiTwoRadiosNoBlankAfterComma", router_process,
     [](client_info& c) {
         c.cmd = 22;
         session(c, "t");
         // Each brace list fills wifi_type, disabled, ssid, encrypt, tkip_aes and wifi_password in
         // that order; the entry with wifi_type 1 is written first though it is second here, and
         // the two objects are joined by "," with no blank.
         c.router.wifi.radios = {{2, 0, "five", 4, 2, "pw5"}, {1, 1, "two", 3, 1, "pw2"}};
     },
     R"({ "data": [ { "wifi_type": 1, "disabled": 1, "ssid": "two", "encrypt": 3, "tkip_aes": 1, "wifi_password": "pw2" },{ "wifi_type": 2, "disabled": 0, "ssid": "five", "encrypt": 4, "tkip_aes": 2, "wifi_password": "pw5" } ], "header": { "cmd": 22, "session": "t", "seq": 0, "error": 0 } })"},
};

class CodecGolden : public ::testing::TestWithParam<GoldenCase> {};

// Guards against any drift in member order, header order, spacing or
// escaping that a box's strict parser would reject.
TEST_P(CodecGolden, RequestTextIsByteExact)
{
    const GoldenCase& tc = GetParam();
    // A fresh client_info per case, so members fill leaves alone keep their defaults, such as seq
    // 0 and deviceType 0.
    client_info c;
    tc.fill(c);
    // ASSERT ends the case on a nonzero return, so retstr is compared only after a successful
    // encode.
    ASSERT_EQ(tc.codec(c), 0);
    EXPECT_EQ(c.retstr, tc.expected);
}

// The name field becomes the test name suffix, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Requests, CodecGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) { return std::string(i.param.name); });

// Escaping: control characters, quotes and backslashes keep the text JSON.
TEST(CodecGoldenText, SpecialCharactersAreEscaped)
{
    client_info c;
    c.cmd = 102;
    c.path = "a\"b\\c\n\x01/d";
    // No session is set, and cmd 102 writes it as an empty string rather than leaving it out.
    ASSERT_EQ(file_process(c), 0);
    EXPECT_EQ(
        c.retstr,
        R"({ "data": [ { "path": "a\"b\\c\n\u0001\/d" } ], "header": { "cmd": 102, "session": "", "seq": 0, "error": 0 } })");
}

// The push reply echoes the push header without a session.
TEST(CodecGoldenText, PushReplies)
{
    client_info c;
    // An incoming cmd 18 is answered with cmd 19, while seq 4 is echoed unchanged.
    c.cmd = 18;
    c.seq = 4;
    c.status = 2;
    c.statusCode = 1;
    ASSERT_EQ(api_push_reply(c), 0);
    EXPECT_EQ(c.retstr,
              R"({ "data": [ { "status": 2, "statusCode": 1 } ], "header": { "cmd": 19, "seq": 4, "error": 0 } })");

    client_info s;
    // cmd 114 is answered as 114, so the cmd change is not a general plus one.
    s.cmd = 114;
    s.seq = 6;
    s.status = 1;
    s.statusCode = 0;
    ASSERT_EQ(api_push_reply(s), 0);
    EXPECT_EQ(s.retstr,
              R"({ "data": [ { "status": 1, "statusCode": 0 } ], "header": { "cmd": 114, "seq": 6, "error": 0 } })");

    client_info p;
    // For cmd 112 statusCode 9 is dropped and only status is sent; seq was never set and comes out
    // as 0.
    p.cmd = 112;
    p.status = 2;
    p.statusCode = 9;
    ASSERT_EQ(api_push_reply(p), 0);
    EXPECT_EQ(p.retstr, R"({ "data": [ { "status": 2 } ], "header": { "cmd": 112, "seq": 0, "error": 0 } })");
}

}  // namespace
