// Guards against the log files leaking into programs the client starts (the
// opener of online editing): every descriptor naming a log file is
// close-on-exec, also after a roll-over opened the file anew.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/easy_log.h"
#include "tests/support/test_support.h"

namespace {

// Descriptors of this process that name `path`, with their close-on-exec flag.
std::vector<std::pair<int, bool>> descriptorsOf(const std::string& path)
{
    char resolved[PATH_MAX];
    std::vector<std::pair<int, bool>> out;
    if (::realpath(path.c_str(), resolved) == nullptr) return out;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == resolved) {
            const int fd = std::atoi(e->d_name);
            out.emplace_back(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        }
    }
    if (dir) ::closedir(dir);
    return out;
}

void expectAllCloseOnExec(const std::string& path, const char* when)
{
    const auto fds = descriptorsOf(path);
    EXPECT_FALSE(fds.empty()) << path << " is not open " << when;
    for (const auto& [fd, cloexec] : fds)
        EXPECT_TRUE(cloexec) << path << " open as " << fd << " without close-on-exec " << when;
}

TEST(EasyLogCloseOnExec, LogFilesAreNotInherited)
{
    testsupport::TempDir dir;
    CEasyLog::Init(dir.file("lib_log.txt"), dir.file("app_log.txt"));
    CEasyLog::LogInfoMsg("first line");
    expectAllCloseOnExec(dir.file("lib_log.txt"), "after start");
    expectAllCloseOnExec(dir.file("app_log.txt"), "after start");

    // More than the roll-over size: the file is opened again.
    const std::string payload(1000, 'r');
    for (int i = 0; i < 11000; ++i) CEasyLog::LogInfoMsg(payload, i);
    CEasyLog::LogInfoMsg("after the roll-over");
    expectAllCloseOnExec(dir.file("lib_log.txt"), "after a roll-over");
}

}  // namespace
