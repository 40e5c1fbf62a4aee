// zelvik-boxsim as a program: start and stop, the wire answers a client sees
// (sessions, unknown tokens and commands, garbage), the fault switches and
// the checked status pushes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/test_support.h"
#include "tq_client/transport/transport.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAddress = "127.0.0.12";

class Box {
public:
    explicit Box(std::vector<std::string> extra = {})
    {
        // Free ports are probed and then handed to the box; started needs both a successful launch
        // and the listening line within 10 s.
        port = testsupport::freeTcpPort(kAddress);
        std::vector<std::string> args = {"--address", kAddress, "--port", std::to_string(port), "--root", root.path(),
                                         "--password", "pw-Secret-9", "--discovery-port",
                                         std::to_string(testsupport::freeUdpPort())};
        for (auto& a : extra) args.push_back(a);
        started = proc.start(testsupport::binPath("zelvik-boxsim"), args, logs.file("box.log")) &&
                  proc.waitForOutput("zelvik-boxsim listening", 10s);
    }
    testsupport::TempDir root, logs;
    testsupport::ChildProcess proc;
    int port = 0;
    bool started = false;
};

std::string request(int cmd, const std::string& session, const std::string& data = "")
{
    // With data, the payload becomes the one element of a data array; seq and error are fixed. For
    // example, request(15, "t") gives {"header":{"cmd":15,"session":"t","seq":9,"error":0}}.
    std::string d = data.empty() ? "" : "\"data\":[" + data + "],";
    return "{" + d + "\"header\":{\"cmd\":" + std::to_string(cmd) + ",\"session\":\"" + session +
           "\",\"seq\":9,\"error\":0}}";
}

// Sends raw bytes, returns everything the box sends back until it closes
// (bounded by `waitMs` per read).
std::string exchangeRaw(int port, const std::string& bytes, int waitMs = 3000)
{
    tqmsg::Socket s;
    // Each exchange uses a new connection, and the bytes are sent as given, so the junk tests can
    // send data without a valid prefix.
    if (tqmsg::TQ_MsgConnectStream(kAddress, port, s) != 0) return "<no connect>";
    tqmsg::TQ_MsgSendRaw(s.get(), bytes.data(), bytes.size());
    std::string out;
    for (;;) {
        // Reading ends when the wait reports nonzero or recv returns 0 or less, so the result
        // holds every byte the box sent on this connection until then.
        if (tqmsg::TQ_MsgWaitReadable(s.get(), waitMs) != 0) break;
        char buf[4096];
        ssize_t n = recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string framed(const std::string& text)
{
    unsigned char p[4];
    // A frame is the 4-byte length prefix from EncodePrefix followed by the text.
    tqmsg::EncodePrefix(static_cast<uint32_t>(text.size()), p);
    return std::string(reinterpret_cast<char*>(p), 4) + text;
}

// Header "error" (and the first data element's `key`) of a framed answer.
int answerError(const std::string& wire, const char* key = nullptr, std::string* value = nullptr)
{
    // -1 when the prefix is incomplete, -2 when the payload is shorter than the prefix announces,
    // -3 when the JSON or header.error is missing; only the first frame is read.
    if (wire.size() < 4) return -1;
    uint32_t len = tqmsg::DecodePrefix(reinterpret_cast<const unsigned char*>(wire.data()));
    if (wire.size() < 4 + len) return -2;
    json_object* root = json_tokener_parse(wire.substr(4, len).c_str());
    json_object *header = nullptr, *e = nullptr, *data = nullptr, *v = nullptr;
    int rc = -3;
    if (root && json_object_object_get_ex(root, "header", &header) && json_object_object_get_ex(header, "error", &e))
        rc = json_object_get_int(e);
    // value is written only when the first data element has key; otherwise it keeps what it held.
    if (key && value && root && json_object_object_get_ex(root, "data", &data) &&
        json_object_object_get_ex(json_object_array_get_idx(data, 0), key, &v))
        *value = json_object_get_string(v);
    if (root) json_object_put(root);
    return rc;
}

std::string login(int port, const std::string& password, int* error)
{
    std::string token;
    *error = answerError(exchangeRaw(port, framed(request(2, "", "{\"username\":\"admin\",\"password\":\"" + password +
                                                                      "\",\"deviceType\":0,\"deviceUuid\":\"u\",\"deviceName\":\"n\"}"))),
                         "session", &token);
    return token;
}

TEST(BoxsimServer, StartsPrintsAddressAndStopsOnSigterm)
{
    Box box;
    ASSERT_TRUE(box.started) << box.proc.output();
    EXPECT_NE(box.proc.output().find(std::string(kAddress) + ":" + std::to_string(box.port)), std::string::npos);
    // 0 means the box exited normally with status 0 after SIGTERM.
    EXPECT_EQ(box.proc.stop(5s), 0);
}

TEST(BoxsimServer, RefusesUnknownOptionsAndBadValues)
{
    std::string out;
    // runCommand returns the shell's exit status, so 2 is the code the box exits with when
    // refusing its options; out is not cleared and collects both runs.
    EXPECT_EQ(testsupport::runCommand(testsupport::binPath("zelvik-boxsim") + " --no-such-switch 2>&1", &out), 2);
    EXPECT_NE(out.find("unknown option --no-such-switch"), std::string::npos);
    EXPECT_EQ(testsupport::runCommand(testsupport::binPath("zelvik-boxsim") + " --port 99999 2>&1", &out), 2);
}

TEST(BoxsimServer, SessionsOnlyWithTheRightPassword)
{
    Box box;
    ASSERT_TRUE(box.started);
    int err = 0;
    EXPECT_TRUE(login(box.port, "nope", &err).empty());
    EXPECT_EQ(err, 10202);
    std::string token = login(box.port, "pw-Secret-9", &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(token.size(), 32u);
    std::string mask;
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(15, token))), "statusFlag", &mask), 0);
    // An unknown token and an empty session get the same code.
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(15, "not-a-token")))), 10223);
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(15, "")))), 10223);
    // Command 3 with the token in its data ends the session, so the same command 15 as before is
    // refused afterwards.
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(3, "", "{\"session\":\"" + token + "\"}")))), 0);
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(15, token)))), 10223) << "token ended by logout";
    // The log checks run last, after every request above, including the failed login, has been
    // logged.
    EXPECT_EQ(box.proc.output().find("pw-Secret-9"), std::string::npos) << "password never logged";
    EXPECT_EQ(box.proc.output().find("nope"), std::string::npos);
    EXPECT_NE(box.proc.output().find("\"password\":\"***\""), std::string::npos) << "requests are logged masked";
    EXPECT_EQ(box.proc.output().find(token), std::string::npos) << "tokens are not logged";
}

