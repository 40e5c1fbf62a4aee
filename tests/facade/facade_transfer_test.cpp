// Listings and single-file transfers through the facade, on the LAN and
// through the tunnel: the same folder, the same bytes and the same results
// either way; and a box that forgot the session mid-transfer ends the call
// with 160 and exactly one UM_LOGOUT per call.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tq_client/session/session.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;

namespace {

enum class Road { Lan, Tunnel };

std::string roadName(const ::testing::TestParamInfo<Road>& info) { return info.param == Road::Lan ? "Lan" : "Tunnel"; }

// What a progress hook saw last, per transfer.
struct SeenProgress {
    std::mutex lock;
    int reports = 0;
    ZelProgress last;
    void take(const ZelProgress& p)
    {
        std::lock_guard<std::mutex> g(lock);
        ++reports;
        if (p.done >= last.done) {
            last = p;
        }
    }
};

class TransferRoad : public FacadeBox, public ::testing::WithParamInterface<Road> {
protected:
    const char* boxAddress() override { return GetParam() == Road::Lan ? "127.0.0.123" : "127.0.0.124"; }
    std::vector<std::string> boxArgs() override
    {
        return GetParam() == Road::Lan ? std::vector<std::string>{} : std::vector<std::string>{"--silent"};
    }

    void SetUp() override
    {
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/docs"));
        filetest::makeDir(real("/disk1/docs/sub"));
        filetest::makeFile(real("/disk1/docs/a.txt"), "alpha\n", 1700000000);
        filetest::makeFile(real("/disk1/docs/report.bin"), filetest::patternBytes(kReportSize), 1700000100);
        FacadeBox::SetUp();
        zel_setDownloadProgressHook([this](const ZelProgress& p) { m_down.take(p); });
        zel_setUploadProgressHook([this](const ZelProgress& p) { m_up.take(p); });
    }

    void TearDown() override
    {
        zel_setDownloadProgressHook({});
        zel_setUploadProgressHook({});
        FacadeBox::TearDown();
    }

    void connect()
    {
        if (GetParam() == Road::Lan) {
            ASSERT_TRUE(sighted()) << m_box.output();
        }
        ZelConnectOutcome outcome;
        ASSERT_TRUE(zel_connectStrategy(&outcome)) << outcome.tunnelResult << " " << outcome.connectResult;
        ASSERT_EQ(outcome.remote, GetParam() == Road::Tunnel);
    }

