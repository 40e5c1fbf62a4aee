// Keeps the computer from suspending while a transfer runs.
//
// On a desktop with logind the inhibitor is a child process
// `systemd-inhibit --what=sleep ... tail --pid=<us> -f /dev/null`, held while
// awake is wanted and ended (by its process group) when sleep is allowed
// again; the tail also ends by itself when this process dies. Without the
// command, or when it fails, nothing happens: sleep is never blocked and
// nothing is reported. The caller names the command (the transfer managers
// take it from their settings); an empty command switches the inhibitor off.
//
// Each object owns at most one child; the destructor ends it.
#pragma once

#include <mutex>
#include <string>

namespace platform {

class SleepInhibitor {
public:
    explicit SleepInhibitor(std::string command = "systemd-inhibit", std::string why = "Transfers are running");
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Both idempotent and callable from any thread.
    void keepAwake();
    void allowSleep();

    // Process id of the held inhibitor, 0 when none is held.
    int heldPid();

private:
    void endChildLocked();

    std::mutex m_mutex;
    std::string m_command;
    std::string m_why;
    bool m_held = false;  // awake wanted; the child may have ended by itself
    int m_pid = 0;
};

}  // namespace platform
