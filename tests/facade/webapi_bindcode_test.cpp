// Bind-code lookups against the cloud emulator over verified HTTPS: the two
// signed requests the cloud checks, and the device record they fill.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/easy_log.h"
#include "facade/webapi/web_api.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// The MACs mix upper and lower case, and online is given as "true", "false" and "TRUE". The
// expected cases below want every MAC lower-cased and count only the exact "true" as online, so
// the third box is offline.
constexpr const char* kBoxes = R"([
  {"bc": "BC1001", "dev_id": "UID-AAAA-1001", "deviceId": "dev-1001", "deviceName": "Living room",
   "deviceType": "R5", "mac": "AA:BB:CC:00:10:01", "online": "true"},
  {"bc": "BC2002", "dev_id": "UID-BBBB-2002", "deviceId": "dev-2002", "deviceName": "Cellar",
   "deviceType": "K7", "mac": "aa:bb:cc:00:20:02", "online": "false"},
  {"bc": "BC3003", "dev_id": "UID-CCCC-3003", "deviceId": "dev-3003", "deviceName": "Attic",
   "deviceType": "W310", "mac": "AA:bb:CC:00:30:03", "online": "TRUE"}
])";

struct BoxCase {
    const char* bindCode;
    const char* uid;
    const char* deviceId;
    const char* name;
    const char* type;
    const char* mac;
    bool online;
    friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.bindCode; }
};

class WebApiBindCodeTest : public ::testing::TestWithParam<BoxCase> {
protected:
    // Static and shared by the whole suite, so one emulator serves every parameter. They are
    // created in SetUpTestSuite and deleted in TearDownTestSuite, with the emulator first because
    // it is built on the PKI.
    static inline TestPki* pki = nullptr;
    static inline TempDir* dir = nullptr;
    static inline CloudSim* sim = nullptr;
    static inline ScopedAppData* appData = nullptr;

    static void SetUpTestSuite()
    {
        appData = new ScopedAppData;
        pki = new TestPki;
        dir = new TempDir;
        CEasyLog::Init(dir->file("lib_log.txt"), dir->file("app_log.txt"));
        writeFile(dir->file("boxes.json"), kBoxes);
        // The app id and secret are in the environment before any lookup, since every request is
        // signed with them.
        setenv("OMBRIX_APP_ID", "webapitest000001", 1);
        setenv("OMBRIX_APP_SECRET", "webapisecret00000000000000001", 1);
        setenv("OMBRIX_HTTP_CA_FILE", pki->caCert().c_str(), 1);
        sim = new CloudSim(*pki, {"--devices", dir->file("boxes.json")});
        // Set only after the emulator starts, because its base URL is known only then.
        setenv("OMBRIX_WEB_SERVICE_URL", sim->baseUrl().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        delete dir;
        delete pki;
        delete appData;
    }
    static std::string log() { return readFile(dir->file("lib_log.txt")) + readFile(dir->file("app_log.txt")); }
};

// A wrong signature, a lost parameter or a missed field shows up as a device
// the user cannot reach: wrong tunnel UID, wrong name or online state.
TEST_P(WebApiBindCodeTest, LookupFillsTheDevice)
{
    // SetUpTestSuite cannot fail a test, so the PKI and emulator are checked here.
    ASSERT_TRUE(pki->ok());
    ASSERT_TRUE(sim->ok()) << sim->output();
    const BoxCase& c = GetParam();
    ZelDevice d;
    EXPECT_TRUE(webapi::lookupByBindCode(c.bindCode, d));
    EXPECT_EQ(d.tunnelUid, c.uid) << sim->output();
    EXPECT_EQ(d.deviceId, c.deviceId);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.deviceType, c.type);
    EXPECT_EQ(d.mac, c.mac);
    EXPECT_EQ(d.online, c.online);
    // The suite shares one process, so a single failed round would switch every later case to the
    // fallback.
    EXPECT_FALSE(webapi::usingFallback()) << "a good lookup must not switch to the fallback address";

    // Both signed requests must have reached the emulator, each with AppId, BC and ssig in this
    // order.
    const std::string out = sim->output();
    EXPECT_NE(
        out.find("GET /ZelvikPro/getDeviceP2PInfoByBC?AppId=webapitest000001&BC=" + std::string(c.bindCode) + "&ssig="),
        std::string::npos);
    EXPECT_NE(
        out.find("GET /ZelvikPro/getDeviceInfoByBC?AppId=webapitest000001&BC=" + std::string(c.bindCode) + "&ssig="),
        std::string::npos);
    // The emulator logs "sign error" when it rejects a signature.
    EXPECT_EQ(out.find("sign error"), std::string::npos);
    // The lookup also logs the tunnel UID and the device id and name it filled in.
    EXPECT_NE(log().find("uuid:" + std::string(c.uid)), std::string::npos);
    EXPECT_NE(log().find("deviceId:" + std::string(c.deviceId) + ",deviceName:" + c.name), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, WebApiBindCodeTest,
    ::testing::Values(BoxCase{"BC1001", "UID-AAAA-1001", "dev-1001", "Living room", "R5", "aa:bb:cc:00:10:01", true},
                      BoxCase{"BC2002", "UID-BBBB-2002", "dev-2002", "Cellar", "K7", "aa:bb:cc:00:20:02", false},
                      BoxCase{"BC3003", "UID-CCCC-3003", "dev-3003", "Attic", "W310", "aa:bb:cc:00:30:03", false}),
    [](const auto& info) { return std::string(info.param.bindCode); });

}  // namespace
