// Log-out against zelvik-boxsim (markers forgotten or kept, box session
// closed only when forgetting, managers stopped, a running listing
// abandoned) and the cache clean-up (files gone, folders kept, nothing
// outside the cache touched). Addresses 127.0.0.244 and .245.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>

#include "base/app_files.h"
#include "base/settings.h"
#include "facade/zel_result.h"
#include "tests/transfers/manager_box.h"
#include "transfers/bgops/bg_ops.h"
#include "transfers/logout/logout.h"

using namespace managertest;

namespace {

bool exists(const std::string& p)
{
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

struct RecordingWindow : transfers::LogoutWindow {
    std::vector<std::string> steps;
    void prepareLogout() override { steps.push_back("prepare"); }
    void finishLogout() override { steps.push_back("finish"); }
};

struct LogoutCase {
    const char* name;
    bool forget;
};
void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

class Logout : public ManagerBox, public ::testing::WithParamInterface<LogoutCase> {
protected:
    const char* boxAddress() override { return "127.0.0.244"; }
};

// Guards against a log-out that forgets the automatic login when it should
// not (or keeps it when it should), forgets a remembered password, leaves a manager running, or leaves the
// box session open after the user asked to leave the box.
TEST_P(Logout, MarkersAndSession)
{
    const LogoutCase& c = GetParam();
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Pass));
    ASSERT_TRUE(settings::WriteDeviceMarker(kDeviceId));
    const std::string cache = settings::AppDataSubFolder(settings::kFolderCache);
    ASSERT_TRUE(exists(cache + "/auto") && exists(cache + "/pass") && exists(cache + "/dev"));
    m_upload.start(kAccount, kDeviceId);
    m_download.start(kAccount, kDeviceId);
    ASSERT_TRUE(m_upload.running() && m_download.running());

    RecordingWindow window;
    transfers::LogoutThread logout(c.forget, {&m_upload, &m_download, &window});
    logout.join();

    EXPECT_EQ(window.steps, (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_FALSE(m_upload.running());
    EXPECT_FALSE(m_download.running());
    EXPECT_EQ(zel_mainWindow(), nullptr);
    EXPECT_EQ(zel_currentUserName(), "");
    for (const char* marker : {"auto", "dev"})
        EXPECT_EQ(exists(cache + "/" + marker), !c.forget) << marker;
    // A password the person asked to remember outlives a log-out.
    EXPECT_TRUE(exists(cache + "/pass"));
    EXPECT_EQ(settings::MarkerPresent(settings::Marker::Auto), !c.forget);
    EXPECT_EQ(settings::ReadDeviceMarker(), c.forget ? "" : kDeviceId);
    EXPECT_EQ(countLog("logout: user"), c.forget ? 1u : 0u) << m_box.output();
}

const LogoutCase kLogoutCases[] = {{"Forget", true}, {"Keep", false}};
INSTANTIATE_TEST_SUITE_P(Sequence, Logout, ::testing::ValuesIn(kLogoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LogoutDuringListing : public ManagerBox {
protected:
    const char* boxAddress() override { return "127.0.0.245"; }
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "2500", "--delay-cmd", "101"}; }
    void fillBox() override { makeDirs(real("/disk1/docs")); }
};

// Guards against a listing that lands in a window after its user logged out.
TEST_F(LogoutDuringListing, ListingDeliversNothingAfterwards)
{
    std::atomic<int> delivered{0};
    bgops::BgRunner runner;
    bgops::BgRequest req;
    req.path = "/disk1/docs";
    req.done = [&](uint32_t, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int) { ++delivered; };
    ASSERT_EQ(runner.folderListing(std::move(req)), bgops::kBgOk);
    ASSERT_TRUE(testsupport::waitUntil([] { return bgops::RunningFolderListings() == 1; }, 10s));

    transfers::RunLogout(false, {&m_upload, &m_download, nullptr});
    ASSERT_TRUE(testsupport::waitUntil([] { return bgops::RunningFolderListings() == 0; }, 30s));
    EXPECT_EQ(delivered.load(), 0);
}

// The cache clean-up. No box needed.
class CacheClean : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cache = settings::AppDataSubFolder(settings::kFolderCache);
        ASSERT_FALSE(m_cache.empty());
        namespace fs = std::filesystem;
        for (const char* d : {"/onlinedit/open/abc", "/onlinedit/save/abc/doc.txt_0", "/pics", "/empty"})
            fs::create_directories(m_cache + d);
        settings::SetMarker(settings::Marker::Auto);
        settings::SetMarker(settings::Marker::Pass);
        settings::WriteDeviceMarker("box-7");  // 5 bytes
        testsupport::writeFile(m_cache + "/onlinedit/open/abc/doc.txt", std::string(1000, 'd'));
        testsupport::writeFile(m_cache + "/onlinedit/save/abc/doc.txt_0/doc.txt", std::string(1000, 'd'));
        testsupport::writeFile(m_cache + "/pics/1.jpg", std::string(2000, 'p'));
        // A link to a folder outside: the walk does not enter it, so its
        // content survives (the link is left as well).
        testsupport::writeFile(m_outside.file("keep.txt"), "mine");
        ASSERT_EQ(symlink(m_outside.path().c_str(), (m_cache + "/outside-link").c_str()), 0);
        transfers::SetPictureQueueClearer([this] {
            ++m_pictureClears;
            return 0;
        });
    }
    void TearDown() override { transfers::SetPictureQueueClearer({}); }

