// Cloud messaging against a real mosquitto broker over TLS: replies on the
// requester's topic with the reply layout, no reply for broken requests,
// re-subscription after a broker restart, and the broker's certificate
// checked against the certificate file, which is rewritten only when it differs.
#include "base/easy_log.h"
#include "tq_client/codec/json_util.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqmsgs/tqmsgs.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace testsupport;

namespace {

constexpr const char* kUser = "devices";
constexpr const char* kPassword = "t3stPass";
constexpr const char* kOwnTopic = "tqsl/p2p/consumerId@@@me42";

struct CertPathCase {
    std::string dir;
    std::string path;
};

class MqttCertPathTest : public ::testing::TestWithParam<CertPathCase> {};

TEST_P(MqttCertPathTest, JoinsFolderAndName)
{
    EXPECT_EQ(tqmsgsCertPath(GetParam().dir), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, MqttCertPathTest,
                         ::testing::Values(CertPathCase {"/a/tqls", "/a/tqls/tq_sert.pem"},
                                           CertPathCase {"/a/tqls/", "/a/tqls/tq_sert.pem"},
                                           CertPathCase {"/", "/tq_sert.pem"},
                                           // a one-character folder is still a folder
                                           CertPathCase {".", "./tq_sert.pem"}));

// Guards against rewriting (and touching) a certificate file that is already right,
// and against leaving a stale one in place.
TEST(MqttCertFile, WrittenOnlyWhenItDiffers)
{
    ScopedAppData appData;
    TempDir dir;
    const std::string path = tqmsgsCertPath(dir.path());
    const std::string bundle = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    ASSERT_EQ(tqmsgsWriteCertFile(path, bundle), 0);
    EXPECT_EQ(readFile(path), bundle);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(utime(path.c_str(), &old), 0);
    EXPECT_EQ(tqmsgsWriteCertFile(path, bundle), 1);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);

    std::string sameSize = bundle;
    sameSize[30] = 'B';
    EXPECT_EQ(tqmsgsWriteCertFile(path, sameSize), 0);
    EXPECT_EQ(readFile(path), sameSize);
    EXPECT_EQ(tqmsgsWriteCertFile(path, "short"), 0);
    EXPECT_EQ(readFile(path), "short");
}

struct TopicCase {
    std::string topic;
    std::string ownId;
    std::string replyTopic;  // for requester "R9"
};

class MqttTopicRuleTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(MqttTopicRuleTest, ReplyGoesToTheRequesterTopic)
{
    EXPECT_EQ(tqmsgsTopicOwnId(GetParam().topic), GetParam().ownId);
    EXPECT_EQ(tqmsgsReplyTopic(GetParam().topic, "R9"), GetParam().replyTopic);
}

INSTANTIATE_TEST_SUITE_P(Cases, MqttTopicRuleTest,
                         ::testing::Values(TopicCase {"tqsl/p2p/consumerId@@@abc", "abc", "tqsl/p2p/consumerId@@@R9"},
                                           TopicCase {"a/b@x@y", "y", "a/b@x@R9"},
                                           TopicCase {"a/b/c", "c", "a/b/R9"},
                                           TopicCase {"plain", "plain", "R9"}));

// What a handler saw, shared with the library's thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> services;
    int code = 7;
    bool answer = true;
};
Seen g_seen;

bool recordingHandler(const char*, const TqMsgsRequest& req, TqMsgsResponse& resp, void*)
{
    std::lock_guard lock(g_seen.mutex);
    g_seen.services.push_back(req.services);
    if (!g_seen.answer) {
        return false;
    }
    resp.errorCode = g_seen.code;
    resp.errorMsg = "seven";
    resp.services = "payload";
    return true;
}

class MqttBrokerTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    TempDir certDir;
    TestPki pki;
    MosquittoBroker broker {pki, kUser, kPassword};

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        ASSERT_TRUE(broker.start()) << broker.log();
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        broker.exportClientSettings();
    }

    std::string mqttArgs() const
    {
        return " -h 127.0.0.1 -p " + std::to_string(broker.port()) + " --cafile '" + pki.caCert() + "' -u " + kUser +
               " -P " + kPassword + " -q 1";
    }
    // Publishes one message with the mosquitto command-line client.
    bool publish(const std::string& topic, const std::string& payload) const
    {
        TempDir d;
        writeFile(d.file("m"), payload);
        return runCommand("mosquitto_pub" + mqttArgs() + " -t '" + topic + "' -f '" + d.file("m") + "'") == 0;
    }
    // A subscriber that stops after `count` messages or 20 s.
    std::unique_ptr<ChildProcess> subscribe(const std::string& topic, int count, const TempDir& dir) const
    {
        auto p = std::make_unique<ChildProcess>();
        // Line-buffered, so the SUBACK line shows before the program ends.
        std::vector<std::string> args = {"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "--cafile",
                                         pki.caCert(), "-u", kUser, "-P", kPassword, "-q", "1", "-t", topic,
                                         "-C", std::to_string(count), "-W", "20", "-v", "-d"};
        if (!p->start("stdbuf", args, dir.file("sub.log")) ||
            !p->waitForOutput("SUBACK", std::chrono::seconds(10))) {
            return nullptr;
        }
        return p;
    }
    // Payloads of the messages a subscriber printed ("topic payload" lines).
    static std::vector<std::pair<std::string, std::string>> received(const ChildProcess& p)
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::string text = p.output();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t e = text.find('\n', pos);
            std::string line = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            if (line.rfind("tqsl/", 0) == 0) {
                size_t sp = line.find(' ');
                out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
            }
            if (e == std::string::npos) {
                break;
            }
            pos = e + 1;
        }
        return out;
    }
};

