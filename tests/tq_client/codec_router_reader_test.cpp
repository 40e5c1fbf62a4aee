// Administration answers: the records the box settings commands fill, and
// the rules that go beyond a flat list of keys.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/tq_errors.h"

namespace {

// One answer to parse: cmd is put into c.cmd, answer into recv_buf, expected is router_parse's
// return, and check, when not null, inspects the record afterwards.
struct ReadCase {
    const char* name;
    int cmd;
    std::string answer;
    int expected;
    std::function<void(const client_info&)> check;
};

// Builds a cmd 28 answer with the given number of identical access point entries named net0, net1
// and so on; for 2 it yields data [{...net0...},{...net1...}].
std::string wlanAnswer(int entries)
{
    std::string data;
    for (int i = 0; i < entries; ++i) {
        // A comma goes before every entry but the first, so the array stays valid JSON.
        if (i) data += ',';
        data += R"({"ssid":"net)" + std::to_string(i) +
                R"(","mac":"00:11","channel":6,"encrypt":4,"tkip_aes":2,"wifi_signal":-40,"record":0})";
    }
    // With 0 entries the array is simply empty: {"data":[],...}.
    return R"({"data":[)" + data + R"(],"header":{"cmd":28,"error":0}})";
}

class RouterReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RouterReader, ReadsWhatTheBoxSent)
{
    const ReadCase& tc = GetParam();
    client_info c;
    c.cmd = tc.cmd;
    c.recv_buf = tc.answer;
    // EXPECT rather than ASSERT, so check still runs on a wrong return and shows what the parser
    // left behind.
    EXPECT_EQ(router_parse(c), tc.expected);
    if (tc.check) tc.check(c);
}

