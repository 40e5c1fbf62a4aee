// The authorisation service against the cloud emulator over verified HTTPS:
// answer codes mapped to results, signatures the emulator checks, commands
// 102 to 104 on the wire, and the replies to topic messages.
#include "base/easy_log.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqsllib/tqsl.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace {

// Shared with the emulator through the environment set in SetUp; the confirm test also rebuilds
// the signed resource with it.
constexpr const char* kAppId = "app0test0000001";
constexpr const char* kAppKey = "s3cretkey0000000000000000000001";

// Each test gets its own app data, log directory and PKI, then a library initialised with this
// app's id and key.
class CloudAuthTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    TestPki pki;

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        // Library and application logs go into the test's directory; log() reads the library log
        // back.
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        // The emulator inherits these: both sides share id, key and excerpt position.
        setenv("OMBRIX_APP_ID", kAppId, 1);
        setenv("OMBRIX_APP_SECRET", kAppKey, 1);
        // The same 7 that the confirm test passes to referenceSignature.
        setenv("OMBRIX_TQSL_SSIG_OFFSET", "7", 1);
        // The certificate tests override this after SetUp.
        setenv("OMBRIX_HTTP_CA_FILE", pki.caCert().c_str(), 1);
        setenv("OMBRIX_HTTP_VERBOSE", "0", 1);
        // Runs after the environment is set; WrongKeyIsRefusedByTheCloud calls it again with
        // another key.
        ASSERT_EQ(tqslInit(kAppId, kAppKey), 0);
    }
    void TearDown() override { tqslTQSLRADestroy(); }

    std::string log() const { return readFile(logs.file("lib_log.txt")); }
};

// errorCode is forced on the emulator; result is what tqslRequestAuthStart should return for it.
struct CodeCase {
    int errorCode;
    int result;
};

class CloudAuthCodeTest : public CloudAuthTest, public ::testing::WithParamInterface<CodeCase> {};

// Each error answer ends the start with its result and leaves the caller's
// texts as they were.
TEST_P(CloudAuthCodeTest, ErrorAnswerGivesItsResult)
{
    // Each code gets its own emulator, started with that forced error.
    CloudSim sim(pki, {"--error-code", std::to_string(GetParam().errorCode)});
    ASSERT_TRUE(sim.ok()) << sim.output();
    // The base URL is known only once the emulator is up, so it is set in each test.
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    // Sentinel values that an error answer must leave as they are.
    std::string url = "untouched", id = "untouched";
    int expiry = -5;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), GetParam().result) << sim.output();
    EXPECT_EQ(url, "untouched");
    EXPECT_EQ(id, "untouched");
    EXPECT_EQ(expiry, -5);
    EXPECT_NE(log().find("error: " + std::to_string(GetParam().errorCode) + ", errMsg: forced error"),
              std::string::npos);
}

// 10000 maps to a negative result, unlike the others. 424242, not one of the listed codes, gives
// 11000, the result the TLS and incomplete-answer tests also expect.
INSTANTIATE_TEST_SUITE_P(Codes, CloudAuthCodeTest,
                         ::testing::Values(CodeCase {20014, 13110}, CodeCase {10000, -10010}, CodeCase {10001, 13108},
                                           CodeCase {10002, 13106}, CodeCase {20001, 10103}, CodeCase {20013, 13112},
                                           CodeCase {20015, 13111}, CodeCase {20017, 13109}, CodeCase {424242, 11000}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.errorCode); });

// The emulator recomputes the signature; a client with another key is refused.
TEST_F(CloudAuthTest, WrongKeyIsRefusedByTheCloud)
{
    CloudSim sim(pki);
    ASSERT_TRUE(sim.ok());
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    // Re-initialises with a key the emulator does not hold, after SetUp initialised with the right
    // one.
    ASSERT_EQ(tqslInit(kAppId, "some-other-key"), 0);
    std::string url, id;
    int expiry = 0;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), 13106);
    // The emulator answered 10002, which the table above maps to 13106.
    EXPECT_NE(sim.output().find("\"error_code\":10002"), std::string::npos) << sim.output();
}

// A correct answer fills the outputs; with no messaging the subscription fails.
TEST_F(CloudAuthTest, AnswerIsReadBeforeTheSubscription)
{
    // A fixed id and expiry, so the outputs can be compared exactly.
    CloudSim sim(pki, {"--auth-id", "fixedid01", "--expiry", "90"});
    ASSERT_TRUE(sim.ok());
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    std::string url, id;
    int expiry = 0;
    // The -1 comes from the subscription, yet the outputs are already filled, because the answer
    // is read first.
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), -1);
    EXPECT_EQ(url, "https://127.0.0.1/sl/auth?code=fixedid01");
    EXPECT_EQ(id, "fixedid01");
    EXPECT_EQ(expiry, 90);
    // The topic name ends with the id from the answer.
    EXPECT_NE(log().find("add p2p listener fail, topic: tqsl/p2p/consumerId@@@fixedid01"), std::string::npos);
}

