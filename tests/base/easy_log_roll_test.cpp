// Guards against a log file that grows past its roll-over size: however much
// is written, "lib_log.txt" never holds more than 10,485,760 bytes and the
// newest lines are in it. A program of its own: the roll-over empties the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/easy_log.h"
#include "tests/support/test_support.h"

namespace {

TEST(EasyLogRollOver, TheFileStaysWithinItsSize)
{
    testsupport::TempDir dir;
    CEasyLog::Init(dir.file("lib_log.txt"), dir.file("app_log.txt"));
    const std::string filler(900, 'x');
    // About 12 MiB of lines, written as the program writes them.
    for (int i = 0; i < 14000; ++i) {
        CEasyLog::LogInfoMsg(filler, i);
        ASSERT_LE(std::filesystem::file_size(dir.file("lib_log.txt")), 10485760u) << "after line " << i;
    }
    CEasyLog::LogInfoMsg("the last line");
    EXPECT_NE(testsupport::readFile(dir.file("lib_log.txt")).find("the last line"), std::string::npos);
}

}  // namespace
