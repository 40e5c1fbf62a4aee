// Exchanges against a scripted loopback box: the result a caller sees for
// each thing the box can do (answer, close early, stall, send garbage), the
// unframed listing read to the box's close, and the copy keep-alive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/tq_client/transport_peer.h"
#include "tq_client/client_info.h"
#include "tq_client/tq_errors.h"
#include "tq_client/transport/transport.h"

namespace {

using namespace std::chrono_literals;

std::string answer(int cmd, int error, const std::string& data)
{
    // The data key is added only for a non-empty payload, and it goes before the header. So
    // answer(15, 10223, "") yields {"header":{"cmd":15,"session":"","seq":0,"error":10223}}, an
    // error-only reply with no data.
    std::string d = data.empty() ? "" : "\"data\":" + data + ",";
    return "{" + d + "\"header\":{\"cmd\":" + std::to_string(cmd) + ",\"session\":\"\",\"seq\":0,\"error\":" +
           std::to_string(error) + "}}";
}

// Reset comes first because one client_info is reused across several calls in a test, and nothing
// from the previous exchange may carry into the next one.
void aimAt(client_info& c, int port, int cmd)
{
    c.reset();
    std::strcpy(c.ip, "127.0.0.1");
    c.port = port;
    c.cmd = cmd;
}

enum class Family { Session, Router };

// One table row: the steps the box plays, the wait in milliseconds given to the client, and the
// return code the caller must see.
struct MappingCase {
    const char* name;
    Family family;
    std::vector<peer::Step> script;
    int timeoutMs;
    int expected;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class TransportMapping : public ::testing::TestWithParam<MappingCase> {};

// Session command 15 and administration command 52 against each peer behaviour.
TEST_P(TransportMapping, CallerSeesTheMappedCode)
{
    const MappingCase& m = GetParam();
    peer::ScriptedPeer box(m.script);
    client_info c;
    // The family picks both the command (15 or 52) and, below, which entry point runs it.
    aimAt(c, box.port(), m.family == Family::Session ? 15 : 52);
    c.time_out = m.timeoutMs;
    int rc = m.family == Family::Session ? tq_client_prcs_task(&c) : tq_router_prcs_task(&c);
    EXPECT_EQ(rc, m.expected);
    // Whatever the outcome, the client must leave with empty text buffers and its socket reset to
    // -1.
    EXPECT_TRUE(c.recv_buf.empty()) << "texts are freed at the end";
    EXPECT_TRUE(c.retstr.empty());
    EXPECT_EQ(c.socket, -1);
    // Even in the cases where the box fails, it must still have received a request carrying a cmd
    // key.
    EXPECT_NE(box.request().find("\"cmd\""), std::string::npos) << "the request reached the box framed";
}

// The late-answer rows pause 1500 ms against a 300 ms wait, so the timeout always fires first. Box
// errors such as 10223 or 5 are returned unchanged as the caller's code.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportMapping,
    ::testing::Values(
        MappingCase{"answer_ok", Family::Session, {peer::send(peer::prefixed(answer(15, 0, "[{\"statusFlag\":64}]")))}, 2000, 0},
        MappingCase{"box_error_passed_through", Family::Session, {peer::send(peer::prefixed(answer(15, 10223, "")))}, 2000, 10223},
        MappingCase{"close_before_prefix", Family::Session, {peer::closeNow()}, 2000, TQ_ERR_CLOSED},
        MappingCase{"close_after_prefix", Family::Session, {peer::send(peer::prefixOnly(40)), peer::closeNow()}, 2000, TQ_ERR_SEND},
        MappingCase{"empty_frame", Family::Session, {peer::send(peer::prefixOnly(0))}, 2000, TQ_ERR_SEND},
        MappingCase{"oversized_prefix", Family::Session, {peer::send(peer::prefixOnly(tqmsg::kMaxFrameLength + 1) + "{}")}, 2000, TQ_ERR_SEND},
        MappingCase{"garbage_payload", Family::Session, {peer::send(peer::prefixed("not json at all"))}, 2000, TQ_ERR_JSON},
        MappingCase{"no_header", Family::Session, {peer::send(peer::prefixed("{\"data\":[]}"))}, 2000, TQ_ERR_JSON},
        MappingCase{"late_answer_times_out", Family::Session, {peer::pause(1500), peer::send(peer::prefixed(answer(15, 0, "[{\"statusFlag\":1}]")))}, 300, TQ_ERR_TIMEOUT},
        MappingCase{"router_answer_ok", Family::Router, {peer::send(peer::prefixed(answer(52, 0, "[{\"fw_version\":\"V2\"}]")))}, 2000, 0},
        MappingCase{"router_error_from_reader", Family::Router, {peer::send(peer::prefixed(answer(52, 5, "")))}, 2000, 5},
        MappingCase{"router_close_before_prefix", Family::Router, {peer::closeNow()}, 2000, TQ_ERR_CLOSED},
        MappingCase{"router_late_answer", Family::Router, {peer::pause(1500)}, 300, TQ_ERR_TIMEOUT}),
    [](const ::testing::TestParamInfo<MappingCase>& i) { return std::string(i.param.name); });

// The port is read while the peer is alive. The peer is destroyed on return, so callers get a port
// the tests expect nobody to answer on.
int closedPort()
{
    peer::ScriptedPeer p({}, false);
    return p.port();
}

// One dead port gives different codes by family: the session path reports TQ_ERR_SEND, while the
// router and listing paths report TQ_ERR_CLOSED. The listing path also stores that code in
// c.error.
TEST(TransportExchange, UnreachableBoxGivesFamilyCode)
{
    int port = closedPort();
    client_info c;
    aimAt(c, port, 15);
    EXPECT_EQ(tq_client_prcs_task(&c), TQ_ERR_SEND);
    aimAt(c, port, 52);
    EXPECT_EQ(tq_router_prcs_task(&c), TQ_ERR_CLOSED);
    aimAt(c, port, 101);
    EXPECT_EQ(tq_list_prcs_task(&c), TQ_ERR_CLOSED);
    EXPECT_EQ(c.error, TQ_ERR_CLOSED);
}

// The dead port makes the check meaningful: had the client tried to connect, it would have got a
// connection error instead of TQ_ERR_UNKNOWN_CMD.
TEST(TransportExchange, UnknownCommandIsNotSent)
{
    client_info c;
    aimAt(c, closedPort(), 31999);
    EXPECT_EQ(tq_client_prcs_task(&c), TQ_ERR_UNKNOWN_CMD);
}

// A listing answer of exactly `size` bytes: entries padded to the size.
std::string listingOfSize(size_t size, int entries)
{
    // The pad goes only on the last entry's name. The name is repeated in the path, so each pad
    // character adds two bytes.
    auto build = [&](size_t pad) {
        std::string list;
        for (int i = 0; i < entries; ++i) {
            if (i) list += ",";
            std::string name = "f" + std::to_string(i) + (i == entries - 1 ? std::string(pad, 'x') : "");
            list += "{\"size\":1,\"data\":0,\"isFolder\":0,\"name\":\"" + name + "\",\"path\":\"/d/" + name + "\"}";
        }
        return "{\"data\":{\"count\":" + std::to_string(entries) + ",\"totalCount\":" + std::to_string(entries) +
               ",\"totalPage\":1,\"filelist\":[" + list + "]},\"header\":{\"cmd\":101,\"session\":\"\",\"seq\":0}}";
    };
    // size must be at least this unpadded length. Example: if the base is 16300 and size is 16385,
    // then missing is 85, the pad is 42 (84 bytes), and one byte is still short.
    std::string base = build(0);
    // The pad appears twice (name and path).
    size_t missing = size - base.size();
    std::string text = build(missing / 2);
    // Any odd leftover byte becomes spaces placed before the final closing brace, so the JSON
    // stays valid.
    if (text.size() < size) text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

struct ListingCase {
    const char* name;
    size_t size;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class TransportListing : public ::testing::TestWithParam<ListingCase> {};

// The bare answer is read to the box's close, whatever its size against the
// 16 KiB chunks.
TEST_P(TransportListing, BareAnswerIsReadWhole)
{
    // Three entries, with the padding concentrated in the last one.
    std::string text = listingOfSize(GetParam().size, 3);
    ASSERT_EQ(text.size(), GetParam().size);
    // The listing carries no length prefix, so the box's close is the only end marker.
    peer::ScriptedPeer box({peer::send(text), peer::closeNow()});
    client_info c;
    aimAt(c, box.port(), 101);
    c.path = "/d";
    c.pageNum = 0;
    ASSERT_EQ(tq_list_prcs_task(&c), 0);
    ASSERT_EQ(c.fileList.entries.size(), 3u);
    // The last entry holds the pad and ends the text, so a match here shows the final bytes were
    // read.
    EXPECT_EQ(c.fileList.entries[2].path, "/d/" + c.fileList.entries[2].name) << "the last bytes arrived too";
    EXPECT_EQ(c.fileList.entries[0].path, "/d/f0");
    // Listing requests are sent without an error field in their header.
    EXPECT_EQ(box.request().find("\"error\""), std::string::npos) << "listing headers carry no error";
}

// The sizes sit one below, exactly at, and one above a 16384-byte chunk, plus three whole chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, TransportListing,
                         ::testing::Values(ListingCase{"below_chunk", 16383}, ListingCase{"exactly_one_chunk", 16384},
                                           ListingCase{"one_over_chunk", 16385}, ListingCase{"three_chunks", 49152}),
                         [](const ::testing::TestParamInfo<ListingCase>& i) { return std::string(i.param.name); });

TEST(TransportListingLimits, SilentBoxTimesOut)
{
    // The box stays silent for 1500 ms, well past the 300 ms the client waits.
    peer::ScriptedPeer box({peer::pause(1500)});
    client_info c;
    aimAt(c, box.port(), 101);
    c.time_out = 300;
    EXPECT_EQ(tq_list_prcs_task(&c), TQ_ERR_TIMEOUT);
}

// A box that never stops sending must not make the client grow without bound
// (the cap is lowered here; the default is far above any real folder).
TEST(TransportListingLimits, EndlessAnswerIsCutAtTheCap)
{
    // Twelve 1 MiB sends make 12 MiB, more than the 8 MiB cap set below.
    std::string chunk(1 << 20, ' ');
    std::vector<peer::Step> script;
    for (int i = 0; i < 12; ++i) script.push_back(peer::send(chunk));
    peer::ScriptedPeer box(script);
    client_info c;
    aimAt(c, box.port(), 101);
    c.time_out = 2000;
    c.listingCap = 8 << 20;
    EXPECT_EQ(tq_list_prcs_task(&c), TQ_ERR_NO_MEMORY);
}

std::string copyAnswer()
{
    // The answer's seq of 7 matches c.seq set in the test that uses it.
    return peer::prefixed(answer(110, 0, "[{\"seq\":7,\"status\":2,\"curName\":\"a\",\"curCount\":1,\"fileCount\":1}]"));
}

// A copy that takes longer than any single wait keeps going while the box
// holds the connection; the client says it is still there with bare texts.
TEST(TransportCopy, LongCopyIsKeptAliveUntilTheAnswer)
{
    // The box reads for 1800 ms before it answers, which covers three full 500 ms waits.
    peer::ScriptedPeer box({peer::drainFor(1800), peer::send(copyAnswer())});
    client_info c;
    aimAt(c, box.port(), 110);
    c.seq = 7;
    c.path = "/a";
    c.desPath = "/b";
    EXPECT_EQ(tq_copy_prcs_task(&c, {}), 0);
    // Only the bytes that arrived after the copy request, which here should be keep-alives alone.
    std::string got = box.afterRequest();
    size_t count = 0;
    // Counts non-overlapping occurrences, stepping 25 bytes past each one, the length this test
    // assumes for the keep-alive text.
    for (size_t at = 0; (at = got.find(tqmsg::kCopyKeepAlive, at)) != std::string::npos; at += 25) ++count;
    EXPECT_GE(count, 3u) << "one bare keep-alive per 500 ms wait";
    // Total length equal to count times 25 proves nothing else was sent: no prefix, no terminator,
    // no stray bytes.
    EXPECT_EQ(got.size(), count * 25) << "keep-alives are bare: no prefix, no NUL";
}

TEST(TransportCopy, CancelStopsTheWait)
{
    // The box would read for 3000 ms, so a finish well under that can only come from the cancel.
    peer::ScriptedPeer box({peer::drainFor(3000)});
    client_info c;
    aimAt(c, box.port(), 110);
    auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // The callback returns false, false, then true, so the wait stops on its third check.
    EXPECT_EQ(tq_copy_prcs_task(&c, [&] { return ++rounds > 2; }), TQ_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

struct CopyEndCase {
    const char* name;
    std::vector<peer::Step> script;
    int expected;
};

void PrintTo(const CopyEndCase& c, std::ostream* os) { *os << c.name; }

class TransportCopyEnd : public ::testing::TestWithParam<CopyEndCase> {};

// A dead or garbled connection ends the copy instead of spinning for ever.
TEST_P(TransportCopyEnd, BrokenConnectionEndsTheCopy)
{
    peer::ScriptedPeer box(GetParam().script);
    client_info c;
    aimAt(c, box.port(), 110);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tq_copy_prcs_task(&c, {}), GetParam().expected);
    // None of these cases may run close to a hang; 4000 ms is the upper bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
}

// A close after 600 ms of reading is TQ_ERR_CLOSED. A prefix promising 50 bytes followed by only 2
// is TQ_ERR_SEND. A box error such as 10309 is returned unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportCopyEnd,
    ::testing::Values(CopyEndCase{"box_closes", {peer::drainFor(600), peer::closeNow()}, TQ_ERR_CLOSED},
                      CopyEndCase{"short_frame_then_close", {peer::send(peer::prefixOnly(50) + "ab"), peer::closeNow()}, TQ_ERR_SEND},
                      CopyEndCase{"box_error", {peer::send(peer::prefixed(answer(110, 10309, "")))}, 10309}),
    [](const ::testing::TestParamInfo<CopyEndCase>& i) { return std::string(i.param.name); });

TEST(TransportProgress, AnswersAreReportedUntilTheTaskEnds)
{
    // Builds a framed progress answer for command 205 with seq 3 and the given status.
    auto vault = [](int status) {
        return peer::prefixed(answer(205, 0,
                                     "[{\"seq\":3,\"status\":" + std::to_string(status) +
                                         ",\"finished_size\":1,\"total_size\":2,\"total_num\":1,\"finished_num\":0}]"));
    };
    // Two status-1 reports, split by a pause, then a status 2.
    peer::ScriptedPeer box({peer::send(vault(1)), peer::pause(100), peer::send(vault(1)), peer::send(vault(2))});
    client_info c;
    aimAt(c, box.port(), 205);
    c.seq = 3;
    c.path = "/v/a";
    c.desPath = "/b";
    std::vector<int> seen;
    // The callback records each report and returns 1 only on status 2. A result of 0 with exactly
    // {1, 1, 2} shows a return of 1 ends the task and nothing is read after it.
    int rc = tq_encrypt_prcs_task(&c, [&](client_info* r) {
        seen.push_back(r->status);
        return r->status == 2 ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2}));
}

TEST(TransportProgress, BoxClosingMidTaskIsReported)
{
    // The box closes before it sends any progress report.
    peer::ScriptedPeer box({peer::closeNow()});
    client_info c;
    aimAt(c, box.port(), 205);
    EXPECT_EQ(tq_encrypt_prcs_task(&c, [](client_info*) { return 0; }), TQ_ERR_CLOSED);
}

}  // namespace
