// Guards programs and tests that never call CEasyLog::Init: logging must
// work, go to standard error, and leave no surprise file in the current
// folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/easy_log.h"
#include "tests/support/test_support.h"

namespace {

TEST(EasyLogWithoutInitTest, LinesGoToStandardErrorAndNoFileIsMade)
{
    // cwd becomes the working folder, so any file the logger creates there is caught by is_empty
    // below. capture receives the two redirected streams.
    testsupport::TempDir cwd;
    testsupport::TempDir capture;
    const std::filesystem::path oldCwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);

    // Flushing first sends pending output to the real stdout instead of the capture file.
    fflush(stdout);
    // The originals are kept so dup2 can restore them later. The opened capture descriptors are
    // closed once they have been copied onto 1 and 2.
    const int savedErr = dup(STDERR_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    const int errFd = open(capture.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int outFd = open(capture.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    ASSERT_GE(outFd, 0);
    dup2(errFd, STDERR_FILENO);
    dup2(outFd, STDOUT_FILENO);
    close(errFd);
    close(outFd);
    CEasyLog::LogInfoMsg("uninit-info", 3);
    TQ_LOG_E("uninit-error %d", 4);
    std::cout.flush();
    std::cerr.flush();
    dup2(savedErr, STDERR_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedErr);
    close(savedOut);
    // Restored before the checks, so code after this test runs in the original folder.
    std::filesystem::current_path(oldCwd);

    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "a log file appeared in the current folder";
    const std::string err = testsupport::readFile(capture.file("stderr.txt"));
    EXPECT_NE(err.find("INFO  [trivial] uninit-info3"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR [trivial] [easy_log_uninit_test.cpp:"), std::string::npos) << err;
    // An uninitialised logger must write nothing to standard output.
    EXPECT_EQ(testsupport::readFile(capture.file("stdout.txt")), "") << "standard output belongs to the program";
}

}  // namespace
