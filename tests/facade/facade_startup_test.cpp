// Start-up of the facade: broadcast addresses from the adapter list, the
// override every test uses, no start without an address; the function-mask
// flags; the login record's fallbacks.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade/zel_facade.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"
#include "tq_client/discovery_task/discovery.h"
#include "tq_client/session/router_task.h"

using namespace std::chrono_literals;

namespace {

// Checks the facade's start-up rules through pure helpers, apart from two tests that start the
// service. Parameterised tables cover three derivations: per-adapter broadcast addresses, feature
// flags read from single bits of the function mask, and the login record's fallbacks for a missing
// client identity. The Startup fixture checks that an empty address list starts nothing. It also
// checks that, with the loopback override set, a real search datagram leaves on the discovery
// port. Each Startup test shuts the service down afterwards, so no running discovery leaks into
// the next test.
struct BroadcastCase {
    const char* what;
    std::vector<ZelAdapterAddress> adapters;
    std::vector<std::string> want;
};

class BroadcastAddresses : public ::testing::TestWithParam<BroadcastCase> {};

// Fault: searches sent to a wrong address (a host instead of its network's
// broadcast), to a virtual machine's network, to 0.0.0.0, or twice.
TEST_P(BroadcastAddresses, AreComputedPerAdapter)
{
    EXPECT_EQ(zel_broadcastAddressesOf(GetParam().adapters), GetParam().want) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, BroadcastAddresses,
    ::testing::Values(
        BroadcastCase{"class C", {{"eth0", "192.168.1.23", "255.255.255.0"}}, {"192.168.1.255"}},
        BroadcastCase{"class B", {{"eth0", "172.16.5.4", "255.255.0.0"}}, {"172.16.255.255"}},
        BroadcastCase{"odd mask", {{"wlan0", "10.1.2.3", "255.255.252.0"}}, {"10.1.3.255"}},
        BroadcastCase{"loopback", {{"lo", "127.0.0.1", "255.0.0.0"}}, {"127.255.255.255"}},
        BroadcastCase{"VMware skipped",
                      {{"VMware Network Adapter VMnet8", "192.168.70.1", "255.255.255.0"},
                       {"eth0", "192.168.1.23", "255.255.255.0"}},
                      {"192.168.1.255"}},
        BroadcastCase{"unset address skipped",
                      {{"eth1", "0.0.0.0", "0.0.0.0"}, {"eth0", "192.168.1.23", "255.255.255.0"}},
                      {"192.168.1.255"}},
        BroadcastCase{"same network once",
                      {{"eth0", "192.168.1.23", "255.255.255.0"}, {"eth0", "192.168.1.24", "255.255.255.0"}},
                      {"192.168.1.255"}},
        BroadcastCase{"adapter order kept",
                      {{"wlan0", "10.0.0.7", "255.0.0.0"}, {"eth0", "192.168.1.23", "255.255.255.0"}},
                      {"10.255.255.255", "192.168.1.255"}},
        BroadcastCase{"nothing usable", {{"VMware", "192.168.70.1", "255.255.255.0"}}, {}}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "VMware skipped"
        // becomes "VMware_skipped".
        std::string n = info.param.what;
        for (char& c : n) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return n;
    });

class Startup : public ::testing::Test {
protected:
    void TearDown() override { zel_shutdownTQService(); }
    testsupport::ScopedAppData m_appData;
    // A fresh free UDP port for each fixture keeps the status listener from colliding with other
    // tests running on the same machine.
    tunneltest::ScopedEnv m_listener{"OMBRIX_STATUS_LISTENER_PORT", std::to_string(testsupport::freeUdpPort())};
};

// Fault: a client that starts discovery with nowhere to send its searches.
TEST_F(Startup, NoBroadcastAddressStartsNothing)
{
    // With an empty address list the start must fail before anything spawns: no discovery loop and
    // no router task.
    EXPECT_FALSE(zel_startTQServiceOn({}));
    EXPECT_FALSE(discovery::discoveryRunning());
    EXPECT_EQ(tqRouterTask(), nullptr);
}

// Fault: searches leaving on a real interface although the override names
// the loopback broadcast address.
TEST_F(Startup, SearchesGoToTheOverrideAddress)
{
    const int port = testsupport::freeUdpPort();
    tunneltest::ScopedEnv discoveryPort{"OMBRIX_DISCOVERY_PORT", std::to_string(port)};
    tunneltest::ScopedEnv broadcast{"OMBRIX_BROADCAST_ADDRESS", "127.255.255.255"};
    // The override replaces the adapter list entirely, so exactly one address comes back.
    ASSERT_EQ(zel_getBroadcastAddresses(), std::vector<std::string>{"127.255.255.255"});

    // The receiver is bound to the discovery port before the service starts, so the first search
    // cannot go out before anyone listens. SO_REUSEADDR lets it share the port.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

    // The broadcast address must come from the override set above; the test does not rely on this
    // argument for it.
    ASSERT_TRUE(zel_startTQService("ignored"));
    EXPECT_TRUE(discovery::discoveryRunning());
    std::string got;
    pollfd p{fd, POLLIN, 0};
    // Waits up to 10 s for one datagram. On timeout `got` stays empty and the check below fails,
    // printing what was (not) received.
    if (::poll(&p, 1, 10000) == 1) {
        char buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            got.assign(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    EXPECT_NE(got.find("V7"), std::string::npos) << "a search naming the supported models arrived: " << got;
}

struct MaskCase {
    uint32_t mask;
    bool vault, bt, sync, boxRemoves;
};

class FeatureFlags : public ::testing::TestWithParam<MaskCase> {};

// Fault: a feature tab shown for a box without the feature, or hidden for
// one that has it (bits counted from 0).
TEST_P(FeatureFlags, FollowTheMaskBits)
{
    // Bits are counted from 0. Bit 18 gives the vault, 23 BT download, 26 VerySync and 22
    // boxRemovesDecrypted. The 0x40|17|19|27 case sets only neighbouring bits and so must turn
    // every flag off.
    const ZelFeatureFlags f = zel_featureFlagsOf(GetParam().mask);
    EXPECT_EQ(f.vault, GetParam().vault);
    EXPECT_EQ(f.btDownload, GetParam().bt);
    EXPECT_EQ(f.verySync, GetParam().sync);
    EXPECT_EQ(f.boxRemovesDecrypted, GetParam().boxRemoves);
}

INSTANTIATE_TEST_SUITE_P(Masks, FeatureFlags,
                         ::testing::Values(MaskCase{0, false, false, false, false},
                                           MaskCase{1u << 18, true, false, false, false},
                                           MaskCase{1u << 23, false, true, false, false},
                                           MaskCase{1u << 26, false, false, true, false},
                                           MaskCase{1u << 22, false, false, false, true},
                                           MaskCase{0x40 | (1u << 17) | (1u << 19) | (1u << 27), false, false, false, false},
                                           MaskCase{0xFFFFFFFFu, true, true, true, true}));

struct RecordCase {
    const char* hostName;
    const char* processorId;
    const char* wantName;
    const char* wantId;
};

class LoginRecord : public ::testing::TestWithParam<RecordCase> {};

// Fault: a login that names the client by nothing (the box then refuses
// it) when the cloud lookup attached no computer identity.
TEST_P(LoginRecord, FallsBackToTheDeviceNameAndTunnelUid)
{
    ZelDevice d;
    d.name = "box-name";
    d.tunnelUid = "ZELVIK-P2P-0042";
    d.host = "127.0.0.130";
    d.password = "pw";
    d.servicePort = 4711;
    d.clientHostName = GetParam().hostName;
    d.clientProcessorId = GetParam().processorId;
    // The two fields fall back separately: an empty host name is replaced by the device name and
    // an empty processor id by the tunnel UID. IP, user, password and port are copied through
    // unchanged.
    const tq_device rec = zel_makeLoginRecord(d, "admin");
    EXPECT_STREQ(rec.device_name, GetParam().wantName);
    EXPECT_STREQ(rec.device_id, GetParam().wantId);
    EXPECT_STREQ(rec.ip, "127.0.0.130");
    EXPECT_STREQ(rec.username, "admin");
    EXPECT_STREQ(rec.password, "pw");
    EXPECT_EQ(rec.loginPort, 4711);
}

// All four combinations of present and empty identity fields are covered, so a fallback that
// wrongly depends on the other field would show up.
INSTANTIATE_TEST_SUITE_P(Identities, LoginRecord,
                         ::testing::Values(RecordCase{"my-pc", "00AB", "my-pc", "00AB"},
                                           RecordCase{"", "00AB", "box-name", "00AB"},
                                           RecordCase{"my-pc", "", "my-pc", "ZELVIK-P2P-0042"},
                                           RecordCase{"", "", "box-name", "ZELVIK-P2P-0042"}));

}  // namespace
