// zelvik-boxsim's web port as a browser or the picture loader meets it:
// whole files and byte ranges, HEAD, paths that try to leave the root, vault
// files with and without an opened vault's token, and the fault switches
// (late answers, cut bodies) with the byte count the box logs.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tests/tools/boxsim_web_client.h"
#include "tools/boxsim/web_http.h"
#include "tq_client/transport/transport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every box in this file binds this loopback address, requests are sent to it, and the box's "web:
// listening on" line is matched against it.
constexpr const char* kAddress = "127.0.0.28";

// Byte i is 'a' + (i*7)%26: i=0 gives 'a', i=1 'h', i=4 'c'. The pattern repeats every 26 bytes,
// so a body read from the wrong offset differs from the expected one unless the offset is off by a
// multiple of 26.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// Builds a fixed tree under root, then starts zelvik-boxsim on it. webPort stays 0 when the start
// fails or no listening line is seen within 10 s, so each test asserts it first and prints the box
// output.
class WebBox {
public:
    explicit WebBox(std::vector<std::string> extra = {})
    {
        fs::create_directories(root.path() + "/disk1/sub");
        testsupport::writeFile(root.path() + "/disk1/a.jpg", pattern(100000));
        // The percent sign, spaces and '#' in this name are reached only through %25, %20 and %23
        // escapes in the path table.
        testsupport::writeFile(root.path() + "/disk1/sub/50% off #1.txt", "fifty");
        testsupport::writeFile(root.path() + "/disk1/\xE7\x85\xA7.txt", "photo");
        // An empty file has no byte 0, so any range on it is unsatisfiable, while a plain GET
        // still succeeds.
        testsupport::writeFile(root.path() + "/disk1/empty.txt", "");
        testsupport::writeFile(outside.path() + "/secret.txt", "outside");
        // The target holds "outside"; the path test checks that this word never shows up in any
        // body, whatever the status.
        fs::create_symlink(outside.path() + "/secret.txt", root.path() + "/disk1/link.txt");
        fs::create_directories(root.path() + "/.vault");
        testsupport::writeFile(root.path() + "/.vault/v.txt", "vaulted");
        // A symlink inside disk1 that leads into .vault, so a vault file can be asked for by a
        // path that does not name .vault.
        fs::create_symlink(root.path() + "/.vault/v.txt", root.path() + "/disk1/tovault.txt");
        // The command port, used by the vault test to log in and unlock. The web port is learned
        // separately from the log.
        port = testsupport::freeTcpPort(kAddress);
        // The vault test logs in with pw-Web-1. Web port 0 lets the box pick one, which it then
        // reports in its listening line.
        std::vector<std::string> args = {
            "--address",  kAddress,     "--port",   std::to_string(port), "--root",
            root.path(),  "--password", "pw-Web-1", "--discovery-port",   std::to_string(testsupport::freeUdpPort()),
            "--web-port", "0"};
        // Test switches are added after the defaults.
        for (auto& a : extra) args.push_back(a);
        if (proc.start(testsupport::binPath("zelvik-boxsim"), args, logs.file("box.log")))
            webPort = proc.waitForPort(std::string("web: listening on ") + kAddress + ":", 10s);
    }
    // Members are destroyed in reverse order, so proc is destroyed before the directories the box
    // serves.
    testsupport::TempDir root, outside, logs;
    testsupport::ChildProcess proc;
    int port = 0;
    int webPort = 0;
};

// status 0 means the reply had no "HTTP/1.1 " status line or no blank line ending the headers.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// One raw request; everything until the box closes (bounded).
Answer fetch(int port, const std::string& request)
{
    Answer a;
    const std::string all = boxsimweb::exchange(kAddress, port, request);
    const size_t end = all.find("\r\n\r\n");
    // Checking that a blank line exists also guarantees the status code read next lies inside the
    // string.
    if (end == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) return a;
    // For "HTTP/1.1 206 Partial Content", substr(9, 3) gives "206".
    a.status = std::stoi(all.substr(9, 3));
    // head keeps the CRLF of the last header line, so headerOf finds every header by a leading
    // CRLF. body starts after the 4-byte blank line.
    a.head = all.substr(0, end + 2);
    a.body = all.substr(end + 4);
    return a;
}

