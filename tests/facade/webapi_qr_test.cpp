// The binding QR picture: what a phone camera reads back from qr.png (decoded
// here with zbarimg), its size in pixels, and the binding start against the
// cloud emulator and a real mosquitto.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/easy_log.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_cloud_auth.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

std::string decodeQr(const std::string& png)
{
    std::string out;
    if (runCommand("zbarimg -q --raw '" + png + "' 2>/dev/null", &out) != 0) {
        return "<not decoded>";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Width and height from the PNG header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png)
{
    const std::string b = readFile(png);
    if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) {
        return {0, 0};
    }
    auto be32 = [&b](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    return {be32(16), be32(20)};
}

struct QrCase {
    const char* name;
    std::string text;
    uint32_t side;  // (modules + 2 margin modules) * 5 pixels
    friend void PrintTo(const QrCase& c, std::ostream* os) { *os << c.name; }
};

class WebApiQrTest : public ::testing::TestWithParam<QrCase> {
protected:
    TempDir dir;
};

// A code the camera cannot read, or a picture of the wrong size, leaves the
// user without a way to bind.
TEST_P(WebApiQrTest, PictureDecodesBackToTheText)
{
    const std::string png = dir.file("qr.png");
    ASSERT_TRUE(webapi::writeQrPng(GetParam().text, png));
    EXPECT_EQ(decodeQr(png), GetParam().text);
    auto [w, h] = pngSize(png);
    EXPECT_EQ(w, GetParam().side);
    EXPECT_EQ(h, GetParam().side);
}

INSTANTIATE_TEST_SUITE_P(Texts, WebApiQrTest,
                         ::testing::Values(
                             // Version 5: 37 modules.
                             QrCase{"AuthUrl", "https://127.0.0.1/sl/auth?code=0123456789abcdef", (37 + 2) * 5},
                             QrCase{"Short", "x", (37 + 2) * 5},
                             // 123 bytes do not fit version 5 at level Q: version 9 (53 modules) holds up to 132.
                             QrCase{"LongUrl", "https://cloud.example.invalid/sl/auth?code=" + std::string(80, 'a'),
                                    (53 + 2) * 5}),
                         [](const auto& info) { return std::string(info.param.name); });

class WebApiBindingTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    TestPki pki;
    MosquittoBroker broker{pki, "devices", "qrPhone1"};

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        ASSERT_TRUE(broker.start()) << broker.log();
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        setenv("OMBRIX_APP_ID", "webapitest000003", 1);
        setenv("OMBRIX_APP_SECRET", "webapisecret00000000000000003", 1);
        setenv("OMBRIX_HTTP_CA_FILE", pki.caCert().c_str(), 1);
        setenv("OMBRIX_HTTP_VERBOSE", "0", 1);
        broker.exportClientSettings();
    }
    void TearDown() override { zel_tqslTQSLRARelease(); }
    std::string qrFile() const { return appData.path() + "/Ombrix/tmp/qr.png"; }
};

TEST_F(WebApiBindingTest, StartWritesQrOfTheAuthorisationUrl)
{
    CloudSim sim(pki, {"--auth-id", "qrtest0001", "--expiry", "90"});
    ASSERT_TRUE(sim.ok()) << sim.output();
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    std::string path;
    int valid = 0;
    ASSERT_TRUE(webapi::startBinding(path, valid)) << sim.output() << readFile(logs.file("lib_log.txt"));
    EXPECT_EQ(path, qrFile());
    EXPECT_EQ(valid, 90);
    EXPECT_EQ(decodeQr(qrFile()), "https://127.0.0.1/sl/auth?code=qrtest0001");
}

// A refused authorisation must not leave a picture the user could scan.
TEST_F(WebApiBindingTest, RefusedStartWritesNoPicture)
{
    CloudSim sim(pki, {"--error-code", "20014"});
    ASSERT_TRUE(sim.ok()) << sim.output();
    setenv("OMBRIX_TQSL_BASE_URL", sim.baseUrl().c_str(), 1);
    std::string path = "untouched";
    int valid = -1;
    EXPECT_FALSE(webapi::startBinding(path, valid));
    EXPECT_EQ(path, "untouched");
    struct stat st {};
    EXPECT_NE(stat(qrFile().c_str(), &st), 0);
}

}  // namespace
