// zelvik-cloudsim refuses what a real cloud refuses: requests are written
// byte by byte here and signed with Python's hmac, then changed the way a
// forger or a faulty client would change them. Nothing here uses the
// client's signing code.
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// The application id given to the suite's emulator; the UnknownApplication case signs with a
// different one and expects 10001.
constexpr const char* kAppId = "sigtestapp000001";
// Signing key, written to the emulator's secret file in SetUpTestSuite; AuthRequest signs with it
// unless a case replaces it before signing.
constexpr const char* kKey = "sigtestsecret0000000000000001";
// Passed both to the emulator as --ssig-offset and to referenceSignature, so the two sides compute
// the same excerpt; the lookup signature does not use it.
constexpr int kOffset = 6;
// Path of the authorisation request; it appears in the request line, in the CanonicalizedResource
// header and in the signed text.
constexpr const char* kAuthPath = "/sl/getAuthUrl";
// Path of the bind-code lookup, part of the text webSignature signs.
constexpr const char* kP2pPath = "/ZelvikPro/getDeviceP2PInfoByBC";

// One HTTPS exchange with the emulator, certificate verified against the
// test CA; the answer's body, empty on any failure. Every wait is bounded.
std::string exchange(int port, const std::string& caFile, const std::string& request)
{
    // The context owns the CA list; unique_ptr frees it on every return, the early one below
    // included.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // Without the CA file loaded, no handshake could pass verification, so the exchange gives up
    // at once with an empty body.
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
        return {};
    }
    // SSL_VERIFY_PEER makes SSL_connect fail when the emulator's certificate does not chain to the
    // loaded CA.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ten-second bounds on both send and receive keep a silent emulator from hanging the test;
    // SSL_read below returns when the receive bound expires.
    timeval tv {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        SSL_set1_host(ssl.get(), "127.0.0.1");
        // The whole request goes out in one SSL_write; a failed handshake or write leaves response
        // empty.
        if (SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
            char buf[4096];
            // Reads until SSL_read returns 0 or less: the emulator closing the connection, an
            // error, or the receive timeout.
            for (int n; (n = SSL_read(ssl.get(), buf, sizeof buf)) > 0;) {
                response.append(buf, static_cast<size_t>(n));
            }
        }
    }
    // The descriptor is closed only after ssl has left its scope and been freed.
    close(fd);
    // The status line and headers end at the first blank line, and everything after it is the
    // body. With no blank line, including when nothing was read, the result is empty.
    const size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// "error_code" of an answer, -1 when it is not the cloud's envelope.
int errorCode(const std::string& body)
{
    // A body that is not JSON, including the empty body that exchange returns on failure, gives a
    // null object and so -1.
    json_object* o = json_tokener_parse(body.c_str());
    json_object* v = nullptr;
    // Valid JSON without an error_code member also gives -1.
    const int code = o && json_object_object_get_ex(o, "error_code", &v) ? json_object_get_int(v) : -1;
    json_object_put(o);
    return code;
}