// extraHeaders must end each line with CRLF. The bare CRLF appended last ends the request.
Answer get(int port, const std::string& target, const std::string& extraHeaders = {}, const char* method = "GET")
{
    return fetch(
        port, std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + kAddress + "\r\n" + extraHeaders + "\r\n");
}

// Searching for CRLF + name + ": " skips the status line and needs the exact case. start skips
// those 4 separator bytes: "Content-Length" at position p gives start p+18. It returns empty when
// the header is absent, which the cases with no Content-Range rely on.
std::string headerOf(const Answer& a, const std::string& name)
{
    const size_t at = a.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 4;
    return a.head.substr(start, a.head.find("\r\n", start) - start);
}

// Fault: a range answered whole, from the wrong offset, without its
// Content-Range, or a range past the end answered with data.
TEST(BoxsimWeb, WholeFilesAndByteRanges)
{
    WebBox box;
    ASSERT_NE(box.webPort, 0) << box.proc.output();
    const std::string file = pattern(100000);

    Answer whole = get(box.webPort, "/disk1/a.jpg");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, file);
    EXPECT_EQ(headerOf(whole, "Content-Length"), "100000");
    EXPECT_EQ(headerOf(whole, "Content-Type"), "image/jpeg");
    EXPECT_EQ(headerOf(whole, "Accept-Ranges"), "bytes");
    EXPECT_EQ(headerOf(whole, "Connection"), "close");

    struct Case {
        const char* range;
        int status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"bytes=0-65535", 206, "bytes 0-65535/100000", file.substr(0, 65536)},
        {"bytes=65536-", 206, "bytes 65536-99999/100000", file.substr(65536)},
        {"bytes=99990-200000", 206, "bytes 99990-99999/100000", file.substr(99990)},
        {"bytes=-10", 206, "bytes 99990-99999/100000", file.substr(99990)},
        {"bytes=100000-", 416, "bytes */100000", ""},
        {"bytes=200000-300000", 416, "bytes */100000", ""},
        {"bytes=5-2", 200, "", file},      // not a range: ignored
        {"bytes=0-1,5-6", 200, "", file},  // several ranges: the whole file
        {"items=0-1", 200, "", file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Answer a = get(box.webPort, "/disk1/a.jpg", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(headerOf(a, "Content-Range"), c.contentRange);
        // Bodies of 416 answers are not checked.
        if (c.status != 416) {
            EXPECT_EQ(a.body, c.body);
            EXPECT_EQ(headerOf(a, "Content-Length"), std::to_string(c.body.size()));
        }
    }
    EXPECT_EQ(get(box.webPort, "/disk1/empty.txt", "Range: bytes=0-10\r\n").status, 416);
    EXPECT_EQ(get(box.webPort, "/disk1/empty.txt").status, 200);
}

// Fault: HEAD sending a body, or a size other than the file's.
TEST(BoxsimWeb, HeadGivesTheSizeWithoutABody)
{
    WebBox box;
    ASSERT_NE(box.webPort, 0) << box.proc.output();
    Answer a = get(box.webPort, "/disk1/a.jpg", {}, "HEAD");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(headerOf(a, "Content-Length"), "100000");
    EXPECT_TRUE(a.body.empty());
    // Methods other than GET and HEAD get 405. A HEAD for a missing file gets 404, like a GET
    // would.
    EXPECT_EQ(get(box.webPort, "/disk1/a.jpg", {}, "POST").status, 405);
    EXPECT_EQ(get(box.webPort, "/disk1/nothing.jpg", {}, "HEAD").status, 404);
}

struct PathCase {
    const char* name;
    std::string target;
    int status;
    std::string body;
};

// gtest prints a failing parameter by its name through this function, not as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// SetUpTestSuite makes one box that every table case shares. The static pointer needs the
// definition outside the class.
class BoxsimWebPaths : public ::testing::TestWithParam<PathCase> {
protected:
    // One box for the whole table.
    static void SetUpTestSuite() { box = new WebBox(); }
    static void TearDownTestSuite()
    {
        delete box;
        box = nullptr;
    }
    static WebBox* box;
};
WebBox* BoxsimWebPaths::box = nullptr;

