// What the program does before its first window: one instance per user, the
// log files kept in bounds, the crash report, quitting on SIGTERM/SIGINT.
#pragma once

#include <cstdint>
#include <string>

// One instance per user: an exclusive lock on "ombrix.lock" in the user's
// runtime folder (XDG_RUNTIME_DIR, else the temporary folder with the user
// id in the name). The lock lives until the process ends.
class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // False when another instance holds the lock.
    bool Acquire();
    static std::string LockPath();

private:
    int m_fd = -1;
};

constexpr int64_t kLogSizeLimitAtStart = 0x6400000;  // 104857600 bytes

// Deletes the two old log names, and "lib_log.txt"/"app_log.txt" when larger
// than the limit. Missing or undeletable files are ignored.
void TrimLogFiles(const std::string& folder);

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) write a report
// through the logging (version, signal and address, registers, the stack
// frames) and end the process with 1.
void InstallCrashReport();

// SIGTERM, SIGINT and SIGHUP end the message loop; the program then ends
// as after a normal quit. Needs a QCoreApplication.
void InstallQuitSignals();