// The Content-MD5 form used both in the signed text and in the header: the MD5 digest as uppercase
// hex, two characters per byte, 32 in all.
std::string md5UpperHexOf(const std::string& bytes)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // High nibble first: a digest byte 0x3C gives '3', then 'C'.
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// The request date form: "Wed, 3 Dec 2025 09:05:01 GMT".
std::string dateText(std::time_t when)
{
    std::tm tm {};
    // gmtime_r fills the caller's tm with UTC fields, matching the GMT suffix.
    gmtime_r(&when, &tm);
    // tm_wday counts from Sunday as 0, so the names start at Sun.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char out[64];
    // %d leaves the day unpadded, the form that DayWithoutLeadingZero expects to be taken and
    // DayWithLeadingZero expects to be refused; tm_year counts from 1900.
    std::snprintf(out, sizeof out, "%s, %d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

// An authorisation request: the fields that are signed, and the bytes sent.
struct AuthRequest {
    // The defaults make a request the suite's emulator accepts. A case changes fields before
    // sign() to sign something else, or after it to send something other than what was signed.
    std::string appId = kAppId;
    std::string key = kKey;
    std::string body = R"({"platformType":0,"os":0})";
    std::string contentType = "application/x-www-form-urlencoded";
    // Taken when the request is built, so each request carries the current time unless a case
    // overwrites it.
    std::string date = dateText(std::time(nullptr));
    std::string algorithm = "crc32";
    // Empty until sign() runs; bytes() sends whatever it holds.
    std::string ssig;

    void sign()
    {
        // One item per line: verb, uppercase MD5 of the body, content type, date, the checksum
        // header under its lowercase name, and the path with only AppId as the resource. ssig
        // itself is not part of the text.
        const std::string toSign = "POST\n" + md5UpperHexOf(body) + "\n" + contentType + "\n" + date + "\n" +
                                   "x-amz-meta-checksumalgorithm:" + algorithm + "\n" + kAuthPath + "?AppId=" + appId;
        // referenceSignature is the test support's own signer, given the same offset as the
        // emulator.
        ssig = referenceSignature(toSign, key, kOffset);
    }
    // AppId, then ssig; the NoSignature and ParameterAddedToTheQuery cases build their own query
    // instead.
    std::string query() const { return "AppId=" + appId + "&ssig=" + ssig; }
    // Lets a case send a query, body or Content-MD5 other than those signed. The other headers
    // still come from the fields, so a field changed after sign() goes out unsigned.
    std::string bytes(const std::string& sentQuery, const std::string& sentBody, const std::string& md5Header) const
    {
        // Content-Length follows the body actually sent, so a forged body is still framed to its
        // full length.
        return std::string("POST ") + kAuthPath + "?" + sentQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               "HTTP-Verb: POST\r\nContent-Type: " + contentType + "\r\nDATE: " + date + "\r\nContent-MD5: " +
               md5Header + "\r\nX-Amz-Meta-CheckSumAlgorithm: " + algorithm +
               "\r\nCanonicalizedResource: " + kAuthPath + "?AppId=" + appId +
               "\r\nContent-Length: " + std::to_string(sentBody.size()) + "\r\n\r\n" + sentBody;
    }
    // The request exactly as signed, provided sign() has run.
    std::string bytes() const { return bytes(query(), body, md5UpperHexOf(body)); }
};

// Shares one emulator across every test of the suite; CloudDateBound starts its own because it
// needs another flag.
class CloudSignatureTest : public ::testing::Test {
protected:
    // Static so that SetUpTestSuite builds them once and each test reaches them through these
    // pointers.
    static inline TestPki* pki = nullptr;
    static inline CloudSim* sim = nullptr;
    static inline TempDir* dir = nullptr;

    static void SetUpTestSuite()
    {
        pki = new TestPki;
        dir = new TempDir;
        writeFile(dir->file("secret"), kKey);
        // One known bind code: the lookup tests expect SIG001 to be answered with UID-SIG-1, while
        // SIG002 and the PLUS codes are absent.
        writeFile(dir->file("boxes.json"), R"([{"bc": "SIG001", "dev_id": "UID-SIG-1"}])");
        // No date-age bound is given, so the fixed past dates in the case table can still be
        // accepted, as DayWithoutLeadingZero expects.
        sim = new CloudSim(*pki, {"--app-id", kAppId, "--app-secret-file", dir->file("secret"), "--ssig-offset",
                                  std::to_string(kOffset), "--devices", dir->file("boxes.json")});
    }
    static void TearDownTestSuite()
    {
        // Reverse of creation order: the emulator, given paths in dir and the pki's certificates,
        // is deleted first.
        delete sim;
        delete dir;
        delete pki;
    }
    // Each test stops at once if the emulator failed to start, and shows its output.
    void SetUp() override { ASSERT_TRUE(sim->ok()) << sim->output(); }
    std::string send(const std::string& bytes) const { return exchange(sim->port(), pki->caCert(), bytes); }
};

// One row of the authorisation table: a change made before signing, a change made after it, and
// the error_code the emulator should answer.
struct AuthCase {
    const char* name;
    // Applied before sign(), so the change is itself signed, as with another key or another app
    // id.
    std::function<void(AuthRequest&)> beforeSigning;
    std::function<std::string(AuthRequest&)> sent;  // the bytes after signing; null: as signed
    int expected;
    // Lets gtest print the case name instead of the struct's bytes.
    friend void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }
};

class AuthSignatureTest : public CloudSignatureTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthSignatureTest, AnswersTheExpectedCode)
{
    // A fresh request per case, dated now.
    AuthRequest r;
    if (GetParam().beforeSigning) {
        GetParam().beforeSigning(r);
    }
    r.sign();
    // A sent function may change fields and then build the bytes, as SignatureCutShort does.
    const std::string body = send(GetParam().sent ? GetParam().sent(r) : r.bytes());
    EXPECT_EQ(errorCode(body), GetParam().expected) << body << "\n" << sim->output();
}

const auto kNoChange = std::function<void(AuthRequest&)>();

