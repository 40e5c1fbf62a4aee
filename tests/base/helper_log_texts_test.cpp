// Guards the log texts of the shared helpers: support reads these lines in
// the users' lib_log.txt to tell which step of a file or picture failed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/easy_log.h"
#include "base/file_io.h"
#include "base/picture.h"
#include "tests/support/test_support.h"

namespace {

// Every test of the suite shares one log folder and one Init call, while each test gets its own
// m_dir for the files the helpers work on.
class HelperLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_logs = std::make_unique<testsupport::TempDir>();
        CEasyLog::Init(s_logs->file("lib_log.txt"), s_logs->file("app_log.txt"));
    }
    static void TearDownTestSuite() { s_logs.reset(); }
    // What the action added to lib_log.txt.
    static std::string logOf(const std::function<void()>& action)
    {
        // The byte length before the action. substr from that point returns only what the action
        // appended.
        const size_t before = testsupport::readFile(s_logs->file("lib_log.txt")).size();
        action();
        return testsupport::readFile(s_logs->file("lib_log.txt")).substr(before);
    }
    static std::unique_ptr<testsupport::TempDir> s_logs;
    testsupport::TempDir m_dir;
};

std::unique_ptr<testsupport::TempDir> HelperLogTest::s_logs;

TEST_F(HelperLogTest, FileFailuresLogTheirTexts)
{
    std::string data;
    // The lines start with a date, so only the presence of the level and text is checked, using
    // find.
    EXPECT_NE(logOf([&] { base::ReadWholeFile(m_dir.file("missing"), data); }).find("ERROR [trivial] Read file fail"),
              std::string::npos);
    EXPECT_NE(logOf([&] { base::WriteWholeFile(m_dir.file("no/folder"), "x"); }).find("ERROR [trivial] create file fail"),
              std::string::npos);
    // The write-failure text can only be produced where /dev/full is writable.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_NE(logOf([] { base::WriteWholeFile("/dev/full", "x"); }).find("ERROR [trivial] write fail"),
                  std::string::npos);
    }
}

TEST_F(HelperLogTest, WalkLogsEachFolderAndFile)
{
    ASSERT_EQ(mkdir(m_dir.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("sub/a.txt"), "12345"));
    const std::string log = logOf([&] { base::WalkFolder(m_dir.path(), [](const std::string&, int64_t) {}); });
    // Pins the exact texts: the full folder path ending in ".\n", and for a file its path followed
    // by " size:5 bytes.\n".
    EXPECT_NE(log.find("] find directory: " + m_dir.file("sub") + ".\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] find file: " + m_dir.file("sub/a.txt") + " size:5 bytes.\n"), std::string::npos) << log;
}

TEST_F(HelperLogTest, PictureDecodingLogsItsSteps)
{
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("bad.png"), "not a picture at all"));
    base::Picture pic;
    const std::string log = logOf([&] { base::ReadPictureFile(m_dir.file("bad.png"), pic); });
    // The decoder texts carry a space before the newline, so the searched strings must keep it.
    const size_t closeStart = log.find("INFO  [trivial] LocalReadImageCloseFileNsync\n");
    const size_t closeEnd = log.find("INFO  [trivial] LocalReadImageCloseFileNsync end\n");
    const size_t decodeStart = log.find("INFO  [trivial] stbi_load_from_memory Start \n");
    const size_t decodeEnd = log.find("INFO  [trivial] stbi_load_from_memory End \n");
    const size_t failed = log.find("ERROR [trivial] 图片解析失败:20\n");
    ASSERT_NE(closeStart, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    // The chain pins the order close-start, close-end, decode-start, decode-end, failure. A
    // missing middle marker is npos, the largest size_t, so a comparison where it stands on the
    // left fails.
    EXPECT_LT(closeStart, closeEnd);
    EXPECT_LT(closeEnd, decodeStart);
    EXPECT_LT(decodeStart, decodeEnd);
    EXPECT_LT(decodeEnd, failed);
}

}  // namespace
