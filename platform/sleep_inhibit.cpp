#include "platform/sleep_inhibit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>


extern char** environ;

namespace platform {
namespace {

// Full path of `command` (as given when it holds a slash), empty when absent.
std::string findProgram(const std::string& command)
{
    if (command.empty())
        return {};
    if (command.find('/') != std::string::npos)
        return ::access(command.c_str(), X_OK) == 0 ? command : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + command;
            if (::access(full.c_str(), X_OK) == 0)
                return full;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::string command, std::string why)
    : m_command(std::move(command)), m_why(std::move(why))
{
}

SleepInhibitor::~SleepInhibitor()
{
    std::lock_guard g(m_mutex);
    endChildLocked();
}

void SleepInhibitor::keepAwake()
{
    std::lock_guard g(m_mutex);
    // A child that ended by itself (no logind) is not tried again before the
    // next allowSleep, so a busy queue does not spawn one per task.
    if (m_held)
        return;
    m_held = true;
    std::string program = findProgram(m_command);
    if (program.empty())
        return;
    std::string pid = "--pid=" + std::to_string(::getpid());
    std::string why = "--why=" + m_why;
    std::vector<std::string> args = {program, "--what=sleep", "--who=Ombrix", why, "--mode=block",
                                     "tail", pid, "-f", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // own group, so the tail ends with it
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // It outlives nothing of ours: no other descriptor is handed on.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &files, &attr, argv.data(), environ) == 0)
        m_pid = child;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
}

void SleepInhibitor::allowSleep()
{
    std::lock_guard g(m_mutex);
    endChildLocked();
}

int SleepInhibitor::heldPid()
{
    std::lock_guard g(m_mutex);
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        m_pid = 0;  // ended by itself; reaped
    return m_pid;
}

void SleepInhibitor::endChildLocked()
{
    m_held = false;
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        // Bounded reap: SIGKILL after a second.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    m_pid = 0;
}

}  // namespace platform