// Every change made after signing expects 10002; 10001 and 10000 come from consistently signed
// requests whose app id or body the emulator does not accept. The last lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthSignatureTest,
    ::testing::Values(
        AuthCase{"SignedAsDescribed", kNoChange, nullptr, 0},
        AuthCase{"OtherKey", [](AuthRequest& r) { r.key = "someothersecret00000000000009"; }, nullptr, 10002},
        AuthCase{"SignatureCharacterChanged", kNoChange,
                 [](AuthRequest& r) {
                     // Replaces the first character with one that surely differs: 'A', or 'B' when
                     // it already is 'A'.
                     r.ssig[0] = r.ssig[0] == 'A' ? 'B' : 'A';
                     return r.bytes();
                 },
                 10002},
        AuthCase{"SignatureCutShort", kNoChange,
                 [](AuthRequest& r) {
                     // Drops the last character, leaving a signature one character short.
                     r.ssig.pop_back();
                     return r.bytes();
                 },
                 10002},
        AuthCase{"NoSignature", kNoChange,
                 [](AuthRequest& r) { return r.bytes("AppId=" + r.appId, r.body, md5UpperHexOf(r.body)); }, 10002},
        AuthCase{"BodyChangedMd5Kept", kNoChange,
                 [](AuthRequest& r) {
                     // The body changes, but Content-MD5 still describes the signed body, so
                     // header and body disagree.
                     return r.bytes(r.query(), R"({"platformType":1,"os":0})", md5UpperHexOf(r.body));
                 },
                 10002},
        AuthCase{"BodyChangedMd5Matching", kNoChange,
                 [](AuthRequest& r) {
                     // Body and Content-MD5 agree with each other, but the signed text holds the
                     // MD5 of the original body.
                     const std::string forged = R"({"platformType":1,"os":0})";
                     return r.bytes(r.query(), forged, md5UpperHexOf(forged));
                 },
                 10002},
        AuthCase{"ContentTypeChanged", kNoChange,
                 [](AuthRequest& r) {
                     // The sent header no longer matches the content type in the signed text.
                     r.contentType = "application/json";
                     return r.bytes();
                 },
                 10002},
        AuthCase{"ChecksumAlgorithmChanged", kNoChange,
                 [](AuthRequest& r) {
                     // Only the header changes; the signed text still says crc32.
                     r.algorithm = "md5";
                     return r.bytes();
                 },
                 10002},
        AuthCase{"DateChanged", kNoChange,
                 [](AuthRequest& r) {
                     // The date header moves an hour back after signing, so the signature no
                     // longer covers the sent date; in CloudDateBound the old date is signed
                     // instead.
                     r.date = dateText(std::time(nullptr) - 3600);
                     return r.bytes();
                 },
                 10002},
        AuthCase{"ParameterAddedToTheQuery", kNoChange,
                 [](AuthRequest& r) {
                     // The extra parameter sits between AppId and ssig, while the signed resource
                     // carries only AppId.
                     return r.bytes("AppId=" + r.appId + "&cmd=2&ssig=" + r.ssig, r.body, md5UpperHexOf(r.body));
                 },
                 10002},
        AuthCase{"UnknownApplication", [](AuthRequest& r) { r.appId = "otherapp00000009"; }, nullptr, 10001},
        AuthCase{"DayWithoutLeadingZero", [](AuthRequest& r) { r.date = "Wed, 3 Dec 2025 09:05:01 GMT"; }, nullptr, 0},
        AuthCase{"DayWithLeadingZero", [](AuthRequest& r) { r.date = "Wed, 03 Dec 2025 09:05:01 GMT"; }, nullptr,
                 10002},
        AuthCase{"WeekdayNotOfThatDate", [](AuthRequest& r) { r.date = "Thu, 3 Dec 2025 09:05:01 GMT"; }, nullptr,
                 10002},
        AuthCase{"NoDate", [](AuthRequest& r) { r.date = ""; }, nullptr, 10002},
        AuthCase{"BodyWithoutRequiredMembers", [](AuthRequest& r) { r.body = R"({"os":0})"; }, nullptr, 10000}),
    [](const ::testing::TestParamInfo<AuthCase>& i) { return std::string(i.param.name); });

// With a bound on the date's age, a request signed an hour ago is refused
// and one signed now is taken.
TEST(CloudDateBound, StaleDateIsRefused)
{
    // Own PKI, key file and emulator, because the shared one has no date bound. Authorisation
    // needs no device list.
    TestPki pki;
    TempDir dir;
    ASSERT_TRUE(pki.ok());
    writeFile(dir.file("secret"), kKey);
    CloudSim sim(pki, {"--app-id", kAppId, "--app-secret-file", dir.file("secret"), "--ssig-offset",
                       std::to_string(kOffset), "--max-date-skew", "300"});
    ASSERT_TRUE(sim.ok()) << sim.output();
    AuthRequest stale;
    // The date is set before sign(), so the signature matches and only the date's age can cause a
    // refusal; it is 3600 back against the bound of 300.
    stale.date = dateText(std::time(nullptr) - 3600);
    stale.sign();
    EXPECT_EQ(errorCode(exchange(sim.port(), pki.caCert(), stale.bytes())), 10002);
    // A bad signature and a stale date both answer 10002, so the emulator's log line is what tells
    // them apart.
    EXPECT_NE(sim.output().find("stale date"), std::string::npos) << sim.output();
    AuthRequest fresh;
    fresh.sign();
    EXPECT_EQ(errorCode(exchange(sim.port(), pki.caCert(), fresh.bytes())), 0) << sim.output();
}

