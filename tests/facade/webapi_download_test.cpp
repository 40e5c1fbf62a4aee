// Size probes and resumable downloads against files served by the cloud
// emulator over verified HTTPS: the file on disk after cuts, resumes,
// installer checks and error answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>

#include "base/easy_log.h"
#include "facade/webapi/web_api.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

constexpr size_t kFileSize = 100000;

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

long long sizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class WebApiDownloadTest : public ::testing::Test {
protected:
    ScopedAppData appData;
    TempDir logs;
    TempDir served;
    TempDir local;
    TestPki pki;
    std::string content;

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok());
        CEasyLog::Init(logs.file("lib_log.txt"), logs.file("app_log.txt"));
        setenv("OMBRIX_HTTP_CA_FILE", pki.caCert().c_str(), 1);
        std::mt19937 gen(7);
        content.resize(kFileSize);
        for (char& c : content) {
            c = static_cast<char>('a' + gen() % 26);
        }
        ASSERT_TRUE(writeFile(served.file("setup.bin"), content));
    }
    std::unique_ptr<CloudSim> startSim(std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"--files", served.path()});
        return std::make_unique<CloudSim>(pki, extra);
    }
    std::string log() const { return readFile(logs.file("lib_log.txt")) + readFile(logs.file("app_log.txt")); }
    std::string target() const { return local.file("setup.bin"); }
    std::string partial() const { return local.file("setup.part.tmp"); }
};

// A connection that drops after 30,000 bytes: each call continues where the
// ".tmp" file ends, and the final file is byte-identical to the original.
TEST_F(WebApiDownloadTest, InterruptedDownloadContinuesFromTmpSize)
{
    auto sim = startSim({"--cut-after", "30000"});
    ASSERT_TRUE(sim->ok()) << sim->output();
    const std::string url = sim->baseUrl() + "/files/setup.bin";
    for (long long expected : {30000LL, 60000LL, 90000LL}) {
        EXPECT_FALSE(webapi::downloadFile(url, local.path(), "setup.bin", "setup.part", 3, nullptr));
        EXPECT_EQ(sizeOf(partial()), expected);
        EXPECT_FALSE(exists(target()));
    }
    EXPECT_TRUE(webapi::downloadFile(url, local.path(), "setup.bin", "setup.part", 3, nullptr));
    EXPECT_EQ(readFile(target()), content);
    EXPECT_FALSE(exists(partial()));
    EXPECT_NE(log().find("11 curl errcode:18,"), std::string::npos);
    EXPECT_NE(log().find("written:"), std::string::npos);
}

// A ".tmp" left by an earlier run holds the first bytes; only the rest is fetched.
TEST_F(WebApiDownloadTest, LeftoverTmpIsResumedNotRestarted)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    ASSERT_TRUE(writeFile(partial(), content.substr(0, 40000)));
    ASSERT_TRUE(
        webapi::downloadFile(sim->baseUrl() + "/files/setup.bin", local.path(), "setup.bin", "setup.part", 1, nullptr));
    EXPECT_EQ(readFile(target()), content);
    EXPECT_NE(log().find("lld:100000"), std::string::npos);
    EXPECT_EQ(log().find("lld:40000\n"), std::string::npos);
}

// The whole file already in ".tmp" (the server has nothing past its end).
TEST_F(WebApiDownloadTest, CompleteTmpIsTakenAsDone)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    ASSERT_TRUE(writeFile(partial(), content));
    EXPECT_TRUE(
        webapi::downloadFile(sim->baseUrl() + "/files/setup.bin", local.path(), "setup.bin", "setup.part", 1, nullptr));
    EXPECT_EQ(readFile(target()), content);
}

// A 404 page must not be appended to the file or reported as a download.
TEST_F(WebApiDownloadTest, ErrorPageIsNotWrittenAsTheFile)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    EXPECT_FALSE(webapi::downloadFile(sim->baseUrl() + "/files/missing.bin", local.path(), "setup.bin", "setup.part", 2,
                                      nullptr));
    EXPECT_FALSE(exists(target()));
    EXPECT_EQ(sizeOf(partial()), 0);
}

