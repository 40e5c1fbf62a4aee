// The facade's LAN sighting list as discovery reports feed it: boxes from
// every address of a hostile network must not grow it without end, nor push
// out the box the user works with.
#include <gtest/gtest.h>

#include <string>

#include "facade/zel_facade.h"
#include "tq_client/discovery_task/device_list.h"

namespace {

tq_device sighting(int n)
{
    tq_device d{};
    const std::string ip = "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
    discovery::copyField(d.ip, ip);
    discovery::copyField(d.mac, "02:00:00:00:" + std::to_string(n / 100) + ":" + std::to_string(n % 100));
    discovery::copyField(d.device_name, "box-" + std::to_string(n));
    return d;
}

class SightingList : public ::testing::Test {
protected:
    void TearDown() override
    {
        zel_shutdownTQService();  // empties the list
        zel_setCurrentDevice(ZelDevice{});
    }
};

}  // namespace

// Fault: one entry kept for every MAC ever reported, so a flood of found
// reports grew the list without bound.
TEST_F(SightingList, StaysBoundedAndKeepsTheCurrentBox)
{
    zel_shutdownTQService();
    const tq_device mine = sighting(0);
    ZelDevice current;
    current.mac = mine.mac;
    zel_setCurrentDevice(current);
    zel_onDeviceFound(&mine);
    for (int n = 1; n <= 1500; ++n) {
        const tq_device d = sighting(n);
        zel_onDeviceFound(&d);
    }
    const ZelDeviceList list = zel_lanDevices();
    EXPECT_LE(list.size(), 64u);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back()->name, "box-1500") << "the newest box is listed";
    bool currentListed = false;
    for (const auto& d : list) currentListed = currentListed || d->mac == current.mac;
    EXPECT_TRUE(currentListed) << "the current box keeps its entry";
    EXPECT_TRUE(zel_locateCurrentDevice());
    EXPECT_EQ(zel_currentDevice().host, std::string(mine.ip));
}