TEST(BoxsimServer, UnknownCommandGetsAnError)
{
    Box box;
    ASSERT_TRUE(box.started);
    // The box answers an unknown command with an error code instead of closing without an answer.
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(31000, "")))), 10404);
}

// Garbage must not take the box down: after each, a normal request works.
TEST(BoxsimServer, SurvivesGarbage)
{
    Box box;
    ASSERT_TRUE(box.started);
    // The junk is text that is not JSON, a prefix of all 0xff bytes announcing far more than
    // follows, two bytes too few for a prefix, a header that is not an object, an array instead of
    // an object, and a zero-length frame.
    const std::string junk[] = {framed("not json"), std::string("\xff\xff\xff\xff", 4) + "xx", "ab",
                                framed("{\"header\":5}"), framed("[1,2]"), std::string(4, '\0')};
    // A 500 ms wait per read keeps a box that answers nothing from holding each exchange for the
    // default 3 s.
    for (const std::string& j : junk) exchangeRaw(box.port, j, 500);
    std::string ver;
    // Command 1 needs no session and returns ver, which shows the box still serves.
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(1, ""))), "ver", &ver), 0);
    EXPECT_EQ(ver, "1.0.0");
    EXPECT_TRUE(box.proc.running());
}

// Connections that hold a worker (a client that never sends, like a long
// stream) must not keep short exchanges waiting, and the box still stops.
TEST(BoxsimServer, HeldConnectionsNeitherBlockOthersNorTheStop)
{
    Box box;
    ASSERT_TRUE(box.started);
    // Twenty connections are opened and kept silent while 50 short exchanges must still succeed.
    std::vector<tqmsg::Socket> held(20);
    for (auto& s : held) ASSERT_EQ(tqmsg::TQ_MsgConnectStream(kAddress, box.port, s), 0);
    for (int i = 0; i < 50; ++i) {
        std::string ver;
        ASSERT_EQ(answerError(exchangeRaw(box.port, framed(request(1, ""))), "ver", &ver), 0) << "exchange " << i;
        EXPECT_EQ(ver, "1.0.0");
    }
    // Shrinking to ten destroys the other ten Socket objects, so the next 50 exchanges run after
    // those connections are gone while ten are still held.
    held.resize(10);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(answerError(exchangeRaw(box.port, framed(request(1, "")))), 0) << "after closing, exchange " << i;
    // Ten connections are still held when stop sends SIGTERM; an exit of 0 within 10 s and the
    // stopped line show that the stop did not wait for them.
    EXPECT_EQ(box.proc.stop(10s), 0) << "stop with held connections";
    EXPECT_NE(box.proc.output().find("zelvik-boxsim stopped"), std::string::npos);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    // Gets the whole wire of one command 1 exchange.
    std::function<void(const std::string& wire)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BoxsimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BoxsimFaults, WireShowsTheFault)
{
    // Each case starts its own box with the case's switches.
    Box box(GetParam().args);
    ASSERT_TRUE(box.started) << box.proc.output();
    GetParam().check(exchangeRaw(box.port, framed(request(1, ""))));
    // Every fault leaves the box process running.
    EXPECT_TRUE(box.proc.running());
}