// The web service's certificate is checked against the configured CA.
TEST_F(CloudAuthTest, UntrustedServiceIsRefused)
{
    CloudSim sim(pki);
    ASSERT_TRUE(sim.ok());
    TestPki other("Some Other CA");
    ASSERT_TRUE(other.ok());
    // A second CA, which did not issue the emulator's certificate, replaces the one SetUp
    // configured.
    setenv("OMBRIX_HTTP_CA_FILE", other.caCert().c_str(), 1);
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    std::string url, id;
    int expiry = 0;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), 11000);
    EXPECT_TRUE(id.empty());
    // The emulator may log the failed handshake after the client has returned, so the test polls
    // for up to five seconds.
    EXPECT_TRUE(waitUntil([&] { return sim.output().find("TLS handshake failed") != std::string::npos; },
                          std::chrono::seconds(5)));
}

// A certificate from the trusted CA but for another host name is refused.
TEST_F(CloudAuthTest, CertificateForAnotherHostIsRefused)
{
    // The certificate names only elsewhere.invalid, and the CA file set below matches it, so the
    // refusal rests on the name alone.
    TestPki elsewhere("Ombrix Test CA", "DNS:elsewhere.invalid");
    ASSERT_TRUE(elsewhere.ok());
    CloudSim sim(elsewhere);
    ASSERT_TRUE(sim.ok());
    setenv("OMBRIX_HTTP_CA_FILE", elsewhere.caCert().c_str(), 1);
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    std::string url, id;
    int expiry = 0;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), 11000);
    // The emulator never logged the request path, so the client stopped before sending it.
    EXPECT_EQ(sim.output().find("/sl/getAuthUrl"), std::string::npos) << sim.output();
}

// An answer without "authID" is a failure, not an empty id.
TEST_F(CloudAuthTest, IncompleteAnswerFails)
{
    // The answer holds authUrl and another member, but no authID.
    RecordingHttpServer server(200, R"({"error_code":0,"error_msg":"ok","data":{"authUrl":"u","exprect":5}})");
    setenv("OMBRIX_TQSL_BASE_URL", server.url("").c_str(), 1);
    std::string url, id;
    int expiry = 0;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), 11000);
    // url stays empty as well: nothing is written when the answer is incomplete.
    EXPECT_TRUE(url.empty());
}

// cmd selects the command; verb and cmdArg are what must appear on the wire; body is the expected
// POST body, or null for a GET.
struct ConfirmCase {
    int cmd;
    const char* verb;
    int cmdArg;
    const char* body;
};

class CloudConfirmTest : public CloudAuthTest, public ::testing::WithParamInterface<ConfirmCase> {};

// Commands 102 to 104: the phone's URL with the command, id and signature
// appended, the signature over its path and code, and the body for POSTs.
TEST_P(CloudConfirmTest, RequestOnTheWire)
{
    const ConfirmCase& c = GetParam();
    // platformType and os are checked only for 102.
    RecordingHttpServer server(200, R"({"error_code":0,"error_msg":"ok","data":{"platformType":2,"os":3}})");
    TqslConfirmArgs args;
    // The phone's URL already carries a query, and the library appends to it.
    args.url = server.url("/sl/confirm?code=abc123&x=1");
    args.nickName = "nick";
    args.userImage = "img";
    args.authCode = "code9";
    TqslConfirmResult result;
    ASSERT_EQ(tqslRunConfirmCommand(c.cmd, args, result), 0);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& r = reqs[0];
    // Expected start of the request: the original query, then cmd, AppId and ssig, in that order.
    std::string head = std::string(c.verb) + " /sl/confirm?code=abc123&x=1&cmd=" + std::to_string(c.cmdArg) +
                       "&AppId=" + kAppId + "&ssig=";
    // rfind(head, 0) == 0 tests that r starts with head.
    ASSERT_EQ(r.rfind(head, 0), 0u) << r;
    // The signature runs up to the space before the HTTP version.
    std::string ssig = r.substr(head.size(), r.find(' ', head.size()) - head.size());
    // 8 is the length of "\r\nDATE: ".
    size_t dateAt = r.find("\r\nDATE: ") + 8;
    std::string date = r.substr(dateAt, r.find("\r\n", dateAt) - dateAt);
    std::string md5, type;
    if (c.body != nullptr) {
        // 13 skips "Content-MD5: ", and the 32 hex characters after it are the MD5.
        md5 = r.substr(r.find("Content-MD5: ") + 13, 32);
        type = "application/x-www-form-urlencoded";
        // The body ends the request.
        EXPECT_EQ(r.substr(r.size() - std::string(c.body).size()), c.body);
    } else {
        // A GET has no Content-MD5, so its MD5 and type lines stay empty in the signed text.
        EXPECT_EQ(r.find("Content-MD5"), std::string::npos);
    }
    // The signed resource holds AppId, cmd and code in sorted order; x=1 is on the wire but is not
    // signed.
    std::string toSign = std::string(c.verb) + "\n" + md5 + "\n" + type + "\n" + date +
                         "\nx-amz-meta-checksumalgorithm:crc32\n/sl/confirm?AppId=" + kAppId +
                         "&cmd=" + std::to_string(c.cmdArg) + "&code=abc123";
    // Offset 7, as set in the environment.
    EXPECT_EQ(ssig, referenceSignature(toSign, kAppKey, 7));
    if (c.cmd == 102) {
        EXPECT_EQ(result.platformType, 2);
        EXPECT_EQ(result.os, 3);
    }
}

