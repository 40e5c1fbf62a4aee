// Starting the desktop opener: the path arrives as one argument whatever it
// holds, no shell is involved, and a missing opener is reported.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/shell_open.h"
#include "tests/support/test_support.h"

namespace {

TEST(ShellOpen, PathIsOneArgumentAndNoShellRuns)
{
    testsupport::TempDir dir;
    const std::string opener = dir.file("opener.sh");
    testsupport::writeFile(opener, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" + dir.file("args") + "'\nexit 3\n");
    chmod(opener.c_str(), 0755);
    const std::string path = dir.path() + "/a b; $(touch " + dir.file("pwned") + ") `id`.txt";
    EXPECT_EQ(platform::ShellOpenAndWait(opener, path), 3);
    EXPECT_EQ(testsupport::readFile(dir.file("args")), "1|" + path + "\n");
    struct stat st {};
    EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);

    std::remove(dir.file("args").c_str());
    ASSERT_TRUE(platform::ShellOpen(opener, path));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::readFile(dir.file("args")).empty(); },
                                       std::chrono::seconds(10)));
}

TEST(ShellOpen, MissingOpenerIsReported)
{
    EXPECT_EQ(platform::ShellOpenAndWait("/nonexistent/opener", "/tmp/x"), -1);
    EXPECT_FALSE(platform::ShellOpen("/nonexistent/opener", "/tmp/x"));
    EXPECT_FALSE(platform::ShellOpen("", "/tmp/x"));
}

}  // namespace
