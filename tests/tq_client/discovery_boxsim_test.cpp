// Discovery against emulated boxes (zelvik-boxsim) on their own loopback
// addresses; searches go to 127.255.255.255 on a port of this test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tq_client/discovery_peer.h"
#include "tq_client/discovery_task/device_list.h"
#include "tq_client/discovery_task/discovery.h"

using namespace std::chrono_literals;
using discoverytest::HookRecorder;

namespace {

class DiscoveryBoxes : public discoverytest::DiscoveryFixture {
protected:
    // Starts a box on `address`; its discovery answers follow `switchFile`.
    testsupport::ChildProcess& startBox(const std::string& address, const std::string& name,
                                        std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--address",        address,
                                         "--port",           "0",
                                         "--root",           m_root.path(),
                                         "--discovery-port", std::to_string(m_port),
                                         "--device-name",    name,
                                         "--discovery-switch", switchFile(address)};
        args.insert(args.end(), extra.begin(), extra.end());
        m_boxes.push_back(std::make_unique<testsupport::ChildProcess>());
        testsupport::ChildProcess& box = *m_boxes.back();
        EXPECT_TRUE(box.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file(address + ".log")));
        EXPECT_TRUE(box.waitForOutput("discovery: listening", 10s)) << box.output();
        return box;
    }

    std::string switchFile(const std::string& address) const { return m_logs.file(address + ".switch"); }

    testsupport::TempDir m_root;
    testsupport::TempDir m_logs;
    // Twenty times real time, for the long credit of a box never refreshed.
    discovery::ScaledClock m_fastClock{20};
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_boxes;
};

std::vector<std::string> onlineIps()
{
    std::vector<std::string> ips;
    for (const auto& d : tqGetOnlineDevices())
        ips.emplace_back(d.ip);
    return ips;
}

}  // namespace

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Guards against losing a box that still answers, keeping one that went
// quiet, miscounting its credit, or never taking a dropped box back.
TEST_F(DiscoveryBoxes, TwoBoxesFoundOneDroppedAfterItsCreditThenFoundAgain)
{
    startBox("127.0.0.30", "box-a");
    testsupport::ChildProcess& boxB = startBox("127.0.0.31", "box-b");
    start(m_clock);

    ASSERT_TRUE(waitForHook(true, "127.0.0.30", 1, 15s));
    ASSERT_TRUE(waitForHook(true, "127.0.0.31", 1, 15s));
    const auto online = tqGetOnlineDevices();
    ASSERT_EQ(online.size(), 2u);
    for (const auto& d : online) {
        const std::string ip = d.ip;
        EXPECT_STREQ(d.device_name, ip == "127.0.0.30" ? "box-a" : "box-b");
        EXPECT_EQ(d.online, 1);
        EXPECT_STREQ(d.mac, "00:11:22:33:44:55");
        EXPECT_STREQ(d.model, "ZV-100");
        EXPECT_GT(d.port, 0);
    }

    // Box B answers a keep-alive (credit back to 8), then stops answering
    // keep-alives while still answering searches and describe requests.
    ASSERT_TRUE(boxB.waitForOutput("discovery: 1027 from 127.0.0.1 answered", 15s));
    ASSERT_TRUE(testsupport::writeFile(switchFile("127.0.0.31"), "no-keepalive\n"));
    ASSERT_TRUE(waitForHook(false, "127.0.0.31", 1, 30s));
    // Eight unanswered keep-alives use up the credit; the ninth cycle drops it.
    // The box's log may trail the client's drop on a slow run. The last
    // answer before the switch may reach the client one (scaled, so short)
    // listening window late, after the next keep-alive went out: then that
    // one counts too.
    const std::string unanswered = "discovery: 1027 from 127.0.0.1 not answered";
    testsupport::waitUntil([&] { return occurrences(boxB.output(), unanswered) >= 8; }, 5s);
    EXPECT_GE(occurrences(boxB.output(), unanswered), 8u);
    EXPECT_LE(occurrences(boxB.output(), unanswered), 9u);
    EXPECT_EQ(HookRecorder::instance().count(false, "127.0.0.30"), 0);
    EXPECT_EQ(HookRecorder::instance().count(true, "127.0.0.30"), 1);

    // The next search notes it again and it is described again.
    ASSERT_TRUE(waitForHook(true, "127.0.0.31", 2, 30s));
    EXPECT_EQ(HookRecorder::instance().count(false, "127.0.0.30"), 0);
    const auto events = HookRecorder::instance().events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().found);
    EXPECT_EQ(events.back().ip, "127.0.0.31");
    EXPECT_EQ(events.back().name, "box-b");
    EXPECT_EQ(onlineIps().size(), 2u);
}