// 102 is a GET with cmd=2; 103 and 104 are POSTs with cmd=1 and cmd=0 and their JSON bodies.
INSTANTIATE_TEST_SUITE_P(Commands, CloudConfirmTest,
                         ::testing::Values(ConfirmCase {102, "GET", 2, nullptr},
                                           ConfirmCase {103, "POST", 1, R"({"nickName":"nick","userImage":"img"})"},
                                           ConfirmCase {104, "POST", 0, R"({"authCode":"code9"})"}),
                         [](const auto& info) { return "Cmd" + std::to_string(info.param.cmd); });

TEST_F(CloudAuthTest, UnknownCommandIsRefused)
{
    TqslConfirmResult result;
    // 101 is not one of the confirm commands.
    EXPECT_EQ(tqslRunConfirmCommand(101, TqslConfirmArgs {}, result), 11000);
    EXPECT_NE(log().find("INVALIDE_COMMAND"), std::string::npos);
}

// services is the topic message; code and text are the reply it should get.
struct TopicCase {
    const char* name;
    std::string services;
    int code;
    const char* text;
};

class CloudTopicTest : public CloudAuthTest, public ::testing::WithParamInterface<TopicCase> {};

// The reply code and text a phone sees for each kind of message (no
// authorisation listener installed here).
TEST_P(CloudTopicTest, ReplyCodeAndText)
{
    std::string text;
    EXPECT_EQ(tqslHandleTopicServices(GetParam().services, text), GetParam().code);
    EXPECT_EQ(text, GetParam().text);
}

// A complete user-info message answers 100, while incomplete or unparsable messages answer 101.
INSTANTIATE_TEST_SUITE_P(
    Messages, CloudTopicTest,
    ::testing::Values(TopicCase {"NotJson", "{oops", 101, "argument error"},
                      TopicCase {"NeitherMember", R"({"other":{}})", 101, "argument error"},
                      TopicCase {"AuthWithoutCode", R"({"tqmsg_sl_auth":{}})", 101, "argument error"},
                      TopicCase {"AuthWithoutListener", R"({"tqmsg_sl_auth":{"auth_code":"c1"}})", 102,
                                 "auth listener error"},
                      TopicCase {"UserInfo", R"({"tqmsg_sl_user_info":{"nick_name":"n","user_image":"i"}})", 100,
                                 "unknow error"},
                      TopicCase {"UserInfoWithoutImage", R"({"tqmsg_sl_user_info":{"nick_name":"n"}})", 101,
                                 "argument error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener that does nothing, there only to pass a non-null pointer.
void ignoreCode(const char*, const char*) {}

TEST_F(CloudAuthTest, ArgumentsAreChecked)
{
    EXPECT_EQ(tqslInit(nullptr, "k"), -10000);
    EXPECT_EQ(tqslInit("id", ""), -10000);
    EXPECT_EQ(tqslTQSLRACreate(""), -10000);
    EXPECT_EQ(tqslTQSLRASetAuthListener(nullptr), -10000);
    // Non-null, but the RA was never created because the create above with an empty path failed,
    // so the call gives -10009 and a log line.
    EXPECT_EQ(tqslTQSLRASetAuthListener(&ignoreCode), -10009);
    EXPECT_NE(log().find("msgs no init"), std::string::npos);
    // The bundle file does not exist, so creating the RA with a real directory still fails with
    // -10009.
    setenv("OMBRIX_MQTT_CERT_BUNDLE_FILE", logs.file("absent.pem").c_str(), 1);
    EXPECT_EQ(tqslTQSLRACreate(logs.path().c_str()), -10009);
}

}  // namespace
