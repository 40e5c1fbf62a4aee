// The whole authorisation road on loopback: the client asks zelvik-cloudsim
// for an authorisation over verified HTTPS, subscribes over TLS to a real
// mosquitto, and the emulated phone publishes the authorisation and reads
// the reply on its own topic.
#include "base/easy_log.h"
#include "tq_client/codec/json_util.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqsllib/tqsl.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <mutex>

using namespace testsupport;

namespace {

constexpr const char* kAppId = "app0test0000002";
constexpr const char* kAppKey = "s3cretkey0000000000000000000002";
constexpr const char* kUser = "devices";
constexpr const char* kPassword = "phoneP4s";

struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
};
Received g_received;

void authListener(const char* code, const char* text)
{
    std::lock_guard lock(g_received.mutex);
    g_received.calls.emplace_back(code, text);
}

class CloudAuthFlowTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    TempDir certDir;
    TestPki pki;
    MosquittoBroker broker {pki, kUser, kPassword};
    std::unique_ptr<CloudSim> sim;
    std::string authUrl;
    std::string authId;
    int expiry = 0;

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        ASSERT_TRUE(broker.start()) << broker.log();
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        setenv("OMBRIX_APP_ID", kAppId, 1);
        setenv("OMBRIX_APP_SECRET", kAppKey, 1);
        setenv("OMBRIX_HTTP_CA_FILE", pki.caCert().c_str(), 1);
        setenv("OMBRIX_HTTP_VERBOSE", "0", 1);
        broker.exportClientSettings();
        sim = std::make_unique<CloudSim>(pki);
        ASSERT_TRUE(sim->ok());
        setenv("OMBRIX_TQSL_BASE_URL", sim->baseUrl().c_str(), 1);
        {
            std::lock_guard lock(g_received.mutex);
            g_received.calls.clear();
        }

        ASSERT_EQ(tqslInit(kAppId, kAppKey), 0);
        ASSERT_EQ(tqslTQSLRACreate(certDir.path().c_str()), 0) << readFile(logs.file("lib_log.txt"));
        ASSERT_EQ(tqslTQSLRASetAuthListener(&authListener), 0);
        ASSERT_EQ(tqslRequestAuthStart(authUrl, authId, expiry), 0) << sim->output();
    }
    void TearDown() override { tqslTQSLRADestroy(); }

    // Runs the emulated phone; returns its exit status, its output in `out`.
    int phone(const std::string& extra, std::string& out, int timeoutMs = 10000) const
    {
        return runCommand(binPath("zelvik-cloudsim") + " phone --broker ssl://127.0.0.1:" +
                              std::to_string(broker.port()) + " --auth-id " + authId + " --timeout-ms " +
                              std::to_string(timeoutMs) + " " + extra + " 2>&1",
                          &out);
    }
    static std::string replyOf(const std::string& out)
    {
        size_t at = out.find("reply: ");
        return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
    }
    static void expectReply(const std::string& reply, int code, const std::string& text)
    {
        tqjson::Ptr o(json_tokener_parse(reply.c_str()));
        ASSERT_TRUE(o) << reply;
        json_object* v = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(o.get(), "error_code", &v));
        EXPECT_EQ(json_object_get_int(v), code) << reply;
        ASSERT_TRUE(json_object_object_get_ex(o.get(), "error_msg", &v));
        EXPECT_EQ(json_object_get_string(v), text);
        ASSERT_TRUE(json_object_object_get_ex(o.get(), "services", &v));
        EXPECT_STREQ(json_object_get_string(v), "");
    }
    size_t listenerCalls() const
    {
        std::lock_guard lock(g_received.mutex);
        return g_received.calls.size();
    }
};

// The phone's authorisation reaches the listener, and the phone gets the
// reply from this client's id with its own message id.
TEST_F(CloudAuthFlowTest, PhoneAuthorisationReachesTheListener)
{
    EXPECT_FALSE(authId.empty());
    EXPECT_EQ(authUrl, "https://127.0.0.1/sl/auth?code=" + authId);
    EXPECT_EQ(expiry, 120);
    std::string out;
    ASSERT_EQ(phone("--from-id R7phone --code AUTH-555 --msg-id 77", out), 0) << out;
    std::string reply = replyOf(out);
    EXPECT_NE(reply.find("\"fromId\":\"" + authId + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msgId\":77"), std::string::npos) << reply;
    expectReply(reply, 0, "success");
    ASSERT_EQ(listenerCalls(), 1u);
    std::lock_guard lock(g_received.mutex);
    EXPECT_EQ(g_received.calls[0].first, "AUTH-555");
    EXPECT_EQ(g_received.calls[0].second, "callback tqsl auth listener");
    EXPECT_EQ(tqslLastAuthCode(), "AUTH-555");
    // The code is a credential: it never reaches the log.
    EXPECT_EQ(readFile(logs.file("lib_log.txt")).find("AUTH-555"), std::string::npos);
}

// A request without "msgId" gets no reply and reaches no listener.
TEST_F(CloudAuthFlowTest, MessageWithoutMsgIdGetsNoReply)
{
    std::string out;
    EXPECT_EQ(phone("--no-msg-id --code C1", out, 3000), 2) << out;
    EXPECT_NE(out.find("no reply"), std::string::npos);
    EXPECT_EQ(listenerCalls(), 0u);
}

// An authorisation without "auth_code" is answered 101 "argument error".
TEST_F(CloudAuthFlowTest, MessageWithoutAuthCodeIsAnArgumentError)
{
    std::string out;
    ASSERT_EQ(phone("--no-code --msg-id 5", out), 0) << out;
    expectReply(replyOf(out), 101, "argument error");
    EXPECT_EQ(listenerCalls(), 0u);
}

// A user-information message has no listener in this program.
TEST_F(CloudAuthFlowTest, UserInformationIsAnUnknownError)
{
    std::string out;
    ASSERT_EQ(phone("--msg-id 6 --services '{\"tqmsg_sl_user_info\":{\"nick_name\":\"n\",\"user_image\":\"i\"}}'", out),
              0)
        << out;
    expectReply(replyOf(out), 100, "unknow error");
}

// After a broker restart the client reconnects, subscribes again and the
// same listener still receives the code.
TEST_F(CloudAuthFlowTest, BrokerRestartKeepsTheListener)
{
    ASSERT_TRUE(broker.restart());
    std::string out;
    // The phone retries until the client's re-subscription is in place.
    bool answered = waitUntil([&] { return phone("--code AFTER-RESTART --msg-id 9", out, 1500) == 0; },
                              std::chrono::seconds(45));
    ASSERT_TRUE(answered) << out << readFile(logs.file("lib_log.txt"));
    expectReply(replyOf(out), 0, "success");
    std::lock_guard lock(g_received.mutex);
    ASSERT_FALSE(g_received.calls.empty());
    EXPECT_EQ(g_received.calls.back().first, "AFTER-RESTART");
}

// A second start gets a new id and its own topic.
TEST_F(CloudAuthFlowTest, NewStartGetsANewId)
{
    std::string url2, id2;
    int expiry2 = 0;
    ASSERT_EQ(tqslRequestAuthStart(url2, id2, expiry2), 0);
    EXPECT_NE(id2, authId);
    authId = id2;
    std::string out;
    ASSERT_EQ(phone("--code SECOND --msg-id 3", out), 0) << out;
    EXPECT_NE(replyOf(out).find("\"fromId\":\"" + id2 + "\""), std::string::npos);
}

}  // namespace