// A nonzero header error is returned as is and data is not read, so status stays 0; a missing
// required member gives TQ_ERR_JSON; the header cmd replaces the one set beforehand; commands
// without data rows return the header error; an unknown cmd returns TQ_ERR_UNKNOWN_CMD and leaves
// a message in retstr.
const ReadCase kCases[] = {
    {"PasswordStateSet", 68, R"({"data":[{"status":1}],"header":{"cmd":68,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 1); }},
    {"PasswordStateBoxError", 68, R"({"data":[{"status":1}],"header":{"cmd":68,"error":10208}})", 10208,
     [](const client_info& c) { EXPECT_EQ(c.status, 0); }},
    {"PasswordStateMissing", 68, R"({"data":[{}],"header":{"cmd":68,"error":0}})", TQ_ERR_JSON, nullptr},
    {"HeaderCmdAlwaysAdopted", 68, R"({"data":[{"fw_version":"V2.0.1/x"}],"header":{"cmd":52,"error":0}})", 0,
     [](const client_info& c) {
         // c.cmd was 68, but the header says 52, so the answer is read as a firmware version.
         EXPECT_EQ(c.cmd, 52);
         EXPECT_EQ(c.router.fw_version, "V2.0.1/x");
     }},
    {"FwVersionMissing", 52, R"({"data":[{"version":"x"}],"header":{"cmd":52,"error":0}})", TQ_ERR_JSON, nullptr},
    {"OtaIdentity", 54,
     R"({"data":[{"customCode":"ZEL","versionCode":"R4-1","mac":"AA:BB","version_flag":2,"time":1700000000}],"header":{"cmd":54,"error":0}})",
     0,
     [](const client_info& c) {
         // OTA texts land in character arrays; a longer customCode is cut to its first 31
         // characters and stays terminated, and a missing versionCode fails with TQ_ERR_JSON.
         EXPECT_STREQ(c.router.ota.customCode, "ZEL");
         EXPECT_STREQ(c.router.ota.versionCode, "R4-1");
         EXPECT_STREQ(c.router.ota.mac, "AA:BB");
         EXPECT_EQ(c.router.ota.version_flag, 2);
         EXPECT_EQ(c.router.ota.time, 1700000000);
     }},
    {"OtaIdentityLongTextsStayTerminated", 54,
     R"({"data":[{"customCode":"0123456789abcdef0123456789abcdefXYZ","versionCode":"v"}],"header":{"cmd":54,"error":0}})",
     0,
     [](const client_info& c) { EXPECT_EQ(std::string(c.router.ota.customCode), "0123456789abcdef0123456789abcde"); }},
    {"OtaIdentityWithoutVersionCode", 54, R"({"data":[{"customCode":"ZEL"}],"header":{"cmd":54,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"WlanListCappedAt100", 28, wlanAnswer(150), 0,
     [](const client_info& c) {
         // Of 150 entries only kWlanListMax are kept, the first ones in order, so index 99 holds
         // net99; an entry with record 1 needs a password, and without one the parse fails and
         // leaves the list empty.
         ASSERT_EQ(c.router.wlanList.size(), kWlanListMax);
         EXPECT_EQ(c.router.wlanList[99].ssid, "net99");
         EXPECT_EQ(c.router.wlanList[0].wifi_signal, -40);
     }},
    {"WlanRememberedNeedsPassword", 28,
     R"({"data":[{"ssid":"a","mac":"m","channel":1,"encrypt":1,"tkip_aes":1,"wifi_signal":1,"record":1}],"header":{"cmd":28,"error":0}})",
     TQ_ERR_JSON, [](const client_info& c) { EXPECT_TRUE(c.router.wlanList.empty()); }},
    {"WlanRememberedWithPassword", 28,
     R"({"data":[{"ssid":"a","mac":"m","channel":1,"encrypt":1,"tkip_aes":1,"wifi_signal":1,"record":1,"password":"pw"}],"header":{"cmd":28,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.router.wlanList.at(0).password, "pw"); }},
    {"DisksEmptyData", 30, R"({"data":[],"header":{"cmd":30,"error":0}})", 0,
     [](const client_info& c) {
         // An empty data array still succeeds: diskDir reads as 1 and no disks are listed.
         EXPECT_EQ(c.diskDir, 1);
         EXPECT_TRUE(c.disks.empty());
     }},
    {"DisksWithIds", 30,
     R"({"data":[{"diskDir":2,"diskInfoList":[{"displayName":"A","path":"/a","size":9,"avSize":1,"diskType":1,"auth":1,"pid":4660,"vid":22136,"fsType":"exfat"}]}],"header":{"cmd":30,"error":0}})",
     0,
     [](const client_info& c) {
         // pid and vid come through as plain integers; a disk with size 0 instead fails with
         // TQ_DISK_SIZE_INVALID.
         EXPECT_EQ(c.diskDir, 2);
         ASSERT_EQ(c.disks.size(), 1u);
         EXPECT_EQ(c.disks[0].pid, 4660);
         EXPECT_EQ(c.disks[0].vid, 22136);
     }},
    {"DisksSizeZero", 30,
     R"({"data":[{"diskDir":2,"diskInfoList":[{"displayName":"A","path":"/a","size":0,"avSize":1}]}],"header":{"cmd":30,"error":0}})",
     TQ_DISK_SIZE_INVALID, nullptr},
    {"FileShareOptionalMembers", 34, R"({"data":[{"user":"guest","port":445}],"header":{"cmd":34,"error":0}})", 0,
     [](const client_info& c) {
         // Members not sent, such as path, stay empty without an error.
         EXPECT_EQ(c.router.fileShare.user, "guest");
         EXPECT_EQ(c.router.fileShare.port, 445);
         EXPECT_EQ(c.router.fileShare.path, "");
     }},
    {"MediaShareNoMembers", 36, R"({"data":[{}],"header":{"cmd":36,"error":0}})", 0, nullptr},
    {"KeyedSwitchObject", 72, R"({"data":{"key":"dlna","enable":1},"header":{"cmd":72,"error":0}})", 0,
     [](const client_info& c) {
         // For cmd 72 data is a single object; key is required, and an array in its place gives
         // TQ_ERR_JSON.
         EXPECT_EQ(c.router.key, "dlna");
         EXPECT_EQ(c.enable, 1);
     }},
    {"KeyedSwitchWithoutKey", 72, R"({"data":{"enable":1},"header":{"cmd":72,"error":0}})", TQ_ERR_JSON, nullptr},
    {"KeyedSwitchArrayData", 72, R"({"data":[{"key":"x"}],"header":{"cmd":72,"error":0}})", TQ_ERR_JSON, nullptr},
    {"RebootTime", 75, R"({"data":[{"reboot_time":3}],"header":{"cmd":75,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.router.reboot_time, 3); }},
    {"WiredSettings", 26,
     R"({"data":[{"mode":1,"is_cable_in":1,"ip":"192.168.1.2","netmask":"255.255.255.0","gateway":"192.168.1.1","dns1":"1.1.1.1","dns2":"8.8.8.8","mac":"AA"}],"header":{"cmd":26,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.router.wired.gateway, "192.168.1.1"); }},
    {"WifiTwoRadios", 21,
     R"({"data":[{"wifi_type":1,"disabled":0,"ssid":"a","encrypt":1,"tkip_aes":1,"wifi_password":"p","mac":"M","addr":"10.0.0.1","netmask":"255.0.0.0","bcast":"10.255.255.255"},{"wifi_type":2,"disabled":1,"ssid":"b","encrypt":1,"tkip_aes":1,"wifi_password":"q"}],"header":{"cmd":21,"error":0}})",
     0,
     [](const client_info& c) {
         // Both radio objects are kept in order, while addr is read from the first, the only one
         // that sends it.
         ASSERT_EQ(c.router.wifi.radios.size(), 2u);
         EXPECT_EQ(c.router.wifi.radios[1].ssid, "b");
         EXPECT_EQ(c.router.wifi.addr, "10.0.0.1");
     }},
    {"UpstreamLink", 23,
     R"({"data":[{"is_connect":1,"mac":"m","ssid":"s","password":"p","channel":11,"encrypt":1,"tkip_aes":0,"addr":"a","netmask":"n","bcast":"b","gateway":"g"}],"header":{"cmd":23,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.router.ap.channel, 11); }},
    {"DiskDirection", 61, R"({"data":[{"detect_st":1,"disk_st":2}],"header":{"cmd":61,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.router.disk_st, 2); }},
    {"NoResultRowReturnsBoxError", 66, R"({"header":{"cmd":66,"error":7}})", 7, nullptr},
    {"NoResultRowSuccess", 66, R"({"header":{"cmd":66,"error":0}})", 0, nullptr},
    {"UnknownAnswerCommand", 99, R"({"header":{"cmd":99,"error":0}})", TQ_ERR_UNKNOWN_CMD,
     [](const client_info& c) { EXPECT_EQ(c.retstr, "input cmd is not finished!"); }},
};

// Test names come from name, so each row's name must be unique.
INSTANTIATE_TEST_SUITE_P(Answers, RouterReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

}  // namespace
