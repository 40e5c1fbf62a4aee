// The device list's credit arithmetic and its keyed operations.
#include <gtest/gtest.h>

#include "tq_client/discovery_task/device_list.h"

using namespace discovery;

namespace {

tq_device described(const char* ip, const char* name)
{
    tq_device d;
    copyField(d.ip, ip);
    copyField(d.device_name, name);
    copyField(d.mac, "00:11:22:33:44:55");
    d.port = 13111;
    return d;
}

// Ages `ip` until it reports the credit run out; returns the number of ages
// that still kept it (bounded).
int agesUntilDrop(DeviceList& list, const char* ip)
{
    for (int i = 0; i < 1000; ++i)
        if (list.age(ip) == 1)
            return i;
    return -1;
}

}  // namespace

TEST(DeviceList, NoteReportsWhetherAlreadyListed)
{
    DeviceList list;
    EXPECT_EQ(list.note("127.0.0.30"), 0);
    EXPECT_EQ(list.note("127.0.0.30"), 1);
    EXPECT_EQ(list.note("127.0.0.31"), 0);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.online().empty());
}

// A described box has 40 probe cycles of credit before it is dropped.
TEST(DeviceList, DescribedBoxLastsFortyCycles)
{
    DeviceList list;
    list.note("127.0.0.30");
    bool fresh = false;
    list.describe(described("127.0.0.30", "box"), fresh);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(agesUntilDrop(list, "127.0.0.30"), 40);
}

// Each keep-alive answer puts the credit back to 8 cycles.
TEST(DeviceList, KeepAliveAnswerRestoresEightCycles)
{
    DeviceList list;
    list.note("127.0.0.30");
    bool fresh = false;
    list.describe(described("127.0.0.30", "box"), fresh);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(list.age("127.0.0.30"), 0);
        list.refresh("127.0.0.30");
    }
    EXPECT_EQ(agesUntilDrop(list, "127.0.0.30"), 8);
}

// Guards against a describe for an unknown IP adding a box or a second
// describe firing the found hook again.
TEST(DeviceList, DescribeOnlyForNotedAndOnlyOnce)
{
    DeviceList list;
    bool fresh = true;
    list.describe(described("127.0.0.30", "stranger"), fresh);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(list.size(), 0u);

    list.note("127.0.0.30");
    list.describe(described("127.0.0.30", "first"), fresh);
    EXPECT_TRUE(fresh);
    list.describe(described("127.0.0.30", "second"), fresh);
    EXPECT_FALSE(fresh);
    const auto online = list.online();
    ASSERT_EQ(online.size(), 1u);
    EXPECT_STREQ(online[0].device_name, "first");
    EXPECT_EQ(online[0].life, kLifeDescribed);
    EXPECT_EQ(online[0].online, 1);
}

TEST(DeviceList, RefreshAndAgeIgnoreBoxesNotYetDescribed)
{
    DeviceList list;
    list.note("127.0.0.30");
    list.refresh("127.0.0.30");
    EXPECT_EQ(list.age("127.0.0.30"), 0);
    tq_device rec;
    ASSERT_TRUE(list.find("127.0.0.30", rec));
    EXPECT_EQ(rec.life, 0);
    EXPECT_EQ(rec.online, 0);
}

TEST(DeviceList, DropRemovesTheBox)
{
    DeviceList list;
    list.note("127.0.0.30");
    list.note("127.0.0.31");
    list.drop("127.0.0.30");
    tq_device rec;
    EXPECT_FALSE(list.find("127.0.0.30", rec));
    EXPECT_TRUE(list.find("127.0.0.31", rec));
    EXPECT_EQ(list.note("127.0.0.30"), 0);
}

// A full list takes a new box only in place of one that was asked to
// describe itself and did not; described boxes and boxes not yet asked
// keep their places.
TEST(DeviceList, FullListMakesRoomOnlyFromAskedUndescribedRecords)
{
    DeviceList list;
    list.note("127.0.0.30");
    bool fresh = false;
    list.describe(described("127.0.0.30", "real"), fresh);
    for (size_t i = 1; i < kMaxListed; ++i) ASSERT_EQ(list.note("127.0.1." + std::to_string(i)), 0);
    EXPECT_EQ(list.note("127.0.2.1"), -1) << "nobody asked yet: no room";
    EXPECT_EQ(list.size(), kMaxListed);
    EXPECT_EQ(list.ask("127.0.1.5"), 0);
    EXPECT_EQ(list.note("127.0.2.1"), 0);
    EXPECT_EQ(list.size(), kMaxListed);
    tq_device out;
    EXPECT_FALSE(list.find("127.0.1.5", out));
    EXPECT_TRUE(list.find("127.0.0.30", out));
}

// A record that never describes itself is given up after three requests.
TEST(DeviceList, UndescribedRecordGoesAfterThreeRequests)
{
    DeviceList list;
    list.note("127.0.0.31");
    for (int i = 0; i < kDescribeTries; ++i) EXPECT_EQ(list.ask("127.0.0.31"), 0) << i;
    EXPECT_EQ(list.ask("127.0.0.31"), 1);
    list.note("127.0.0.32");
    bool fresh = false;
    list.describe(described("127.0.0.32", "real"), fresh);
    EXPECT_EQ(list.ask("127.0.0.32"), 0) << "a described box is not asked";
}
