// Signed web requests and the authorisation answer: what goes on the wire
// (signed text, URL, percent-encoding) and what a parsed answer yields.
#include <gtest/gtest.h>

#include "base/easy_log.h"
#include "facade/webapi/web_api.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

class WebApiSigningTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    // Each test points the logger at fresh files in its own temporary directory, so log() reads
    // only what this test wrote, joining both files so a check finds text whichever file holds it.
    void SetUp() override { CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt")); }
    std::string log() const { return readFile(logs.file("lib_log.txt")) + readFile(logs.file("app_log.txt")); }
};

// One percent-encoding case; PrintTo prints only the name, so a failing case is reported by its
// name.
struct EncodeCase {
    const char* name;
    const char* in;
    const char* out;
    friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class WebApiEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// The cloud decodes only what this set encodes; a "+" sent raw would read as a blank.
TEST_P(WebApiEncodeTest, SignatureCharactersAreEncodedAsTheCloudExpects)
{
    EXPECT_EQ(webapi::percentEncode(GetParam().in), GetParam().out);
}

// Each case maps input to expected output: "+", "=", "*", blank and a high byte become %XX in
// upper-case hex (for example "ab==" becomes "ab%3D%3D"), while letters, digits, "-_.~", "/" and
// "\\" pass unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, WebApiEncodeTest,
                         ::testing::Values(EncodeCase{"Plus", "a+b", "a%2Bb"}, EncodeCase{"Equals", "ab==", "ab%3D%3D"},
                                           EncodeCase{"SlashAndBackslashStay", "a/b\\c", "a/b\\c"},
                                           EncodeCase{"UnreservedStay", "Az09-_.~", "Az09-_.~"},
                                           EncodeCase{"Star", "*", "%2A"},
                                           EncodeCase{"BlankAndHighByte", " \xC3", "%20%C3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// RFC 2202 test case 2: a wrong HMAC or Base64 would be refused by the cloud.
TEST_F(WebApiSigningTest, SignatureIsBase64HmacSha1)
{
    // The expected Base64 is the 20-byte HMAC-SHA1 digest that the next check finds in hex in the
    // log.
    EXPECT_EQ(webapi::signatureBase64("what do ya want for nothing?", "Jefe"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    EXPECT_NE(log().find("SHA-MAC1:effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"), std::string::npos);
    EXPECT_NE(log().find("base64:7/zfauXrL6LSdBbV8YTfnCWafHk="), std::string::npos);
}

// Parameters in any order are signed and sent sorted, empty lines kept;
// "&" and "=" inside a value travel unchanged, only the signature is encoded.
TEST_F(WebApiSigningTest, SortedParametersAndEncodedSignatureInUrl)
{
    // Parameters are given out of order, with "BC=a&b=c" before "AppId=app1", so the expected text
    // shows them sorted, with AppId first.
    webapi::SignedRequest req;
    req.base = "https://cloud.test";
    req.path = "/ZelvikPro/getDeviceInfoByBC";
    req.params = {"BC=a&b=c", "AppId=app1"};
    // Four empty lines sit between the method and the path in the signed text.
    EXPECT_EQ(webapi::stringToSign(req), "GET\n\n\n\n/ZelvikPro/getDeviceInfoByBC?AppId=app1&BC=a&b=c");

    const std::string sig = webapi::signatureBase64(webapi::stringToSign(req), "secret");
    std::string encoded;
    // Builds the expected signature encoding by hand: of the characters Base64 can produce, only
    // "+" and "=" are encoded by the cases above, and "/" stays raw.
    for (char c : sig) {
        encoded += c == '+' ? "%2B" : c == '=' ? "%3D" : std::string(1, c);
    }
    EXPECT_EQ(webapi::signedUrl(req, "secret"),
              "https://cloud.test/ZelvikPro/getDeviceInfoByBC?AppId=app1&BC=a&b=c&ssig=" + encoded);
    EXPECT_NE(log().find("StringToSign:\nGET\n"), std::string::npos);
    EXPECT_NE(log().find("url:https://cloud.test/ZelvikPro/"), std::string::npos);
    // The secret goes into the HMAC, so the word must appear nowhere in either log.
    EXPECT_EQ(log().find("secret"), std::string::npos) << "the app secret must never be logged";
}

TEST_F(WebApiSigningTest, NoParametersMeansNoQuestionMarkInSignedText)
{
    webapi::SignedRequest req;
    req.path = "/p";
    // With no parameters the signed text ends at the path, with no "?".
    EXPECT_EQ(webapi::stringToSign(req), "GET\n\n\n\n/p");
}

// Line feeds inside the phone's answer must not stop the parse.
TEST_F(WebApiSigningTest, AuthorisationAnswerFillsTheDevice)
{
    // The line feeds lie between JSON tokens, so the answer stays valid JSON; bc maps to account
    // and model to deviceType.
    const std::string answer =
        "{\"data\":\n{\"device_info\":{\"bc\":\"BC77\",\"mac\":\"AA:BB\",\"name\":\"Home\",\n"
        "\"model\":\"R5\",\"password\":\"pw1\"}}}\n";
    ZelDevicePtr d = webapi::parseAuthAnswer(answer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Home");
    EXPECT_EQ(d->deviceType, "R5");
    EXPECT_EQ(d->mac, "AA:BB");
    EXPECT_EQ(d->account, "BC77");
    EXPECT_EQ(d->password, "pw1");
    EXPECT_NE(log().find("deviceInfo!=NULL End"), std::string::npos);
    // The password must reach the device but never the log.
    EXPECT_EQ(log().find("pw1"), std::string::npos) << "the box password must never be logged";
}

TEST_F(WebApiSigningTest, AuthorisationAnswerWithoutDeviceInfoGivesEmptyFields)
{
    // A "data" object without "device_info" still yields a device, just with empty fields.
    ZelDevicePtr d = webapi::parseAuthAnswer("{\"data\":{}}");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->name.empty());
    EXPECT_TRUE(d->password.empty());
    EXPECT_NE(log().find("data != NULL End"), std::string::npos);
}

struct AnswerCase {
    const char* name;
    const char* body;
    bool passes;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

// Reuses the signing fixture so each case has fresh logs, adding the AnswerCase parameter.
class WebApiAnswerTest : public WebApiSigningTest, public ::testing::WithParamInterface<AnswerCase> {};

// A missing or non-numeric error_code is not success.
TEST_P(WebApiAnswerTest, OnlyErrorCodeZeroPasses)
{
    // json_tokener_parse returns an object holding one reference; json_object_put releases it
    // after the check.
    json_object* o = json_tokener_parse(GetParam().body);
    EXPECT_EQ(webapi::checkAnswer(o), GetParam().passes);
    json_object_put(o);
}

// Only an integer error_code of 0 passes; a nonzero code, a missing one or the string "zero" all
// fail.
INSTANTIATE_TEST_SUITE_P(Cases, WebApiAnswerTest,
                         ::testing::Values(AnswerCase{"Zero", "{\"error_code\":0,\"error_msg\":\"ok\"}", true},
                                           AnswerCase{"Error", "{\"error_code\":20001,\"error_msg\":\"x\"}", false},
                                           AnswerCase{"Missing", "{\"error_msg\":\"ok\"}", false},
                                           AnswerCase{"Text", "{\"error_code\":\"zero\"}", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