// Bind-code lookups: the whole Base64 signature over the sorted parameters.
std::string lookupBytes(const std::string& query)
{
    // No body and no date or Content-MD5 header; the signature travels only in the query.
    return std::string("GET ") + kP2pPath + "?" + query +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\ncharset:utf-8\r\n\r\n";
}

// Percent-encodes every byte except letters, digits and - _ . ~ / \. For Base64 text, '+' becomes
// %2B and '=' becomes %3D, while '/' stays raw: "ab+/=" becomes "ab%2B/%3D".
std::string encodeWebSignature(const std::string& b64)
{
    std::string out;
    // Room for '%', two hex digits and the terminating zero.
    char esc[4];
    for (unsigned char c : b64) {
        if (std::isalnum(c) || std::string("-_.~/\\").find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
    return out;
}

std::string webSignature(const std::string& sortedParams, const std::string& key = kKey)
{
    // GET, three empty lines, then the path and the caller's parameter text exactly as given. The
    // caller must sort it, and no offset is used, unlike sign().
    return referenceHmacBase64(std::string("GET\n\n\n\n") + kP2pPath + "?" + sortedParams, key);
}

TEST_F(CloudSignatureTest, LookupSignedOverSortedParametersIsAnswered)
{
    // Already sorted: AppId before BC.
    const std::string params = std::string("AppId=") + kAppId + "&BC=SIG001";
    const std::string sig = encodeWebSignature(webSignature(params));
    const std::string body = send(lookupBytes(params + "&ssig=" + sig));
    EXPECT_EQ(errorCode(body), 0) << body << sim->output();
    EXPECT_NE(body.find("UID-SIG-1"), std::string::npos) << body;
    // The cloud sorts what it receives: the order on the wire does not matter.
    EXPECT_EQ(errorCode(send(lookupBytes("BC=SIG001&AppId=" + std::string(kAppId) + "&ssig=" + sig))), 0);
}

TEST_F(CloudSignatureTest, LookupWithChangedOrForgedSignatureIsRefused)
{
    const std::string params = std::string("AppId=") + kAppId + "&BC=SIG001";
    const std::string sig = encodeWebSignature(webSignature(params));
    // The signature made for SIG001, sent with SIG002.
    EXPECT_EQ(errorCode(send(lookupBytes(std::string("AppId=") + kAppId + "&BC=SIG002&ssig=" + sig))), 10002)
        << "bind code changed after signing";
    // The right text signed with another key.
    EXPECT_EQ(errorCode(send(lookupBytes(
                  params + "&ssig=" + encodeWebSignature(webSignature(params, "someothersecret00000000000009"))))),
              10002);
    EXPECT_EQ(errorCode(send(lookupBytes(params))), 10002) << "no signature";
    // Signed unsorted: the cloud's canonical text differs.
    const std::string unsorted = "BC=SIG001&AppId=" + std::string(kAppId);
    // Sent in the order it was signed, but the emulator sorts before checking and so puts AppId
    // first.
    EXPECT_EQ(errorCode(send(lookupBytes(unsorted + "&ssig=" + encodeWebSignature(webSignature(unsorted))))), 10002);
}

// A "+" of the Base64 text sent raw reads differently from "%2B": only the
// encoded form is the signature. An unknown bind code with a valid
// signature answers 20001, so the two cases are told apart.
TEST_F(CloudSignatureTest, LookupSignatureMustBePercentEncoded)
{
    std::string params, b64;
    // Tries bind codes PLUS0 to PLUS63 and stops at the first whose Base64 signature holds a '+';
    // params and b64 keep that pair.
    for (int i = 0; i < 64 && b64.find('+') == std::string::npos; ++i) {
        params = std::string("AppId=") + kAppId + "&BC=PLUS" + std::to_string(i);
        b64 = webSignature(params);
    }
    ASSERT_NE(b64.find('+'), std::string::npos) << "no signature with a plus sign in 64 tries";
    // No PLUS code is in the device list, so a correctly encoded signature passes the check and
    // gets 20001.
    EXPECT_EQ(errorCode(send(lookupBytes(params + "&ssig=" + encodeWebSignature(b64)))), 20001) << sim->output();
    // The same signature with its '+' sent raw.
    EXPECT_EQ(errorCode(send(lookupBytes(params + "&ssig=" + b64))), 10002) << sim->output();
}

}  // namespace