// A cancel stops the transfer and is not a finished download.
TEST_F(WebApiDownloadTest, CancelledDownloadIsNotDone)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    webapi::DownloadProgress progress;
    progress.cancel = true;
    EXPECT_FALSE(webapi::downloadFile(sim->baseUrl() + "/files/setup.bin", local.path(), "setup.bin", "setup.part", 2,
                                      &progress));
    EXPECT_FALSE(exists(target()));
}

// The picture variant stops once the first part can be shown.
TEST_F(WebApiDownloadTest, PictureFirstPartEndsTransfer)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    struct Seen {
        std::string path;
        long long size = -1;
    } seen;
    webapi::DownloadProgress progress;
    progress.picture = true;
    progress.user = &seen;
    progress.firstPartReady = [](const std::string& path, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->path = path;
        s->size = sizeOf(path);
        return true;
    };
    EXPECT_TRUE(webapi::downloadFile(sim->baseUrl() + "/files/setup.bin", local.path(), "setup.bin", "setup.part", 1,
                                     &progress));
    EXPECT_EQ(seen.path, partial());
    EXPECT_GE(seen.size, 25600);
    EXPECT_LE(seen.size, 204800);
    EXPECT_NE(log().find("22 curl errcode:42,"), std::string::npos);
}

struct Md5Case {
    const char* name;
    bool rightMd5;
    friend void PrintTo(const Md5Case& c, std::ostream* os) { *os << c.name; }
};

class WebApiInstallerTest : public WebApiDownloadTest, public ::testing::WithParamInterface<Md5Case> {};

// A damaged installer must never be left for the user to run; each try fetches it anew.
TEST_P(WebApiInstallerTest, InstallerKeptOnlyWhenMd5Matches)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    std::string md5;
    ASSERT_EQ(runCommand("md5sum '" + served.file("setup.bin") + "' | cut -c1-32", &md5), 0);
    md5.resize(32);
    const std::string expected = GetParam().rightMd5 ? md5 : std::string(32, '0');
    bool done = false;
    const bool ok = webapi::downloadInstaller(sim->baseUrl() + "/files/setup.bin", local.path(), "setup.bin",
                                              "setup.part", 2, expected, done);
    EXPECT_EQ(ok, GetParam().rightMd5);
    EXPECT_EQ(done, GetParam().rightMd5);
    EXPECT_EQ(exists(target()), GetParam().rightMd5);
    size_t gets = 0;
    for (size_t at = 0; (at = sim->output().find("GET /files/setup.bin", at)) != std::string::npos; ++at) {
        ++gets;
    }
    EXPECT_EQ(gets, GetParam().rightMd5 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebApiInstallerTest,
                         ::testing::Values(Md5Case{"Match", true}, Md5Case{"Mismatch", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProbeCase {
    const char* name;
    const char* target;
    const char* method;  // what the emulator must have seen
    long long size;
    int result;
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class WebApiProbeTest : public WebApiDownloadTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(WebApiProbeTest, SizeProbeReportsContentLength)
{
    auto sim = startSim();
    ASSERT_TRUE(sim->ok()) << sim->output();
    int64_t size = 0;
    EXPECT_EQ(webapi::fileSize(sim->baseUrl() + GetParam().target, size), GetParam().result);
    EXPECT_EQ(size, GetParam().size);
    EXPECT_NE(sim->output().find(std::string(GetParam().method) + " " + GetParam().target), std::string::npos)
        << sim->output();
    EXPECT_NE(log().find("DFileSize Res:" + std::to_string(GetParam().result)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebApiProbeTest,
                         ::testing::Values(ProbeCase{"HeadWithoutQuery", "/files/setup.bin", "HEAD", 100000, 0},
                                           ProbeCase{"GetWithQuery", "/files/setup.bin?v=2", "GET", 100000, 0},
                                           // The length of the 404 page is not a file size; seven tries, then -1.
                                           ProbeCase{"Missing", "/files/missing.bin", "HEAD", -1, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