    static constexpr size_t kReportSize = 700001;
    testsupport::TempDir m_local;
    SeenProgress m_down;
    SeenProgress m_up;
    int m_handle = 0;
};

using Entry = std::tuple<std::string, std::string, int, int64_t, int>;

// Fault: a listing, download or upload that differs between the two roads
// to the box (lost entries, wrong paths or kinds, other bytes, no progress).
TEST_P(TransferRoad, ListingDownloadAndUploadMatchTheBox)
{
    connect();
    ZelFileList files;
    int total = -1;
    ASSERT_EQ(zel_getFiles("/disk1/docs", -1, 100, 0, files, total), 0);
    EXPECT_EQ(total, 3);
    std::set<Entry> got;
    for (const auto& f : files) {
        // A folder's date is the time the test made it; only file dates are fixed.
        got.emplace(f->name, f->path, f->kind, f->size, f->kind == kZelKindFolder ? 0 : f->date);
    }
    const std::set<Entry> want = {{"a.txt", "/disk1/docs/a.txt", kZelKindUnclassified, 6, 1700000000},
                                  {"report.bin", "/disk1/docs/report.bin", kZelKindUnclassified,
                                   static_cast<int64_t>(kReportSize), 1700000100},
                                  {"sub", "/disk1/docs/sub", kZelKindFolder, 0, 0}};
    EXPECT_EQ(got, want);

    ASSERT_EQ(zel_syncDownloadFileN("/disk1/docs/report.bin", m_local.path(), &m_handle), 0) << m_box.output();
    EXPECT_EQ(testsupport::sha256File(m_local.file("report.bin")), testsupport::sha256File(real("/disk1/docs/report.bin")));
    EXPECT_EQ(zel_currentDownloadHandle(), &m_handle);
    {
        std::lock_guard<std::mutex> g(m_down.lock);
        EXPECT_GT(m_down.reports, 0);
        EXPECT_EQ(m_down.last.handle, &m_handle);
        EXPECT_EQ(m_down.last.done, static_cast<int64_t>(kReportSize));
        EXPECT_EQ(m_down.last.total, static_cast<int64_t>(kReportSize));
    }

    const std::string upload = filetest::patternBytes(300007, 11);
    ASSERT_TRUE(testsupport::writeFile(m_local.file("up.bin"), upload));
    ASSERT_EQ(zel_syncUploadFileN(41, m_local.file("up.bin"), "/disk1/docs/up.bin"), 0) << m_box.output();
    const std::string sent = testsupport::sha256File(m_local.file("up.bin"));
    if (GetParam() == Road::Tunnel) {
        // The agent's end of the stream says nothing about the box: the box
        // itself confirmed the whole file before the call returned.
        EXPECT_NE(m_box.output().find("check 108 /disk1/docs/up.bin: status 1, 0 missing parts"), std::string::npos)
            << m_box.output();
        EXPECT_EQ(testsupport::sha256File(real("/disk1/docs/up.bin")), sent);
    }
    // The box writes the last bytes after the client's stream has ended.
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::sha256File(real("/disk1/docs/up.bin")) == sent; }, 5s))
        << m_box.output();
    {
        std::lock_guard<std::mutex> g(m_up.lock);
        EXPECT_GT(m_up.reports, 0);
        EXPECT_EQ(m_up.last.seq, 41u);
        EXPECT_EQ(m_up.last.done, static_cast<int64_t>(upload.size()));
    }
    EXPECT_EQ(logouts(), 0);
}

// Fault: a session the box forgot surfacing as a plain transfer error (so
// the manager retries forever), or one call sending the user to the login
// more than once.
TEST_P(TransferRoad, ForgottenSessionEndsEachCallWith160AndOneLogout)
{
    connect();
    ASSERT_EQ(tqLogout(), 0) << "the box forgets the session; the client still holds its token";
    ASSERT_EQ(zel_GetConnectStatus(zel_currentDevice()), 0);

    ASSERT_EQ(zel_syncDownloadFileN("/disk1/docs/report.bin", m_local.path(), &m_handle), 160);
    EXPECT_EQ(logouts(), 1);
    struct stat st {};
    EXPECT_NE(::stat(m_local.file("report.bin").c_str(), &st), 0) << "no final file after a refused download";

    ASSERT_TRUE(testsupport::writeFile(m_local.file("up.bin"), "upload"));
    ASSERT_EQ(zel_syncUploadFileN(42, m_local.file("up.bin"), "/disk1/docs/up.bin"), 160);
    EXPECT_EQ(logouts(), 2);
    EXPECT_NE(::stat(real("/disk1/docs/up.bin").c_str(), &st), 0);

    ZelFileList storages;
    ASSERT_EQ(zel_getDeviceFolderN(storages), 160);
    EXPECT_TRUE(storages.empty());
    EXPECT_EQ(logouts(), 3);

    ZelFileList page;
    int total = 0;
    ASSERT_EQ(zel_getFiles("/disk1/docs", 0, 50, 0, page, total), 160);
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(logouts(), 4);

    // After a fresh login the same download goes through.
    EXPECT_EQ(zel_reestablishSession(10223), 0);
    ASSERT_EQ(zel_syncDownloadFileN("/disk1/docs/report.bin", m_local.path(), &m_handle), 0);
    EXPECT_EQ(logouts(), 4);
}

INSTANTIATE_TEST_SUITE_P(Roads, TransferRoad, ::testing::Values(Road::Lan, Road::Tunnel), roadName);

}  // namespace