// Fault: a request reading files outside the box root (dot segments, encoded
// slashes, symlinks) or a name with escapes not found.
TEST_P(BoxsimWebPaths, DecodedAndConfinedToTheRoot)
{
    // SetUpTestSuite cannot fail a test, so each case checks the shared box itself.
    ASSERT_NE(box->webPort, 0) << box->proc.output();
    const PathCase& c = GetParam();
    Answer a = get(box->webPort, c.target);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (c.status == 200) {
        EXPECT_EQ(a.body, c.body);
    }
    EXPECT_EQ(a.body.find("outside"), std::string::npos);
}

// The lambda turns each case's name into its test name. In "Escapes", %25 decodes to '%', %20 to a
// space and %23 to '#'. Dot segments, plain or encoded, get 403; encoded slash, backslash, NUL and
// a cut-off escape get 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxsimWebPaths,
    ::testing::Values(PathCase{"Escapes", "/disk1/sub/50%25%20off%20%231.txt", 200, "fifty"},
                      PathCase{"Utf8", "/disk1/%E7%85%A7.txt", 200, "photo"},
                      PathCase{"LowerHex", "/disk1/%e7%85%a7.txt", 200, "photo"},
                      PathCase{"QueryIgnored", "/disk1/%E7%85%A7.txt?x=1", 200, "photo"},
                      PathCase{"DotDot", "/disk1/../../etc/passwd", 403, ""},
                      PathCase{"EncodedDotDot", "/disk1/%2e%2e/%2e%2e/etc/passwd", 403, ""},
                      PathCase{"EncodedSlash", "/disk1%2F..%2F..%2Fetc%2Fpasswd", 400, ""},
                      PathCase{"EncodedBackslash", "/disk1%5C..%5Csecret", 400, ""},
                      PathCase{"EncodedNul", "/disk1/a.jpg%00.txt", 400, ""},
                      PathCase{"BrokenEscape", "/disk1/a%2", 400, ""},
                      PathCase{"SymlinkOut", "/disk1/link.txt", 403, ""}, PathCase{"Folder", "/disk1/sub", 403, ""},
                      PathCase{"Missing", "/disk1/none.txt", 404, ""},
                      PathCase{"AbsoluteForm", "http://evil/disk1/a.jpg", 400, ""},
                      PathCase{"VaultWithoutToken", "/.vault/v.txt", 403, ""},
                      PathCase{"VaultThroughSymlink", "/disk1/tovault.txt", 403, ""},
                      PathCase{"VaultDotted", "/disk1/../.vault/v.txt", 403, ""},
                      PathCase{"VaultUnknownToken", "/.vault/v.txt?token=0123456789abcdef", 403, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault: vault files served to anyone, or refused to the session that
// unlocked the vault; a token of a session that never unlocked it accepted.
TEST(BoxsimWeb, VaultFilesNeedTheTokenOfAnOpenedVault)
{
    WebBox box;
    ASSERT_NE(box.webPort, 0) << box.proc.output();
    const std::string login =
        "{\"username\":\"admin\",\"password\":\"pw-Web-1\",\"deviceType\":0,\"deviceUuid\":\"u\","
        "\"deviceName\":\"n\"}";
    // Two logins with the same account give two session tokens. Only the one passed to command 210
    // unlocks the vault.
    std::string opened, other;
    ASSERT_EQ(boxsimweb::command(kAddress, box.port, 2, "", login, "session", &opened), 0);
    ASSERT_EQ(boxsimweb::command(kAddress, box.port, 2, "", login, "session", &other), 0);
    EXPECT_EQ(get(box.webPort, "/.vault/v.txt?token=" + opened).status, 403) << "vault still locked";
    ASSERT_EQ(boxsimweb::command(kAddress, box.port, 210, opened, "{\"password\":\"123456\"}"), 0);

    Answer ok = get(box.webPort, "/.vault/v.txt?token=" + opened);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "vaulted");
    // The token is still found when other query parameters come before it.
    EXPECT_EQ(get(box.webPort, "/.vault/v.txt?a=1&token=" + opened).status, 200);
    EXPECT_EQ(get(box.webPort, "/.vault/v.txt?token=" + other).status, 403);
    EXPECT_EQ(get(box.webPort, "/.vault/v.txt").status, 403);
    EXPECT_EQ(get(box.webPort, "/disk1/a.jpg?token=whatever").status, 200) << "other files ignore the token";
    // The box's whole output is searched for the token text.
    EXPECT_EQ(box.proc.output().find(opened), std::string::npos) << "tokens never reach the log";
}

// Fault: the byte count missing bytes, or a cut that does not cut (a
// client's retry would then never be exercised).
TEST(BoxsimWeb, CutBodiesAndTheByteCount)
{
    // The first body is cut after 1000 bytes. Content-Length still gives the full 100000, as a
    // broken transfer would.
    WebBox box({"--web-cut-after", "1000", "--web-cuts", "1"});
    ASSERT_NE(box.webPort, 0) << box.proc.output();
    Answer cut = get(box.webPort, "/disk1/a.jpg");
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(headerOf(cut, "Content-Length"), "100000");
    EXPECT_EQ(cut.body.size(), 1000u);
    // Asking for the rest from byte 1000 acts like a client's retry.
    Answer whole = get(box.webPort, "/disk1/a.jpg", "Range: bytes=1000-\r\n");
    EXPECT_EQ(whole.body.size(), 99000u) << "only the first body is cut";
    // Log lines may come after the answer, so this polls. 1000 cut bytes plus 99000 ranged bytes
    // make 100000.
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxsimweb::bytesServed(box.proc.output()) == 100000; }, 5s))
        << box.proc.output();
    EXPECT_NE(box.proc.output().find("web: GET /disk1/a.jpg 206 sent 99000 total 100000"), std::string::npos);
}

