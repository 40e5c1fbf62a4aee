#include "platform/shell_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// posix_spawnp with argv {program, path}; stdin from /dev/null so the
// program never reads the caller's terminal. Only 0, 1 and 2 reach it: a
// descriptor a library opened without close-on-exec (log files, sockets)
// would otherwise live on in the desktop program.
pid_t spawn(const std::string& program, const std::string& path)
{
    if (program.empty() || path.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

bool ShellOpen(const std::string& program, const std::string& path)
{
    // Openers that ended are collected here, at the next open, so none stays
    // a zombie for long and no thread has to sit waiting for a desktop program.
    static std::mutex lock;
    static std::vector<pid_t> started;
    std::lock_guard g(lock);
    std::erase_if(started, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
    const pid_t pid = spawn(program, path);
    if (pid <= 0)
        return false;
    started.push_back(pid);
    return true;
}

int ShellSpawn(const std::string& program, const std::string& path)
{
    const pid_t pid = spawn(program, path);
    return pid > 0 ? static_cast<int>(pid) : -1;
}

bool ShellExited(int pid, int* status)
{
    int st = 0;
    const pid_t r = waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
    if (r == 0)
        return false;
    if (status)
        *status = (r == pid && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return true;
}

int ShellOpenAndWait(const std::string& program, const std::string& path)
{
    const pid_t pid = spawn(program, path);
    if (pid <= 0)
        return -1;
    return waitFor(pid);
}

}  // namespace platform
