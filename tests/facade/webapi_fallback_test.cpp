// The switch to the fallback address after a failed lookup round, and
// lookups that fail: the device keeps empty fields, the call still succeeds.
// The switch lasts for the whole process, so these tests live apart.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/easy_log.h"
#include "facade/webapi/web_api.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

constexpr const char* kAppId = "webapitest000002";
constexpr const char* kSecret = "webapisecret00000000000000002";

class WebApiFallbackTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir dir;
    TestPki pki;

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        CEasyLog::Init(dir.file("lib_log.txt"), dir.file("app_log.txt"));
        writeFile(dir.file("boxes.json"), R"([{"bc": "BC4004", "dev_id": "UID-4004", "deviceId": "dev-4004",
            "deviceName": "Shed", "deviceType": "R5", "mac": "AA:00:00:00:40:04", "online": "true"}])");
        setenv("OMBRIX_APP_ID", kAppId, 1);
        setenv("OMBRIX_APP_SECRET", kSecret, 1);
        setenv("OMBRIX_HTTP_CA_FILE", pki.caCert().c_str(), 1);
    }
    std::string log() const { return readFile(dir.file("lib_log.txt")) + readFile(dir.file("app_log.txt")); }
};

// No request of the lookup ever goes out in plain HTTP.
bool anyPlainHttp(const RecordingHttpServer& server)
{
    for (const std::string& r : server.requests()) {
        if (r.find("HTTP/1.") != std::string::npos || r.rfind("GET ", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Fault: after one failed round the lookups went to the fallback address in
// plain HTTP, where anyone on the path could forge the box's identity and
// MAC address. The fallback is verified HTTPS like the primary.
TEST_F(WebApiFallbackTest, FailedRoundSwitchesToVerifiedHttpsFallbackForTheRestOfTheProcess)
{
    CloudSim sim(pki, {"--devices", dir.file("boxes.json")});
    ASSERT_TRUE(sim.ok()) << sim.output();
    RecordingHttpServer plain(200, R"({"error_code":0,"data":{"dev_id":"UID-FORGED","mac":"DE:AD:BE:EF:00:01"}})");
    setenv("OMBRIX_WEB_SERVICE_URL", sim.baseUrl().c_str(), 1);
    setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", ("127.0.0.1:" + std::to_string(plain.port())).c_str(), 1);

    // The primary refuses the signature of a client with another secret; the
    // fallback address holds a plain-HTTP server only.
    setenv("OMBRIX_APP_SECRET", "someothersecret000000000000009", 1);
    ZelDevice d;
    EXPECT_TRUE(webapi::lookupByBindCode("BC4004", d));
    EXPECT_NE(sim.output().find("sign error"), std::string::npos) << sim.output();
    EXPECT_TRUE(webapi::usingFallback());
    EXPECT_EQ(webapi::serviceBase(), "https://127.0.0.1:" + std::to_string(plain.port()));
    EXPECT_FALSE(anyPlainHttp(plain)) << "a lookup went out in plain HTTP";
    EXPECT_TRUE(d.tunnelUid.empty()) << "nothing from an unverified answer";
    EXPECT_TRUE(d.mac.empty());
    EXPECT_NE(log().find("getDeviceP2PInfoByBC fail"), std::string::npos);
    EXPECT_EQ(log().find("BC=BC4004"), std::string::npos) << "signed URLs are logged without their query";

    // Later lookups go straight to the fallback, over verified HTTPS.
    setenv("OMBRIX_APP_SECRET", kSecret, 1);
    CloudSim fallback(pki, {"--devices", dir.file("boxes.json")});
    ASSERT_TRUE(fallback.ok()) << fallback.output();
    setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", ("127.0.0.1:" + std::to_string(fallback.port())).c_str(), 1);
    const size_t primaryBefore = sim.output().size();
    ZelDevice again;
    EXPECT_TRUE(webapi::lookupByBindCode("BC4004", again));
    EXPECT_EQ(sim.output().size(), primaryBefore) << "the primary address must not be asked again";
    EXPECT_EQ(again.tunnelUid, "UID-4004") << fallback.output();
    EXPECT_EQ(again.name, "Shed");
    EXPECT_FALSE(anyPlainHttp(plain));
}

// Neither address answers: the call returns true and the device stays empty.
TEST_F(WebApiFallbackTest, UnreachableCloudLeavesDeviceEmpty)
{
    setenv("OMBRIX_WEB_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(freeTcpPort())).c_str(), 1);
    setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", ("127.0.0.1:" + std::to_string(freeTcpPort())).c_str(), 1);
    ZelDevice d;
    d.name = "kept";
    EXPECT_TRUE(webapi::lookupByBindCode("BC4004", d));
    EXPECT_TRUE(d.tunnelUid.empty());
    EXPECT_TRUE(d.deviceId.empty());
    EXPECT_EQ(d.name, "kept");
    EXPECT_TRUE(webapi::usingFallback());
    EXPECT_NE(log().find("VerifyReq fail"), std::string::npos);
}

// A box the cloud does not know: the P2P answer's error code fails the round.
TEST_F(WebApiFallbackTest, UnknownBindCodeGivesNoTunnelUid)
{
    CloudSim fallback(pki, {"--devices", dir.file("boxes.json")});
    ASSERT_TRUE(fallback.ok()) << fallback.output();
    setenv("OMBRIX_WEB_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(freeTcpPort())).c_str(), 1);
    setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", ("127.0.0.1:" + std::to_string(fallback.port())).c_str(), 1);
    ZelDevice d;
    EXPECT_TRUE(webapi::lookupByBindCode("BC9999", d));
    EXPECT_TRUE(d.tunnelUid.empty());
    EXPECT_NE(log().find("JSON:20001:device not found"), std::string::npos);
    EXPECT_NE(log().find("VerifyCode fail"), std::string::npos);
}

// A bind code that would add its own query parameters never reaches the cloud.
TEST_F(WebApiFallbackTest, BindCodeWithQueryCharactersIsNotSent)
{
    RecordingHttpServer fallback(200, "{}");
    setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", ("127.0.0.1:" + std::to_string(fallback.port())).c_str(), 1);
    ZelDevice d;
    EXPECT_TRUE(webapi::lookupByBindCode("BC1&AppId=other", d));
    EXPECT_TRUE(fallback.requests().empty());
    EXPECT_TRUE(d.tunnelUid.empty());
}

}  // namespace
