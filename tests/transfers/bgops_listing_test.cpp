// Folder and chooser listings against the emulator: pages, the disks at the
// root, three failed attempts reported once, abandonment at logout.
#include "tests/transfers/bgops_box.h"

namespace bgopstest {
namespace {

class ListingBox : public BgBox {
protected:
    const char* boxAddress() override { return "127.0.0.191"; }
    void fillRoot() override
    {
        boxFile("/disk1/docs/a.txt", "a");
        boxFile("/disk1/docs/b.txt", "bb");
        boxFile("/disk1/docs/c.txt", "ccc");
        boxFolder("/disk2");
    }
};

// Which starter a case uses; both run the same procedure.
enum class Starter { Folder, Chooser };

int start(bgops::BgRunner& runner, Starter s, bgops::BgRequest r)
{
    return s == Starter::Folder ? runner.folderListing(std::move(r)) : runner.chooserListing(std::move(r));
}

// The starter, and whether the box leaves out the members it may (listing
// "needSort", "file_uuid" and "attr"; the storage's status and disk details).
struct ListingCase {
    Starter starter;
    bool lean;
};

std::string caseName(const ::testing::TestParamInfo<ListingCase>& info)
{
    return std::string(info.param.starter == Starter::Folder ? "Folder" : "Chooser") + (info.param.lean ? "Lean" : "");
}

class ListingKinds : public ListingBox, public ::testing::WithParamInterface<ListingCase> {
protected:
    std::vector<std::string> boxArgs() override
    {
        return GetParam().lean ? std::vector<std::string>{"--lean-answers"} : std::vector<std::string>{};
    }
    Completion list(bgops::BgRequest r)
    {
        Completion c =
            runOnce([&](bgops::BgRunner& runner) { return start(runner, GetParam().starter, std::move(r)); });
        // A folder listing is detached: wait for it to leave the registry.
        EXPECT_TRUE(testsupport::waitUntil([] { return bgops::RunningFolderListings() == 0; }, 30s));
        return c;
    }
};

TEST_P(ListingKinds, PageArrivesWithItsStampAndTotal)
{
    Completion c = list(request("/disk1/docs", 4242));
    EXPECT_EQ(c.msg, 1080u);
    EXPECT_EQ(c.stamp, 4242u);
    EXPECT_EQ(c.result, 3);  // the folder's total
    ASSERT_EQ(c.list.size(), 3u);
    EXPECT_EQ(c.list[0]->path, "/disk1/docs/a.txt");
}

// A root listing that came back as a plain folder page (1080) would show the
// disks as folders without their sizes.
TEST_P(ListingKinds, RootReportsOneEntryPerDisk)
{
    Completion c = list(request("/", 7));
    EXPECT_EQ(c.msg, 1229u);
    ASSERT_EQ(c.list.size(), 2u);
    std::vector<std::string> names = {c.list[0]->name, c.list[1]->name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"disk1", "disk2"}));
    EXPECT_GT(bgops::LastSpaceTotals().total, 0);
}

// Guards against the view's page number reaching the box as a page index
// where the box takes the entry offset of the page: page 2 would repeat the
// second entry of page 1.
TEST_P(ListingKinds, LaterPageBringsItsEntries)
{
    auto r = request("/disk1/docs");
    r.page = 2;
    r.pageSize = 2;
    r.sortCode = 1;
    Completion c = list(std::move(r));
    EXPECT_NE(m_box.output().find("listing 101 /disk1/docs pageNum=2 offset=2 length=2 sortType=1"), std::string::npos)
        << m_box.output();
    EXPECT_EQ(c.msg, 1080u);
    EXPECT_EQ(c.result, 3);
    ASSERT_EQ(c.list.size(), 1u) << "the third of three entries";
}

INSTANTIATE_TEST_SUITE_P(BothListings, ListingKinds,
                         ::testing::Values(ListingCase{Starter::Folder, false}, ListingCase{Starter::Chooser, false},
                                           ListingCase{Starter::Folder, true}, ListingCase{Starter::Chooser, true}),
                         caseName);

class FailingListingBox : public ListingKinds {
protected:
    std::vector<std::string> boxArgs() override { return {"--error-cmd", "101", "--error-code", "10001"}; }
};

// A listing whose failure went unreported would leave the browser waiting;
// one reported per attempt would show three error boxes.
TEST_P(FailingListingBox, ThreeFailuresReport1081ExactlyOnce)
{
    Completion c = list(request("/disk1/docs", 99));
    EXPECT_EQ(c.msg, 1081u);
    EXPECT_FALSE(c.hasList);
    EXPECT_EQ(c.stamp, 99u);
    EXPECT_EQ(m_recorder.seen().size(), 1u);
    EXPECT_EQ(requestsOf(101), 3);
    // The session was repaired between the attempts: a login after each.
    EXPECT_GE(requestsOf(2), 4);
}

INSTANTIATE_TEST_SUITE_P(BothListings, FailingListingBox,
                         ::testing::Values(ListingCase{Starter::Folder, false}, ListingCase{Starter::Chooser, false}),
                         caseName);

class SlowListingBox : public ListingBox {
protected:
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "1500", "--delay-cmd", "101"}; }
};

// A page arriving after logout would land in the next account's browser.
TEST_F(SlowListingBox, AbandonedListingDeliversNothing)
{
    bgops::BgRunner runner;
    ASSERT_EQ(runner.folderListing(request("/disk1/docs")), bgops::kBgOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsOf(101) == 1; }, 10s));
    EXPECT_TRUE(bgops::AbandonFolderListings());
    ASSERT_TRUE(testsupport::waitUntil([] { return bgops::RunningFolderListings() == 0; }, 30s));
    EXPECT_TRUE(m_recorder.seen().empty());
    EXPECT_FALSE(bgops::AbandonFolderListings());
}

TEST_F(SlowListingBox, ChooserListingIsNotAbandoned)
{
    bgops::BgRunner runner;
    ASSERT_EQ(runner.chooserListing(request("/disk1/docs")), bgops::kBgOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsOf(101) == 1; }, 10s));
    EXPECT_FALSE(bgops::AbandonFolderListings());
    ASSERT_TRUE(m_recorder.waitFor(1));
    EXPECT_EQ(m_recorder.seen()[0].msg, 1080u);
}

}  // namespace
}  // namespace bgopstest
