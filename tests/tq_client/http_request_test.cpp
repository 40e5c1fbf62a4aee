// The signed request layer against real sockets: signature values computed
// independently (Python's hmac), the header bytes on the wire, bodies that
// arrive in pieces, HTTP failures and cancellation.
#include "base/easy_log.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqsllib/http_request.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

using namespace testsupport;

namespace {

struct SignCase {
    const char* name;
    const char* verb;
    const char* body;  // null: GET without body
    std::string key;
    int offset;
};

class HttpSignatureTest : public ::testing::TestWithParam<SignCase> {
protected:
    ScopedAppData appData;
};

// Guards against a signature the cloud would reject: wrong string to sign,
// wrong HMAC key handling (long keys), wrong excerpt or encoding.
TEST_P(HttpSignatureTest, MatchesIndependentHmac)
{
    const SignCase& c = GetParam();
    setenv("OMBRIX_TQSL_SSIG_OFFSET", std::to_string(c.offset).c_str(), 1);
    http_data d;
    d.verb = c.verb;
    d.date = "Sun, 3 Dec 2026 10:11:12 GMT";
    d.checksumAlgorithm = "crc32";
    d.resourcePath = "/sl/getAuthUrl";
    d.query = "AppId=app0001";
    d.appKey = c.key;
    if (c.body != nullptr) {
        d.contentType = "application/x-www-form-urlencoded";
        d.contentMd5 = http_body_md5(c.body);
    }
    std::string sig;
    ASSERT_EQ(http_make_signature(d, sig), 0);
    std::string toSign = std::string(c.verb) + "\n" + d.contentMd5 + "\n" + d.contentType + "\n" + d.date +
                         "\nx-amz-meta-checksumalgorithm:crc32\n/sl/getAuthUrl?AppId=app0001";
    std::string expected = referenceSignature(toSign, c.key, c.offset);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sig, expected);
    unsetenv("OMBRIX_TQSL_SSIG_OFFSET");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpSignatureTest,
    ::testing::Values(SignCase {"PostShortKey", "POST", "{\"platformType\":0,\"os\":0}", "k3y0123456789abcdefghijklmnopq", 5},
                      SignCase {"GetNoBody", "GET", nullptr, "k3y0123456789abcdefghijklmnopq", 0},
                      SignCase {"KeyLongerThanBlock", "POST", "{}", std::string(80, 'x') + "tail", 9},
                      SignCase {"LastOffset", "GET", nullptr, "another-key", 18},
                      SignCase {"PlusSlashHeavy", "POST", "\xff\xfe", "?>?>?>?>", 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSignature, OffsetBeyondTheDigestFails)
{
    ScopedAppData appData;
    setenv("OMBRIX_TQSL_SSIG_OFFSET", "19", 1);
    http_data d;
    d.verb = "GET";
    d.appKey = "key";
    std::string sig;
    EXPECT_EQ(http_make_signature(d, sig), -1);
    unsetenv("OMBRIX_TQSL_SSIG_OFFSET");
}

TEST(HttpSignature, KeylessRequestIsNotSigned)
{
    http_data d;
    d.verb = "GET";
    std::string sig;
    EXPECT_EQ(http_make_signature(d, sig), -1);
}

struct EncodeCase {
    std::string in;
    std::string out;
};

class HttpPercentEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Guards against a "+" or "=" of the Base64 text reaching the query raw.
TEST_P(HttpPercentEncodeTest, Encodes)
{
    EXPECT_EQ(http_percent_encode(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpPercentEncodeTest,
                         ::testing::Values(EncodeCase {"Ab9*-._/", "Ab9*-._/"}, EncodeCase {"a+b=", "a%2Bb%3D"},
                                           EncodeCase {"\xff ", "%FF%20"},
                                           // at most 32 characters, never a split escape
                                           EncodeCase {std::string(11, '+'), "%2B%2B%2B%2B%2B%2B%2B%2B%2B%2B"}));

TEST(HttpBodyDigest, UpperCaseHexMd5)
{
    EXPECT_EQ(http_body_md5(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(http_body_md5("{\"platformType\":0,\"os\":0}"),
              [] {
                  std::string out;
                  runCommand("printf '%s' '{\"platformType\":0,\"os\":0}' | md5sum | cut -c1-32 | tr a-f A-F | tr -d '\\n'", &out);
                  return out;
              }());
}

// The day has no leading zero and the year four digits.
TEST(HttpDateText, HasTheCloudForm)
{
    std::string t = http_date_text();
    std::regex form("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                    "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT$");
    EXPECT_TRUE(std::regex_match(t, form)) << t;
}

// Sends `d` to the recording server, blocking or polled.
int runRequest(http_data& d, bool polled)
{
    return polled ? http_process_async(d) : http_process(d);
}

class HttpWireTest : public ::testing::TestWithParam<bool> {
protected:
    ScopedAppData appData;
    TempDir logs;
    void SetUp() override
    {
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        setenv("OMBRIX_HTTP_VERBOSE", "0", 1);
    }
    void TearDown() override { unsetenv("OMBRIX_HTTP_VERBOSE"); }
};

// A GET must not claim a body: no Content-MD5 and no Content-Type on the wire.
TEST_P(HttpWireTest, GetCarriesNoBodyHeaders)
{
    RecordingHttpServer server(200, "{}");
    http_data d;
    d.url = server.url("/sl/x?AppId=a&cmd=2&code=c");
    d.verb = "GET";
    d.date = http_date_text();
    d.checksumAlgorithm = "crc32";
    d.resourcePath = "/sl/x";
    d.query = "AppId=a&cmd=2&code=c";
    ASSERT_EQ(runRequest(d, GetParam()), 0);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& r = reqs[0];
    EXPECT_EQ(r.rfind("GET /sl/x?AppId=a&cmd=2&code=c HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nHTTP-Verb: GET\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nDATE: " + d.date + "\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nCanonicalizedResource: /sl/x?AppId=a&cmd=2&code=c\r\n"), std::string::npos);
    EXPECT_EQ(r.find("Content-MD5"), std::string::npos) << r;
    EXPECT_EQ(r.find("Content-Type"), std::string::npos) << r;
    EXPECT_EQ(d.recvBuf, "{}");
}

// Runs `d` with fd 2 sent to a file; returns what was written there.
std::string stderrOf(const std::function<void()>& run, const std::string& file)
{
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    run();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return readFile(file);
}

// Fault: libcurl's verbose trace (request lines with signed queries, cookies)
// printed on the terminal by default; it goes to the log only when the
// "http_verbose" setting asks, and then without queries or cookie values.
TEST_P(HttpWireTest, VerboseTraceOnlyOnRequestAndOnlyIntoTheLog)
{
    RecordingHttpServer server(200, "{}");
    server.addHeader("Set-Cookie: sid=cookie-secret-77; Path=/");
    for (const char* verbose : {"0", "1"}) {
        setenv("OMBRIX_HTTP_VERBOSE", verbose, 1);
        http_data d;
        d.url = server.url("/sl/x?AppId=a&code=bind-secret-42");
        const std::string err = stderrOf([&] { ASSERT_EQ(runRequest(d, GetParam()), 0); }, logs.file("stderr.txt"));
        EXPECT_EQ(err, "") << "verbose " << verbose;
        const std::string log = readFile(logs.file("lib_log.txt")) + readFile(logs.file("app_log.txt"));
        EXPECT_EQ(log.find("bind-secret-42"), std::string::npos) << log;
        EXPECT_EQ(log.find("cookie-secret-77"), std::string::npos) << log;
        if (std::string(verbose) == "1") {
            EXPECT_NE(log.find("curl: GET /sl/x?... HTTP/1.1"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("curl: "), std::string::npos) << log;
        }
    }
}

// Fault: the trace's scrub matched header names in one spelling only, so a
// server (or HTTP/2, which sends them in lower case) writing "set-cookie"
// put the cookie's value into the log.
TEST_P(HttpWireTest, VerboseTraceScrubsHeaderNamesInAnyCase)
{
    struct ScrubCase {
        const char* header;
        const char* secret;
    };
    const ScrubCase cases[] = {
        {"Set-Cookie: sid=secret-a1; Path=/", "secret-a1"}, {"set-cookie: sid=secret-b2; Path=/", "secret-b2"},
        {"SET-COOKIE: sid=secret-c3", "secret-c3"},         {"cookie: sid=secret-d4", "secret-d4"},
        {"authorization: Bearer secret-e5", "secret-e5"},   {"Proxy-Authorization: Basic secret-f6", "secret-f6"},
    };
    setenv("OMBRIX_HTTP_VERBOSE", "1", 1);
    for (const ScrubCase& c : cases) {
        SCOPED_TRACE(c.header);
        RecordingHttpServer server(200, "{}");
        server.addHeader(c.header);
        http_data d;
        d.url = server.url("/sl/x");
        ASSERT_EQ(runRequest(d, GetParam()), 0);
        const std::string log = readFile(logs.file("lib_log.txt")) + readFile(logs.file("app_log.txt"));
        EXPECT_NE(log.find("curl: "), std::string::npos) << "no trace written";
        EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
    }
}

// A POST carries its body and the signature headers in their fixed order.
TEST_P(HttpWireTest, PostCarriesBodyAndHeadersInOrder)
{
    RecordingHttpServer server(200, "{\"error_code\":0}");
    const std::string body = "{\"platformType\":0,\"os\":0}";
    http_data d;
    d.url = server.url("/sl/getAuthUrl?AppId=a&ssig=x");
    d.postFields = body;
    d.verb = "POST";
    d.contentType = "application/x-www-form-urlencoded";
    d.contentMd5 = http_body_md5(body);
    d.date = http_date_text();
    d.checksumAlgorithm = "crc32";
    d.resourcePath = "/sl/getAuthUrl";
    d.query = "AppId=a";
    ASSERT_EQ(runRequest(d, GetParam()), 0);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& r = reqs[0];
    EXPECT_EQ(r.rfind("POST /sl/getAuthUrl?AppId=a&ssig=x HTTP/1.1\r\n", 0), 0u);
    size_t verb = r.find("\r\nHTTP-Verb: POST\r\n");
    size_t type = r.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    size_t date = r.find("\r\nDATE: ");
    size_t md5 = r.find("\r\nContent-MD5: " + d.contentMd5 + "\r\n");
    size_t algo = r.find("\r\nX-Amz-Meta-CheckSumAlgorithm: crc32\r\n");
    size_t res = r.find("\r\nCanonicalizedResource: /sl/getAuthUrl?AppId=a\r\n");
    ASSERT_NE(verb, std::string::npos);
    ASSERT_NE(res, std::string::npos);
    EXPECT_LT(verb, type);
    EXPECT_LT(type, date);
    EXPECT_LT(date, md5);
    EXPECT_LT(md5, algo);
    EXPECT_LT(algo, res);
    EXPECT_EQ(r.substr(r.size() - body.size()), body);
}

// A body that arrives in several pieces must come back whole and NUL-terminated.
TEST_P(HttpWireTest, BodyInSeveralChunksIsWhole)
{
    std::string body;
    for (int i = 0; body.size() < 300000; ++i) {
        body += "line " + std::to_string(i) + " of the answer\n";
    }
    RecordingHttpServer server(200, body, 12, std::chrono::milliseconds(15));
    http_data d;
    d.url = server.url("/big");
    d.verb = "GET";
    ASSERT_EQ(runRequest(d, GetParam()), 0);
    EXPECT_EQ(d.recvBytes, static_cast<int64_t>(body.size()));
    ASSERT_EQ(d.recvBuf.size(), body.size());
    EXPECT_TRUE(d.recvBuf == body);
    EXPECT_EQ(d.recvBuf.c_str()[d.recvBuf.size()], '\0');
}

// With an output file the body is appended to what the file holds.
TEST_P(HttpWireTest, OutputFileGetsTheBodyAppended)
{
    std::string body(70000, 'z');
    RecordingHttpServer server(200, body, 4);
    TempDir dir;
    writeFile(dir.file("out.bin"), "old");
    std::FILE* f = std::fopen(dir.file("out.bin").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    http_data d;
    d.url = server.url("/file");
    d.outFile = f;
    int rc = runRequest(d, GetParam());
    std::fclose(f);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(dir.file("out.bin")), "old" + body);
    EXPECT_TRUE(d.recvBuf.empty());
}

// A resumed download asks for the rest only; progress reports are recorded.
TEST_F(HttpWireTest, RangeStartAndProgress)
{
    RecordingHttpServer server(206, "rest of the file");
    server.addHeader("Content-Range: bytes 100-115/116");
    http_data d;
    d.url = server.url("/part");
    d.rangeStart = 100;
    d.progress = true;
    ASSERT_EQ(http_process(d), 0) << readFile(logs.file("lib_log.txt"));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("\r\nRange: bytes=100-\r\n"), std::string::npos) << reqs[0];
    EXPECT_GT(d.progressTimeUs.load(), 0);
    EXPECT_EQ(d.recvBuf, "rest of the file");
}

TEST_P(HttpWireTest, UnreachableServerFails)
{
    http_data d;
    d.url = "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/none";
    EXPECT_EQ(runRequest(d, GetParam()), -1);
}

TEST_P(HttpWireTest, EmptyUrlFails)
{
    http_data d;
    EXPECT_EQ(runRequest(d, GetParam()), -1);
    EXPECT_NE(readFile(logs.file("lib_log.txt")).find("url is null"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpWireTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polled" : "Blocking"; });

// A polled request answered 404 is a failure and says why in the log.
TEST(HttpPolled, NotFoundReturnsMinusOne)
{
    ScopedAppData appData;
    TempDir logs;
    CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
    RecordingHttpServer server(404, "no such thing");
    http_data d;
    d.url = server.url("/missing");
    EXPECT_EQ(http_process_async(d), -1);
    EXPECT_EQ(d.statusCode, 404);
    EXPECT_TRUE(waitUntil([&] { return readFile(logs.file("lib_log.txt")).find("statusCode 404 != 200") != std::string::npos; },
                          std::chrono::seconds(5)));
}

// The blocking form leaves the status to its caller.
TEST(HttpBlocking, NotFoundIsReportedThroughTheStatus)
{
    RecordingHttpServer server(404, "no such thing");
    http_data d;
    d.url = server.url("/missing");
    EXPECT_EQ(http_process(d), 0);
    EXPECT_EQ(d.statusCode, 404);
    EXPECT_EQ(d.recvBuf, "no such thing");
}

// Cancelling ends a slow polled request early, without reading a status.
TEST(HttpPolled, CancelEndsTheRequest)
{
    std::string body(40000, 'c');
    RecordingHttpServer server(200, body, 40, std::chrono::milliseconds(100));
    http_data d;
    d.url = server.url("/slow");
    std::jthread canceller([&d] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        d.cancel = 1;
    });
    EXPECT_EQ(http_process_async(d), 0);
    EXPECT_LT(d.recvBuf.size(), body.size());
    EXPECT_EQ(d.statusCode, 0);
}

}  // namespace
