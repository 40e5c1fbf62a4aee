// Discovery messages: what the client puts on the wire and which answers it
// accepts.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <ostream>
#include <string>
#include <vector>

#include "tq_client/discovery_task/device_list.h"
#include "tq_client/discovery_task/discovery_message.h"

using namespace discovery;

namespace {

// The client's model codes in the order requests list them; requests built from this list carry
// type 101.
const std::vector<std::string> kClientCodes = {"V7", "R4"};

// Returns member names in iteration order, which json-c keeps as insertion order, so comparing the
// vector checks the members' order as well as their names.
std::vector<std::string> memberNames(json_object* obj)
{
    std::vector<std::string> names;
    // The macro declares both key and val; only the key is used, so val is cast to void.
    json_object_object_foreach(obj, key, val)
    {
        (void)val;
        names.emplace_back(key);
    }
    return names;
}

}  // namespace

// One row of the model table: the client's codes, the box's fw_device_type and family number, and
// whether modelAccepted must take it; name labels the generated test.
struct ModelCase {
    const char* name;
    std::vector<std::string> codes;
    const char* fwDeviceType;
    int type;
    bool accepted;
};

// gtest calls this to show a failing parameter, so a failure names its row instead of dumping the
// struct's bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelCheck : public ::testing::TestWithParam<ModelCase> {};

// Guards against accepting boxes of other families or refusing our own.
TEST_P(ModelCheck, AcceptsOnlySupportedModels)
{
    const ModelCase& c = GetParam();
    EXPECT_EQ(modelAccepted(c.codes, c.fwDeviceType, c.type), c.accepted);
}

// 64 filler codes put R4 at position 65; the AtMost64Codes row expects refusal, so modelAccepted
// must read no more than the first 64 codes.
std::vector<std::string> manyCodesThenR4()
{
    std::vector<std::string> codes(64, "X1");
    codes.push_back("R4");
    return codes;
}

