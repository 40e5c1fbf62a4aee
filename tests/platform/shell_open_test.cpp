// Starting the desktop opener: the path arrives as one argument whatever it
// holds, no shell is involved, and a missing opener is reported.
#include "platform/shell_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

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

// Guards against the opener inheriting the caller's descriptors (a log file,
// a socket a library opened without close-on-exec): it gets 0, 1 and 2 only.
TEST(ShellOpen, OpenerInheritsNoDescriptor)
{
    testsupport::TempDir dir;
    const std::string opener = dir.file("opener.sh");
    const std::string listing = dir.file("fds");
    // Lists the descriptors it was started with ("N -> target"); ls itself
    // adds the one it reads the list through.
    testsupport::writeFile(opener, "#!/bin/sh\nexec ls -l /proc/self/fd > '" + listing + "'\n");
    chmod(opener.c_str(), 0755);
    const int file = ::open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);                           // no SOCK_CLOEXEC
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(platform::ShellOpenAndWait(opener, dir.file("doc.txt")), 0);
    const std::string fds = testsupport::readFile(listing);
    ::close(file);
    ::close(sock);
    EXPECT_EQ(fds.find(dir.file("held")), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    int inherited = 0;
    std::istringstream lines(fds);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" -> ") != std::string::npos && line.find(" -> /proc/") == std::string::npos) ++inherited;
    EXPECT_NE(fds.find(" 0 -> /dev/null\n"), std::string::npos) << fds;
    EXPECT_EQ(inherited, 3) << "0, 1, 2 and nothing else:\n" << fds;
}

TEST(ShellOpen, MissingOpenerIsReported)
{
    EXPECT_EQ(platform::ShellOpenAndWait("/nonexistent/opener", "/tmp/x"), -1);
    EXPECT_FALSE(platform::ShellOpen("/nonexistent/opener", "/tmp/x"));
    EXPECT_FALSE(platform::ShellOpen("", "/tmp/x"));
}

}  // namespace
