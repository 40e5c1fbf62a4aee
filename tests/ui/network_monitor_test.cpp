// Connectivity events: which changes reach the front window as 0x411.
#include <gtest/gtest.h>

#include "shell/network_monitor.h"

namespace {

// Feeds the monitor from plain fields: the first hook reports selected, the second remote, the
// third counts internet probes and answers false, and the fourth counts posts.
struct Probe {
    bool selected = true;
    bool remote = false;
    int posts = 0;
    int probes = 0;
    // The hooks capture this, so a Probe must stay where it was built; a copy would still count
    // into the original.
    NetworkMonitor monitor{NetworkMonitor::Hooks{
        [this] { return selected; },
        [this] { return remote; },
        [this] {
            ++probes;
            return false;
        },
        [this] { ++posts; },
    }};
};

TEST(NetworkMonitor, OnlyAChangePostsAndEqualFlagsPostNothing)
{
    Probe p;
    // The monitor starts with flags 0, so the first non-zero flags differ and post once.
    p.monitor.ConnectivityChanged(kNetIpv4Internet);
    EXPECT_EQ(p.posts, 1);
    p.monitor.ConnectivityChanged(kNetIpv4Internet);
    EXPECT_EQ(p.posts, 1);
    p.monitor.ConnectivityChanged(kNetIpv4LocalNetwork);
    EXPECT_EQ(p.posts, 2);
}

TEST(NetworkMonitor, NoBoxSelectedPostsNothingButKeepsTheFlags)
{
    Probe p;
    p.selected = false;
    // With no box selected the change is not posted, but the flags are still stored, which is why
    // the same flags after reselecting post nothing.
    p.monitor.ConnectivityChanged(kNetIpv4Internet);
    EXPECT_EQ(p.posts, 0);
    EXPECT_EQ(p.monitor.LastFlags(), uint32_t(kNetIpv4Internet));
    p.selected = true;
    p.monitor.ConnectivityChanged(kNetIpv4Internet);
    EXPECT_EQ(p.posts, 0);  // equal to the kept flags
}

TEST(NetworkMonitor, FlagsZeroPostWhenThePreviousWereNot)
{
    Probe p;
    p.monitor.ConnectivityChanged(0);
    EXPECT_EQ(p.posts, 0);
    p.monitor.ConnectivityChanged(kNetIpv4Internet);
    p.monitor.ConnectivityChanged(0);
    EXPECT_EQ(p.posts, 2);
    EXPECT_EQ(p.monitor.LastFlags(), 0u);
}

TEST(NetworkMonitor, RemoteSessionProbesTheInternetOnlyWhenOnline)
{
    Probe p;
    p.remote = true;
    p.monitor.ConnectivityChanged(kNetIpv4LocalNetwork);
    EXPECT_EQ(p.probes, 0);
    // Only the internet flag triggers a probe, and a probe answering false still leaves both
    // changes posted.
    p.monitor.ConnectivityChanged(kNetIpv6Internet);
    EXPECT_EQ(p.probes, 1);
    EXPECT_EQ(p.posts, 2);
}

}  // namespace