// The reply reaches the requester's topic, from this client's id, with the
// members in the documented order and the handler's answer.
TEST_F(MqttBrokerTest, RequestIsAnsweredOnTheRequesterTopic)
{
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs);
    ASSERT_TRUE(msgs->connected()) << readFile(logs.file("lib_log.txt"));
    EXPECT_EQ(msgs->clientId().rfind("tq_", 0), 0u);
    EXPECT_EQ(readFile(certDir.file("tq_sert.pem")), readFile(pki.caCert()));
    ASSERT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), 0);

    TempDir subDir;
    auto sub = subscribe("tqsl/p2p/consumerId@@@R9", 1, subDir);
    ASSERT_TRUE(sub);
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9","msgId":42,"services":"hi"})"));
    ASSERT_TRUE(waitUntil([&] { return !received(*sub).empty(); }, std::chrono::seconds(15))) << sub->output();
    auto replies = received(*sub);
    EXPECT_EQ(replies[0].first, "tqsl/p2p/consumerId@@@R9");
    const std::string& reply = replies[0].second;
    EXPECT_EQ(reply.rfind(R"({"msgType":"getResp","fromId":"me42","fromType":1,"msgId":42,"msgDate":)", 0), 0u) << reply;
    tqjson::Ptr o(json_tokener_parse(reply.c_str()));
    ASSERT_TRUE(o);
    json_object* v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(o.get(), "msgDate", &v));
    EXPECT_GE(json_object_get_int64(v), before);
    size_t date = reply.find("\"msgDate\"");
    EXPECT_LT(date, reply.find("\"error_code\":7"));
    EXPECT_LT(reply.find("\"error_code\":7"), reply.find("\"error_msg\":\"seven\""));
    EXPECT_LT(reply.find("\"error_msg\":\"seven\""), reply.find("\"services\":\"payload\""));
    std::lock_guard lock(g_seen.mutex);
    ASSERT_EQ(g_seen.services.size(), 1u);
    EXPECT_EQ(g_seen.services[0], "hi");
}

// Requests that lack a member, or whose requester id would leave the reply
// topic's level, get no reply; the next good request still does.
TEST_F(MqttBrokerTest, BrokenRequestsGetNoReply)
{
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs && msgs->connected());
    ASSERT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), 0);
    TempDir subDir;
    auto sub = subscribe("tqsl/p2p/consumerId@@@R9/#", 1, subDir);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9","services":"no id"})"));
    ASSERT_TRUE(publish(kOwnTopic, R"({"msgId":5,"services":"no requester"})"));
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9","msgId":6})"));
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9/x","msgId":7,"services":"nested topic"})"));
    ASSERT_TRUE(publish(kOwnTopic, "not json"));
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9","msgId":8,"services":"good"})"));
    ASSERT_TRUE(waitUntil([&] { return !received(*sub).empty(); }, std::chrono::seconds(15))) << sub->output();
    auto replies = received(*sub);
    EXPECT_EQ(replies[0].first, "tqsl/p2p/consumerId@@@R9");
    EXPECT_NE(replies[0].second.find("\"msgId\":8,"), std::string::npos) << replies[0].second;
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.services, std::vector<std::string> {"good"});
}

// A handler without an answer is replied with code 0 and the fixed text.
TEST_F(MqttBrokerTest, HandlerWithoutAnswerIsRepliedWithCodeZero)
{
    g_seen.answer = false;
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs && msgs->connected());
    ASSERT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), 0);
    TempDir subDir;
    auto sub = subscribe("tqsl/p2p/consumerId@@@R9", 1, subDir);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(publish(kOwnTopic, R"({"fromId":"R9","msgId":3,"services":"x"})"));
    ASSERT_TRUE(waitUntil([&] { return !received(*sub).empty(); }, std::chrono::seconds(15)));
    const std::string reply = received(*sub)[0].second;
    EXPECT_NE(reply.find(R"("error_code":0,"error_msg":"p2p message handler return NULL","services":"")"),
              std::string::npos)
        << reply;
    g_seen.answer = true;
}