// The same close switch bound to command 15 leaves command 1 answered normally, which shows
// --fault-cmd limits the fault to one command.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxsimFaults,
    ::testing::Values(
        FaultCase{"close_before_prefix", {"--close-before-prefix", "--fault-cmd", "1"},
                  [](const std::string& w) { EXPECT_EQ(w, ""); }},
        FaultCase{"fault_bound_to_another_cmd", {"--close-before-prefix", "--fault-cmd", "15"},
                  [](const std::string& w) { EXPECT_EQ(answerError(w), 0); }},
        FaultCase{"close_after_prefix", {"--close-after-prefix"},
                  [](const std::string& w) {
                      // Only the 4 prefix bytes arrive, announcing a payload of more than 10 bytes
                      // that never follows.
                      ASSERT_EQ(w.size(), 4u);
                      EXPECT_GT(tqmsg::DecodePrefix(reinterpret_cast<const unsigned char*>(w.data())), 10u);
                  }},
        FaultCase{"oversized_prefix", {"--oversized-prefix", "10485761"},
                  [](const std::string& w) {
                      // The prefix carries the switch's value unchanged, with some bytes after it.
                      ASSERT_GT(w.size(), 4u);
                      EXPECT_EQ(tqmsg::DecodePrefix(reinterpret_cast<const unsigned char*>(w.data())), 10485761u);
                  }},
        FaultCase{"error_code", {"--error-code", "5"}, [](const std::string& w) { EXPECT_EQ(answerError(w), 5); }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(BoxsimFaultsDelay, AnswerComesAfterTheDelay)
{
    // Only command 1 is delayed by 1200 ms: a 300 ms receive times out, and a 5 s receive on the
    // same connection then gets the answer.
    Box box({"--delay-ms", "1200", "--delay-cmd", "1"});
    ASSERT_TRUE(box.started);
    tqmsg::Socket s;
    ASSERT_EQ(tqmsg::TQ_MsgConnect(kAddress, box.port, s), 0);
    std::string req = request(1, "");
    ASSERT_EQ(tqmsg::TQ_MsgSend(s.get(), req.data(), req.size()), 0);
    std::string out;
    int shortWait = 300;
    EXPECT_EQ(tqmsg::TQ_MsgReceive(s.get(), out, &shortWait), MSGRET_TIMED_OUT);
    int longWait = 5000;
    EXPECT_GT(tqmsg::TQ_MsgReceive(s.get(), out, &longWait), 0);
}

// The box pushes to the registered listener from its own address and checks
// the reply.
TEST(BoxsimPush, PushGoesToTheListenerAndTheReplyIsChecked)
{
    tqmsg::Socket udp;
    // With port 0 the system picks the listener's port; getsockname reads it back, and it is sent
    // to the box in the register request, command 17.
    ASSERT_EQ(tqmsg::TQ_MsgUdpListenSocket(0, udp, "127.0.0.1"), 0);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(udp.get(), reinterpret_cast<sockaddr*>(&me), &len);
    // The switches make the box push a status of 4 about 100 ms after a registration.
    Box box({"--push-on-register", "4", "--push-delay-ms", "100"});
    ASSERT_TRUE(box.started);
    int err = 0;
    std::string token = login(box.port, "pw-Secret-9", &err);
    ASSERT_EQ(err, 0);
    std::string reg = request(17, token, "{\"port\":" + std::to_string(ntohs(me.sin_port)) + ",\"statusFlag\":31}");
    EXPECT_EQ(answerError(exchangeRaw(box.port, framed(reg))), 0);

    std::string push;
    sockaddr_in from{};
    ASSERT_GT(tqmsg::TQ_MsgUdpReceive(udp.get(), push, 3000, &from), 0);
    EXPECT_EQ(tqmsg::AddressText(from), kAddress) << "pushes leave from the box's own address";
    EXPECT_NE(push.find("\"cmd\":18"), std::string::npos);
    EXPECT_NE(push.find("\"status\":4"), std::string::npos);
    // A wrong reply (cmd 18 instead of 19) is reported by the box.
    std::string bad = "{\"data\":[{\"status\":4,\"statusCode\":0}],\"header\":{\"cmd\":18,\"seq\":0,\"error\":0}}";
    // The reply goes back to the address and port the push came from.
    tqmsg::TQ_MsgUdpSend(udp.get(), bad.data(), bad.size(), from);
    // The box reports the wrong reply only in its log, so the log is what the test checks.
    EXPECT_TRUE(box.proc.waitForOutput("push: bad reply to cmd 18", 3s)) << box.proc.output();
}

// The payload of one framed answer, parsed (null when there is none).
json_object* parsedAnswer(const std::string& wire)
{
    if (wire.size() < 4) return nullptr;
    const uint32_t len = tqmsg::DecodePrefix(reinterpret_cast<const unsigned char*>(wire.data()));
    // Same framing checks as answerError; the caller owns the returned object and releases it with
    // json_object_put.
    return wire.size() < 4 + len ? nullptr : json_tokener_parse(wire.substr(4, len).c_str());
}

// A null out pointer only tests presence; a null obj gives false.
bool hasMember(json_object* obj, const char* key) { return obj && json_object_object_get_ex(obj, key, nullptr); }

// The variation switches change what goes on the wire: a lean box leaves
// out the optional login elements, listing and disk members; the vault
// state is the one asked for.
TEST(BoxsimVariation, LeanAnswersAndVaultState)
{
    for (bool lean : {false, true}) {
        SCOPED_TRACE(lean ? "lean" : "full");
        // The full box gets vault state 3 and the lean one 0, so the state read back tells the two
        // runs apart.
        std::vector<std::string> args = {"--vault-state", lean ? "0" : "3"};
        if (lean) args.push_back("--lean-answers");
        Box box(args);
        ASSERT_TRUE(box.started) << box.proc.output();
        // The folder is made after the start, so the listing of /disk1 below shows the box reads
        // the folder when asked; it is the entry inspected there.
        std::filesystem::create_directories(box.root.path() + "/disk1/d");
        std::string wire = exchangeRaw(
            box.port, framed(request(2, "", "{\"username\":\"admin\",\"password\":\"pw-Secret-9\",\"deviceType\":0,"
                                            "\"deviceUuid\":\"u\",\"deviceName\":\"n\"}")));
        json_object* root = parsedAnswer(wire);
        ASSERT_NE(root, nullptr);
        json_object* data = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(root, "data", &data));
        // The login answer holds 7 data elements, or 5 with lean answers.
        EXPECT_EQ(json_object_array_length(data), lean ? 5u : 7u);
        std::string token = json_object_get_string(json_object_object_get(json_object_array_get_idx(data, 0), "session"));
        json_object_put(root);

        std::string state;
        // Command 207 answers with the vault state as the status member of its first data element.
        EXPECT_EQ(answerError(exchangeRaw(box.port, framed(request(207, token, "{}"))), "status", &state), 0);
        EXPECT_EQ(state, lean ? "0" : "3");

        // Listings are answered unframed.
        std::string listing = exchangeRaw(
            box.port,
            framed(request(101, token, "{\"path\":\"/disk1\",\"pageNum\":0,\"offset\":0,\"length\":10,\"sortType\":0}")));
        // The listing is parsed straight from the received bytes, with no prefix to strip.
        root = json_tokener_parse(listing.c_str());
        ASSERT_NE(root, nullptr) << listing;
        json_object* page = json_object_object_get(root, "data");
        // filelist is an array inside the data object; its element 0 is the d folder.
        json_object* entry = json_object_array_get_idx(json_object_object_get(page, "filelist"), 0);
        ASSERT_NE(entry, nullptr) << listing;
        EXPECT_EQ(hasMember(page, "needSort"), !lean);
        EXPECT_EQ(hasMember(entry, "attr"), !lean);
        EXPECT_EQ(hasMember(entry, "file_uuid"), !lean);
        EXPECT_TRUE(hasMember(entry, "size") && hasMember(entry, "data") && hasMember(entry, "isFolder"));
        json_object_put(root);

        // Command 100 answers with the disks.
        root = parsedAnswer(exchangeRaw(box.port, framed(request(100, token))));
        ASSERT_NE(root, nullptr);
        json_object* e0 = json_object_array_get_idx(json_object_object_get(root, "data"), 0);
        EXPECT_EQ(hasMember(e0, "diskDir"), !lean);
        EXPECT_EQ(hasMember(e0, "displayName"), lean) << "a lean box lists the disks as the data elements";
        json_object_put(root);
    }
}

// Fault: the folder copy (110) followed links inside the copied folder, so a
// link to a folder or file outside --root brought its content inside, where
// every client of the box could read it. Links are copied as links.
TEST(BoxsimCopy, LinksInTheCopiedFolderAreCopiedAsLinksNeverFollowed)
{
    namespace fs = std::filesystem;
    // A folder outside the box root holds the secret files the links point to.
    testsupport::TempDir outside;
    ASSERT_TRUE(testsupport::writeFile(outside.file("secret.txt"), "outside secret"));
    fs::create_directories(outside.file("dir"));
    ASSERT_TRUE(testsupport::writeFile(outside.file("dir/deep.txt"), "outside secret"));
    Box box;
    ASSERT_TRUE(box.started) << box.proc.output();
    const std::string src = box.root.path() + "/disk1/src";
    fs::create_directories(src);
    ASSERT_TRUE(testsupport::writeFile(src + "/a.txt", "inside"));
    struct Link {
        const char* name;
        std::string target;
    };
    // Two absolute links lead out of the root; one relative link stays inside it.
    const Link links[] = {
        {"to_outside_folder", outside.file("dir")},
        {"to_outside_file", outside.file("secret.txt")},
        {"relative_inside", "a.txt"},
    };
    for (const Link& l : links) fs::create_symlink(l.target, src + "/" + l.name);

    int err = 0;
    const std::string token = login(box.port, "pw-Secret-9", &err);
    ASSERT_EQ(err, 0);
    // Command 110 copies /disk1/src to /disk1/copy.
    const std::string wire = exchangeRaw(
        box.port, framed(request(110, token, "{\"seq\":7,\"path\":\"/disk1/src\",\"desPath\":\"/disk1/copy\"}")));
    EXPECT_EQ(answerError(wire), 0) << wire;

    const std::string copy = box.root.path() + "/disk1/copy";
    EXPECT_EQ(testsupport::readFile(copy + "/a.txt"), "inside");
    for (const Link& l : links) {
        SCOPED_TRACE(l.name);
        const fs::path p = copy + "/" + l.name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p)));
        std::error_code ec;
        // read_symlink returns the stored target text, so each link in the copy must keep its
        // target exactly, relative or absolute.
        EXPECT_EQ(fs::read_symlink(p, ec).string(), l.target);
    }
    // Nothing of the outside is stored below the root.
    for (const auto& e : fs::recursive_directory_iterator(box.root.path())) {
        // symlink_status makes the walk read only real files, so the copied links, whose targets
        // hold the secret text, are never opened; the walk also does not follow the folder link.
        if (fs::is_regular_file(e.symlink_status())) {
            EXPECT_NE(testsupport::readFile(e.path().string()), "outside secret") << e.path();
        }
    }
}

}  // namespace
