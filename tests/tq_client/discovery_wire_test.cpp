// Discovery against raw UDP peers on loopback: what the client sends, when,
// and which answers change its list. Searches go to 127.255.255.255 only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tq_client/discovery_peer.h"
#include "tq_client/discovery_task/discovery.h"

using namespace std::chrono_literals;
using discoverytest::boxAnswer;
using discoverytest::HookRecorder;
using discoverytest::UdpPeer;

namespace {

class DiscoveryWire : public discoverytest::DiscoveryFixture {
protected:
    // Starts discovery on a clock ten times faster than real time and
    // returns the client's address as seen on its first search.
    sockaddr_in startAndAwaitSearch(UdpPeer& searches)
    {
        sockaddr_in client{};
        start(m_clock);
        EXPECT_TRUE(searches.receiveCmd(1024, client, 5s));
        return client;
    }

    // A member, so it outlives the discovery thread (stopped in TearDown).
    discovery::ScaledClock m_scheduleClock{5};
};

}  // namespace

// Guards against a stray describe answer adding a box nobody searched for.
TEST_F(DiscoveryWire, DescribeFromAnAddressNeverNotedChangesNothing)
{
    UdpPeer searches("0.0.0.0", m_port);
    UdpPeer box("127.0.0.40", m_port);
    ASSERT_TRUE(searches.bound() && box.bound());
    const sockaddr_in client = startAndAwaitSearch(searches);
    box.send(boxAnswer(1025, "V7", 101, "stranger"), client);

    // Three probe cycles: a noted box would be asked to describe itself.
    sockaddr_in from{};
    EXPECT_FALSE(box.receiveCmd(1025, from, 1000ms));
    EXPECT_TRUE(HookRecorder::instance().events().empty());
    EXPECT_TRUE(tqGetOnlineDevices().empty());

    // The same peer answering a search is noted, asked and listed.
    box.send(boxAnswer(1024, "V7", 101), client);
    ASSERT_TRUE(box.receiveCmd(1025, from, 5s));
    box.send(boxAnswer(1025, "V7", 101, "known"), from);
    ASSERT_TRUE(testsupport::waitUntil([] { return HookRecorder::instance().count(true, "127.0.0.40") == 1; }, 5s));
    const auto online = tqGetOnlineDevices();
    ASSERT_EQ(online.size(), 1u);
    EXPECT_STREQ(online[0].ip, "127.0.0.40");
    EXPECT_STREQ(online[0].device_name, "known");
}

// Guards against listing a box of a model family the client cannot serve.
TEST_F(DiscoveryWire, SearchAnswerOfUnsupportedModelIsDropped)
{
    UdpPeer searches("0.0.0.0", m_port);
    UdpPeer box("127.0.0.41", m_port);
    ASSERT_TRUE(searches.bound() && box.bound());
    const sockaddr_in client = startAndAwaitSearch(searches);
    box.send(boxAnswer(1024, "K7", 4), client);
    sockaddr_in from{};
    EXPECT_FALSE(box.receiveCmd(1025, from, 1000ms));

    box.send(boxAnswer(1024, "R4", 101), client);
    EXPECT_TRUE(box.receiveCmd(1025, from, 5s));
}

// A box that answers the describe request twice is reported found once.
TEST_F(DiscoveryWire, FoundHookOncePerBoxWithItsDescription)
{
    UdpPeer searches("0.0.0.0", m_port);
    UdpPeer box("127.0.0.42", m_port);
    ASSERT_TRUE(searches.bound() && box.bound());
    const sockaddr_in client = startAndAwaitSearch(searches);
    box.send(boxAnswer(1024, "R4", 0), client);
    sockaddr_in from{};
    ASSERT_TRUE(box.receiveCmd(1025, from, 5s));
    box.send(boxAnswer(1025, "R4", 0, "twice"), from);
    box.send(boxAnswer(1025, "R4", 0, "twice-again"), from);
    // Keep-alives only go to described boxes.
    ASSERT_TRUE(box.receiveCmd(1027, from, 5s));
    const auto events = HookRecorder::instance().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].found);
    EXPECT_EQ(events[0].ip, "127.0.0.42");
    EXPECT_EQ(events[0].name, "twice");
    EXPECT_EQ(events[0].mac, "02:00:00:00:00:40");
    EXPECT_EQ(events[0].deviceId, "ID-twice");
    EXPECT_EQ(events[0].p2pUuid, "P2P-twice");
    EXPECT_EQ(events[0].model, "ZV-100");
}

// Searches about once a second in the first nine passes, then every five
// seconds (measured on the discovery clock, which runs five times faster).
TEST_F(DiscoveryWire, SearchScheduleFastThenEveryFiveSeconds)
{
    UdpPeer searches("0.0.0.0", m_port);
    ASSERT_TRUE(searches.bound());
    discovery::ScaledClock& clock = m_scheduleClock;
    start(clock);

    std::vector<int64_t> at;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (at.size() < 12 && std::chrono::steady_clock::now() < end) {
        sockaddr_in client{};
        std::string text;
        if (searches.receiveCmd(1024, client, 1000ms, &text))
            at.push_back(clock.nowUs());
    }
    ASSERT_EQ(at.size(), 12u);
    // Times are taken on receipt, and a slow run delays one receipt more than
    // the next; the bounds keep the two phases apart with room for that, and
    // the fast phase's total tells one second from anything else.
    for (size_t i = 1; i < 9; ++i) {
        const int64_t gap = at[i] - at[i - 1];
        EXPECT_GT(gap, 300000) << "search " << i;
        EXPECT_LT(gap, 3000000) << "search " << i;
    }
    const int64_t fastPhase = at[8] - at[0];
    EXPECT_GT(fastPhase, 6500000);
    EXPECT_LT(fastPhase, 12000000);
    for (size_t i = 9; i < at.size(); ++i) {
        const int64_t gap = at[i] - at[i - 1];
        EXPECT_GT(gap, 3500000) << "search " << i;
        EXPECT_LT(gap, 10000000) << "search " << i;
    }
}

// A broadcast socket that cannot be made leaves discovery off instead of
// ending the program.
TEST_F(DiscoveryWire, BadBroadcastAddressLeavesDiscoveryOff)
{
    discovery::DiscoveryOptions o;
    o.broadcastAddress = "not-an-address";
    o.port = m_port;
    o.modelCodes = {"V7", "R4"};
    EXPECT_EQ(discovery::startDiscovery(o), -1);
    EXPECT_FALSE(discovery::discoveryRunning());
    EXPECT_TRUE(tqGetOnlineDevices().empty());
}

// Guards against searches ignoring the configured address and port (they
// would leave loopback) when the caller leaves both to the settings.
TEST_F(DiscoveryWire, SettingsGiveAddressAndPortWhenOptionsLeaveThemOpen)
{
    UdpPeer searches("0.0.0.0", m_port);
    ASSERT_TRUE(searches.bound());
    ASSERT_EQ(setenv("OMBRIX_DISCOVERY_BROADCAST", "127.255.255.255", 1), 0);
    ASSERT_EQ(setenv("OMBRIX_DISCOVERY_PORT", std::to_string(m_port).c_str(), 1), 0);
    discovery::DiscoveryOptions o;
    o.modelCodes = {"V7", "R4"};
    o.clock = &m_clock;
    const int rc = discovery::startDiscovery(o);
    unsetenv("OMBRIX_DISCOVERY_BROADCAST");
    unsetenv("OMBRIX_DISCOVERY_PORT");
    ASSERT_EQ(rc, 0);
    sockaddr_in client{};
    EXPECT_TRUE(searches.receiveCmd(1024, client, 5s));
}