// Fault: a slow answer switch that does nothing (tests of cancelling a
// running load would pass without a load running).
TEST(BoxsimWeb, DelaySwitchHoldsTheAnswer)
{
    WebBox box({"--web-delay-ms", "400"});
    ASSERT_NE(box.webPort, 0) << box.proc.output();
    // A raw socket is used instead of fetch so the time before the first byte can be checked.
    tqmsg::Socket s;
    ASSERT_EQ(tqmsg::TQ_MsgConnectStream(kAddress, box.webPort, s), 0);
    const std::string req = std::string("GET /disk1/a.jpg HTTP/1.1\r\nHost: ") + kAddress + "\r\n\r\n";
    tqmsg::TQ_MsgSendRaw(s.get(), req.data(), req.size());
    // A nonzero wait result within 100 ms means nothing came before the 400 ms delay ran out.
    EXPECT_NE(tqmsg::TQ_MsgWaitReadable(s.get(), 100), 0) << "nothing before the delay";
    EXPECT_EQ(tqmsg::TQ_MsgWaitReadable(s.get(), 5000), 0);
}

TEST(BoxsimWebRange, ParsesSingleRangesOnly)
{
    using boxsim::web::parseRange;
    using boxsim::web::RangeKind;
    // a and b keep values from earlier calls, so they are checked only right after a Satisfiable
    // result.
    int64_t a = 0, b = 0;
    EXPECT_EQ(parseRange("bytes=0-0", 10, a, b), RangeKind::Satisfiable);
    EXPECT_EQ(b, 0);
    // A zero-length suffix asks for no bytes. "-20" on a 10-byte file starts at 0, while a number
    // too large to hold, or a non-digit, makes no range at all.
    EXPECT_EQ(parseRange("bytes=-0", 10, a, b), RangeKind::Unsatisfiable);
    EXPECT_EQ(parseRange("bytes=-20", 10, a, b), RangeKind::Satisfiable);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(parseRange("bytes=99999999999999999999-", 10, a, b), RangeKind::None);
    EXPECT_EQ(parseRange("bytes=x-1", 10, a, b), RangeKind::None);
}

}  // namespace