    void expectCleaned()
    {
        for (const char* f : {"/auto", "/pass", "/dev", "/onlinedit/open/abc/doc.txt",
                              "/onlinedit/save/abc/doc.txt_0/doc.txt", "/pics/1.jpg"})
            EXPECT_FALSE(exists(m_cache + f)) << f;
        for (const char* d : {"/onlinedit/open/abc", "/onlinedit/save/abc/doc.txt_0", "/pics", "/empty"})
            EXPECT_TRUE(std::filesystem::is_directory(m_cache + d)) << d;
        EXPECT_EQ(testsupport::readFile(m_outside.file("keep.txt")), "mine");
        EXPECT_EQ(m_pictureClears, 1);
    }

    testsupport::ScopedAppData m_appData;
    testsupport::TempDir m_outside;
    std::string m_cache;
    int m_pictureClears = 0;
};

// Guards against files left behind (the markers above all), folders removed,
// or a walk that follows a link out of the cache.
TEST_F(CacheClean, DeletesEveryFileAndKeepsTheFolders)
{
    std::vector<std::pair<int, int64_t>> seen;
    transfers::CleanupResult r = transfers::CleanCache([&](int n, int64_t b) { seen.emplace_back(n, b); });
    expectCleaned();
    EXPECT_EQ(r.count, 6);  // auto, pass, dev, two copies, the picture
    EXPECT_EQ(r.failed, 0);
    EXPECT_GE(r.bytes, 5 + 1000 + 1000 + 2000);
    ASSERT_EQ(seen.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen[i].first, i);
    EXPECT_EQ(seen[0].second, 0);
}

// The busy box as a test double: show() blocks until close() or the user's close.
struct FakeBusyBox : transfers::CleanupBusyBox {
    explicit FakeBusyBox(bool userClosesAtOnce) : run(!userClosesAtOnce), shown(!userClosesAtOnce) {}
    void show() override
    {
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return !shown; });
    }
    bool visible() override
    {
        std::lock_guard g(m);
        return shown;
    }
    bool runFlag() override { return run.load(); }
    void progress(int deleted, const std::wstring& text) override
    {
        std::lock_guard g(m);
        texts.emplace_back(deleted, text);
    }
    void setTotals(int c, int64_t b) override
    {
        count = c;
        bytes = b;
    }
    void close(int result) override
    {
        std::lock_guard g(m);
        closedWith = result;
        shown = false;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> run;
    bool shown;
    std::vector<std::pair<int, std::wstring>> texts;
    int count = -1;
    int64_t bytes = -1;
    int closedWith = 0;
};

struct BusyCase {
    const char* name;
    bool userClosesAtOnce;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }
class CacheCleanBusy : public CacheClean, public ::testing::WithParamInterface<BusyCase> {};

// Guards against a box that shows wrong figures, stays open at the end, or
// (when the user closed it) reappears or stops the deletion.
TEST_P(CacheCleanBusy, BusyBoxFollowsTheDeletion)
{
    FakeBusyBox box(GetParam().userClosesAtOnce);
    {
        transfers::CacheCleanup cleanup(&box);
        cleanup.join();
        EXPECT_EQ(cleanup.result().count, 6);
    }
    expectCleaned();
    EXPECT_EQ(box.count, 6);
    EXPECT_GE(box.bytes, 4005);
    if (GetParam().userClosesAtOnce) {
        EXPECT_TRUE(box.texts.empty());
        EXPECT_EQ(box.closedWith, 0);
    } else {
        ASSERT_EQ(box.texts.size(), 6u);
        EXPECT_EQ(box.texts[0], std::make_pair(0, std::wstring(L"0.00B")));
        EXPECT_EQ(box.closedWith, 1);
    }
}

const BusyCase kBusyCases[] = {{"ShownToTheEnd", false}, {"ClosedByTheUser", true}};
INSTANTIATE_TEST_SUITE_P(Cleanup, CacheCleanBusy, ::testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