// A broker restart under a connected client: it reconnects, subscribes
// again and keeps answering on the same listener.
TEST_F(MqttBrokerTest, BrokerRestartIsSurvived)
{
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs && msgs->connected());
    ASSERT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), 0);
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitUntil([&] { return msgs->connected(); }, std::chrono::seconds(40)))
        << readFile(logs.file("lib_log.txt"));
    TempDir subDir;
    auto sub = subscribe("tqsl/p2p/consumerId@@@R9", 1, subDir);
    ASSERT_TRUE(sub);
    // The re-subscription runs after the connect; publish until it is in place.
    int id = 100;
    bool answered = waitUntil(
        [&] {
            if (!received(*sub).empty()) {
                return true;
            }
            publish(kOwnTopic, R"({"fromId":"R9","msgId":)" + std::to_string(++id) + R"(,"services":"again"})");
            return waitUntil([&] { return !received(*sub).empty(); }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(answered) << readFile(logs.file("lib_log.txt"));
    EXPECT_NE(readFile(logs.file("lib_log.txt")).find(std::string("reSubsribe topic :") + kOwnTopic), std::string::npos);
}

std::mutex g_plainMutex;
std::vector<std::string> g_plain;

void plainCallback(const char*, const char* services, void*)
{
    std::lock_guard lock(g_plainMutex);
    g_plain.push_back(services);
}

// A plain listener gets the "services" member, serialised when it is not a text.
TEST_F(MqttBrokerTest, PlainListenerGetsTheServices)
{
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs && msgs->connected());
    ASSERT_EQ(msgs->addPlainListener("tqsl/p2p/plain", &plainCallback), 0);
    ASSERT_TRUE(publish("tqsl/p2p/plain", R"({"services":"as text"})"));
    ASSERT_TRUE(publish("tqsl/p2p/plain", R"({"services":{"a":1}})"));
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard lock(g_plainMutex);
            return g_plain.size() == 2;
        },
        std::chrono::seconds(15)));
    std::lock_guard lock(g_plainMutex);
    EXPECT_EQ(g_plain[0], "as text");
    EXPECT_EQ(g_plain[1], R"({"a":1})");
}

// A broker that is down when the client starts is reached once it is up,
// and the listener added meanwhile is subscribed then.
TEST_F(MqttBrokerTest, BrokerDownAtStartIsReachedLater)
{
    broker.stop();
    setenv("OMBRIX_MQTT_WAIT_MS", "3000", 1);
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs);
    EXPECT_FALSE(msgs->connected());
    EXPECT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), -1);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return msgs->connected(); }, std::chrono::seconds(40)))
        << readFile(logs.file("lib_log.txt"));
    TempDir subDir;
    auto sub = subscribe("tqsl/p2p/consumerId@@@R9", 1, subDir);
    ASSERT_TRUE(sub);
    int id = 200;
    EXPECT_TRUE(waitUntil(
        [&] {
            publish(kOwnTopic, R"({"fromId":"R9","msgId":)" + std::to_string(++id) + R"(,"services":"late"})");
            return waitUntil([&] { return !received(*sub).empty(); }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(20)));
}

// A broker whose certificate does not come from the trusted CA is refused.
TEST_F(MqttBrokerTest, UntrustedBrokerIsRefused)
{
    TestPki other("Some Other CA");
    ASSERT_TRUE(other.ok());
    setenv("OMBRIX_MQTT_CERT_BUNDLE_FILE", other.caCert().c_str(), 1);
    setenv("OMBRIX_MQTT_WAIT_MS", "3000", 1);
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs);
    EXPECT_FALSE(msgs->connected());
    EXPECT_EQ(msgs->lastConnectResult(), -1);
    EXPECT_EQ(msgs->addRequestListener(kOwnTopic, &recordingHandler), -1);
}

// A trusted certificate made out to another host is refused as well.
TEST(MqttHostCheck, CertificateForAnotherHostIsRefused)
{
    ScopedAppData appData;
    TempDir certDir;
    TestPki pki("Ombrix Test CA", "DNS:elsewhere.invalid");
    ASSERT_TRUE(pki.ok());
    MosquittoBroker broker(pki, kUser, kPassword);
    ASSERT_TRUE(broker.start()) << broker.log();
    broker.exportClientSettings();
    setenv("OMBRIX_MQTT_WAIT_MS", "3000", 1);
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs);
    EXPECT_FALSE(msgs->connected());
    EXPECT_EQ(msgs->lastConnectResult(), -1);
}

// A wrong password does not connect, and is never written to the log.
TEST_F(MqttBrokerTest, WrongPasswordIsRefusedAndNotLogged)
{
    setenv("OMBRIX_MQTT_PASSWORD", "Wr0ngPwX", 1);
    setenv("OMBRIX_MQTT_WAIT_MS", "3000", 1);
    auto msgs = TqMsgs::create(certDir.path(), broker.address(), nullptr);
    ASSERT_TRUE(msgs);
    EXPECT_FALSE(msgs->connected());
    EXPECT_EQ(readFile(logs.file("lib_log.txt")).find("Wr0ngPwX"), std::string::npos);
}

TEST(MqttCreate, MissingCertificateBundleFails)
{
    ScopedAppData appData;
    TempDir dir;
    setenv("OMBRIX_MQTT_CERT_BUNDLE_FILE", dir.file("absent.pem").c_str(), 1);
    EXPECT_FALSE(TqMsgs::create(dir.path(), "ssl://127.0.0.1:1", nullptr));
    EXPECT_FALSE(TqMsgs::create("", "ssl://127.0.0.1:1", nullptr));
}

}  // namespace
