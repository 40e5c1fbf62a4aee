// Guards the size limit of the log files: a chatty run must not fill the
// disk, so a file is rolled over once it reaches 10,485,760 bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "base/easy_log.h"
#include "tests/support/test_support.h"

namespace {

TEST(EasyLogRollOutTest, LibLogNeverGrowsFarPastTenMebibytes)
{
    testsupport::TempDir dir;
    CEasyLog::Init(dir.file("lib_log.txt"), dir.file("app_log.txt"));
    const std::string payload(1000, 'r');
    constexpr off_t kLimit = 10485760;
    // About 11.5 MB in all: more than the limit.
    for (int i = 0; i < 11500; ++i) {
        CEasyLog::LogInfoMsg(payload, i);
    }
    CEasyLog::LogInfoMsg("rollout-last-line");
    struct stat st{};
    ASSERT_EQ(stat(dir.file("lib_log.txt").c_str(), &st), 0);
    EXPECT_LE(st.st_size, kLimit + 2048);
    EXPECT_GT(st.st_size, 0);
    EXPECT_NE(testsupport::readFile(dir.file("lib_log.txt")).find("rollout-last-line"), std::string::npos)
        << "the newest line must survive the roll-over";
}

}  // namespace