// Guards against a box that has gone completely silent staying listed.
TEST_F(DiscoveryBoxes, SilentBoxIsDroppedAndTheOtherStays)
{
    startBox("127.0.0.32", "box-c");
    testsupport::ChildProcess& boxD = startBox("127.0.0.33", "box-d");
    start(m_clock);
    ASSERT_TRUE(waitForHook(true, "127.0.0.32", 1, 15s));
    ASSERT_TRUE(boxD.waitForOutput("discovery: 1027 from 127.0.0.1 answered", 15s));

    ASSERT_TRUE(testsupport::writeFile(switchFile("127.0.0.33"), "silent\n"));
    ASSERT_TRUE(waitForHook(false, "127.0.0.33", 1, 30s));
    EXPECT_EQ(onlineIps(), std::vector<std::string>{"127.0.0.32"});
    EXPECT_EQ(HookRecorder::instance().count(false, "127.0.0.32"), 0);
}

// Guards against listing a box of another model family.
TEST_F(DiscoveryBoxes, BoxOfUnsupportedModelIsNeverListed)
{
    testsupport::ChildProcess& other = startBox("127.0.0.34", "other", {"--model-code", "K7", "--family", "4"});
    startBox("127.0.0.35", "ours", {"--model-code", "R4"});
    start(m_clock);
    ASSERT_TRUE(waitForHook(true, "127.0.0.35", 1, 15s));
    // The client searches again only after handling the answers to its last
    // search: once the other box has answered three, its first answer has
    // been handled (and ignored) by the client.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return occurrences(other.output(), "discovery: 1024 from 127.0.0.1 answered") >= 3; }, 30s))
        << other.output();
    EXPECT_EQ(HookRecorder::instance().count(true, "127.0.0.34"), 0);
    EXPECT_EQ(onlineIps(), std::vector<std::string>{"127.0.0.35"});
    // It did answer the searches; the client never asked it to describe itself.
    EXPECT_NE(other.output().find("discovery: 1024 from"), std::string::npos);
    EXPECT_EQ(other.output().find("discovery: 1025 from"), std::string::npos);
}

// A box that never answers a keep-alive keeps its first credit of 40 cycles.
TEST_F(DiscoveryBoxes, BoxNeverAnsweringKeepAlivesLastsFortyCycles)
{
    testsupport::ChildProcess& box = startBox("127.0.0.36", "box-e", {"--no-keepalive"});
    start(m_fastClock);
    ASSERT_TRUE(waitForHook(true, "127.0.0.36", 1, 15s));
    ASSERT_TRUE(waitForHook(false, "127.0.0.36", 1, 60s));
    // The box's log may trail the client's drop on a slow run.
    const std::string unanswered = "discovery: 1027 from 127.0.0.1 not answered";
    testsupport::waitUntil([&] { return occurrences(box.output(), unanswered) >= 40; }, 5s);
    EXPECT_EQ(occurrences(box.output(), unanswered), 40u);
    EXPECT_EQ(occurrences(box.output(), "discovery: 1027 from 127.0.0.1 answered"), 0u);
}

// Guards against spoofed search answers from many addresses running the
// client out of descriptors (a probe socket per address, and records that
// never describe themselves kept for ever), and against such a flood
// keeping the real box out.
TEST_F(DiscoveryBoxes, SpoofedAnswersFromManyAddressesStayBounded)
{
    discoverytest::UdpPeer searches("0.0.0.0", m_port);
    ASSERT_TRUE(searches.bound());
    const int before = testsupport::procSelfEntries("fd");
    start(m_clock);
    sockaddr_in client{};
    ASSERT_TRUE(searches.receiveCmd(1024, client, 5s));

    size_t mostListed = 0;
    int mostDescriptors = 0;
    auto sample = [&] {
        mostListed = std::max(mostListed, discovery::listedDevices());
        mostDescriptors = std::max(mostDescriptors, testsupport::procSelfEntries("fd") - before);
    };
    const std::string answer = discoverytest::boxAnswer(1024, "R4", 101);
    for (int i = 0; i < 1500; ++i) {
        // 127.0.1.1 to 127.0.6.250: every answer from an address of its own.
        const std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        discoverytest::UdpPeer spoof(from, 0);
        ASSERT_TRUE(spoof.bound()) << from;
        spoof.send(answer, client);
        if (i % 25 == 0) sample();
    }
    startBox("127.0.0.35", "box-real");
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            sample();
            return HookRecorder::instance().count(true, "127.0.0.35") == 1;
        },
        30s));
    // Records that never described themselves go; the real box stays.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            sample();
            return discovery::listedDevices() == 1;
        },
        30s))
        << discovery::listedDevices() << " listed";
    EXPECT_LE(mostListed, discovery::kMaxListed);
    // A probe socket per record, the box's pipes and a little slack.
    EXPECT_LE(mostDescriptors, static_cast<int>(discovery::kMaxListed) + 8);
    EXPECT_EQ(onlineIps(), std::vector<std::string>{"127.0.0.35"});
    EXPECT_EQ(HookRecorder::instance().events().size(), 1u) << "only the real box was reported";
}