// The lambda turns each row's name into the test's suffix, so names must be unique and valid
// identifiers; the StopsAtEmptyCode row shows an empty code ends the list, hiding the R4 after it.
INSTANTIATE_TEST_SUITE_P(
    Discovery, ModelCheck,
    ::testing::Values(
        ModelCase{"CodeR4", kClientCodes, "R4", 0, true},
        ModelCase{"CodeV7", kClientCodes, "V7", 0, true},
        // The first family-4 row is K4M, which the client does not support.
        ModelCase{"K7Family4", kClientCodes, "K7", 4, false},
        // The first family-101 row is V7: any code of family 101 passes.
        ModelCase{"Family101AnyCode", kClientCodes, "ZZ", 101, true},
        ModelCase{"Family101WithoutV7", {"R4"}, "ZZ", 101, false},
        ModelCase{"R3NoFamily", kClientCodes, "R3", 0, false},
        ModelCase{"UnknownFamily", kClientCodes, "ZZ", 999, false},
        ModelCase{"StopsAtEmptyCode", {"V7", "", "R4"}, "R4", 0, false},
        ModelCase{"AtMost64Codes", manyCodesThenR4(), "R4", 0, false}),
    [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

// Guards against a request the box cannot read: header only, members in the
// order cmd, seq, error, support_device_types, type.
TEST(DiscoveryRequest, HeaderOnlyWithModelCodesAndFamily)
{
    // All three commands must give the same header apart from cmd: seq and error stay 0 and type
    // stays 101 whatever the command.
    for (int cmd : {kCmdSearch, kCmdDescribe, kCmdKeepAlive}) {
        std::string text;
        ASSERT_EQ(buildDiscoveryRequest(cmd, kClientCodes, text), 0);
        // A null root means the builder produced text json-c cannot parse; the text is printed
        // with the failure.
        json_object* root = json_tokener_parse(text.c_str());
        ASSERT_NE(root, nullptr) << text;
        EXPECT_EQ(memberNames(root), std::vector<std::string>{"header"});
        json_object* header = json_object_object_get(root, "header");
        EXPECT_EQ(memberNames(header),
                  (std::vector<std::string>{"cmd", "seq", "error", "support_device_types", "type"}));
        EXPECT_EQ(json_object_get_int(json_object_object_get(header, "cmd")), cmd);
        EXPECT_EQ(json_object_get_int(json_object_object_get(header, "seq")), 0);
        EXPECT_EQ(json_object_get_int(json_object_object_get(header, "error")), 0);
        EXPECT_EQ(json_object_get_int(json_object_object_get(header, "type")), 101);
        json_object* types = json_object_object_get(header, "support_device_types");
        // One object per code, each with a single support_device_type member, in the same order as
        // kClientCodes.
        ASSERT_EQ(json_object_array_length(types), 2u);
        EXPECT_STREQ(json_object_get_string(
                         json_object_object_get(json_object_array_get_idx(types, 0), "support_device_type")),
                     "V7");
        EXPECT_STREQ(json_object_get_string(
                         json_object_object_get(json_object_array_get_idx(types, 1), "support_device_type")),
                     "R4");
        // Objects fetched with json_object_object_get are borrowed from root, so this one put
        // frees the whole tree.
        json_object_put(root);
    }
}

// The request's exact bytes: the spaced text form of every request, with
// no blank after a comma (also between array elements).
TEST(DiscoveryRequest, GoldenBytes)
{
    std::string text;
    ASSERT_EQ(buildDiscoveryRequest(kCmdSearch, kClientCodes, text), 0);
    // Compared byte for byte: members are separated by a comma and a blank, while the two array
    // elements are joined by a bare comma, so any change in the builder's spacing fails here.
    EXPECT_EQ(text, "{ \"header\": { \"cmd\": " + std::to_string(kCmdSearch) +
                        ", \"seq\": 0, \"error\": 0, \"support_device_types\": [ { \"support_device_type\": \"V7\" },"
                        "{ \"support_device_type\": \"R4\" } ], \"type\": 101 } }");
}

// The family follows the last listed code; an unknown code gives 0.
TEST(DiscoveryRequest, FamilyOfLastCode)
{
    std::string text;
    // QQ has no known family, so type becomes 0 even though V7 before it has one; only the last
    // code counts.
    ASSERT_EQ(buildDiscoveryRequest(kCmdSearch, {"V7", "QQ"}, text), 0);
    // Searching for the substring keeps this test independent of the rest of the layout.
    EXPECT_NE(text.find("\"type\": 0"), std::string::npos) << text;
}

// An answer text that parseDiscoveryAnswer must refuse, with a name for the generated test.
struct BadAnswer {
    const char* name;
    const char* text;
};

void PrintTo(const BadAnswer& c, std::ostream* os) { *os << c.name; }

class RejectedAnswer : public ::testing::TestWithParam<BadAnswer> {};

// Guards against acting on answers that are not a discovery envelope.
TEST_P(RejectedAnswer, IsRefused)
{
    DiscoveryAnswer a;
    // Every refused shape, empty and truncated text included, must give the same code -10002.
    EXPECT_EQ(parseDiscoveryAnswer(GetParam().text, a), -10002);
}

// Rows cover text that is not JSON, cut-off JSON, a top-level array, a missing header, a header
// that is no object, a header without cmd, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Discovery, RejectedAnswer,
    ::testing::Values(BadAnswer{"NotJson", "hello"}, BadAnswer{"Truncated", "{ \"header\": { \"cmd\": 1024 "},
                      BadAnswer{"Array", "[1,2]"}, BadAnswer{"NoHeader", "{ \"data\": [] }"},
                      BadAnswer{"HeaderNotObject", "{ \"header\": 5 }"},
                      BadAnswer{"NoCmd", "{ \"header\": { \"seq\": 0 } }"}, BadAnswer{"Empty", ""}),
    [](const ::testing::TestParamInfo<BadAnswer>& i) { return std::string(i.param.name); });

// Guards against overrunning the record's fields with long texts from a box.
TEST(DiscoveryAnswerRecord, LongTextsAreCutToWhatTheRecordKeeps)
{
    // 600 characters is longer than any field; the expected lengths show what each keeps: 63 for
    // device_name, model and fw_device_type, 47 for device_id, 31 for mac, p2pUuid and
    // miscellaneous.
    const std::string longText(600, 'a');
    // fw_device_type sits in the header, the other texts in the first data element; cmd 1025 with
    // a data array is what sets hasDescription.
    const std::string text = std::string("{ \"data\": [ { \"device_name\": \"") + longText + "\", \"mac\": \"" +
                             longText + "\", \"device_id\": \"" + longText + "\", \"p2pUuid\": \"" + longText +
                             "\", \"port\": 13111, \"suppServ\": 3, \"miscellaneous\": \"" + longText +
                             "\", \"model\": \"" + longText +
                             "\" } ], \"header\": { \"cmd\": 1025, \"type\": 101, \"fw_device_type\": \"" + longText +
                             "\" } }";
    DiscoveryAnswer a;
    ASSERT_EQ(parseDiscoveryAnswer(text, a), 0);
    ASSERT_TRUE(a.hasDescription);
    // The IP comes from the caller, since the answer text carries no ip member.
    const tq_device rec = recordFromAnswer("127.0.0.30", a);
    EXPECT_STREQ(rec.ip, "127.0.0.30");
    EXPECT_EQ(std::string(rec.device_name).size(), 63u);
    EXPECT_EQ(std::string(rec.mac).size(), 31u);
    EXPECT_EQ(std::string(rec.device_id).size(), 47u);
    EXPECT_EQ(std::string(rec.p2pUuid).size(), 31u);
    EXPECT_EQ(std::string(rec.miscellaneous).size(), 31u);
    EXPECT_EQ(std::string(rec.model).size(), 63u);
    EXPECT_EQ(std::string(rec.fw_device_type).size(), 63u);
    EXPECT_EQ(rec.port, 13111);
    EXPECT_EQ(rec.suppServ, 3);
}

TEST(DiscoveryBroadcast, AnyAddressMeansLimitedBroadcast)
{
    EXPECT_EQ(broadcastDestination("0.0.0.0"), "255.255.255.255");
    EXPECT_EQ(broadcastDestination("127.255.255.255"), "127.255.255.255");
}
