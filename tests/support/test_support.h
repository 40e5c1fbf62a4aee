// Helpers shared by the tests: temporary folders, child processes (emulators,
// brokers), bounded waits and paths to the built programs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder below /tmp, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets APPDATA to a fresh temporary folder for the lifetime of the object,
// so nothing a test does reaches the user's real data folder. The folder
// holds an empty "Ombrix" sub-folder, so the application data folder is
// path() + "/Ombrix".
class ScopedAppData {
public:
    ScopedAppData();
    ~ScopedAppData();
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

// A program started with arguments; stdout and stderr go to a log file.
// Killed (SIGTERM, then SIGKILL) on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Returns false when the program cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& logFile = {});
    // Waits until the log holds `text`; false on time-out or early exit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    // For a child told to bind port 0: waits for `prefix` (its listening line
    // up to the port) and returns the port it reports, or 0.
    int waitForPort(const std::string& prefix, std::chrono::milliseconds timeout) const;
    // Starts the program again on a port it had before: a port our own child
    // just freed is ours unless another program takes it in between, so a
    // start that exits before `ready` shows is retried, at most `attempts`
    // times. False when no start got there.
    bool restartOnSamePort(const std::string& program, const std::vector<std::string>& args,
                           const std::string& logFile, const std::string& ready, int attempts = 20,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // For a child whose `args` name `port`: with 0 the child picks one and
    // the port read after `prefix` is returned; otherwise it is started
    // again on that port. 0 when it did not come up.
    int startOnPort(const std::string& program, const std::vector<std::string>& args, const std::string& logFile,
                    const std::string& prefix, int port);
    std::string output() const;
    bool running() const;
    // Sends SIGTERM and waits (bounded); returns the exit status or -1.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void kill9();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    std::string m_log;
    mutable int m_status = -1;
    mutable bool m_reaped = false;
};

// Entries of a folder below /proc/self ("fd", "task"): the descriptors or
// threads this process has open now.
int procSelfEntries(const std::string& folder);

// Polls `pred` every 10 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that nothing listens on right now. Another program
// may take it before the caller binds it: a child that can bind port 0 and
// report it (ChildProcess::waitForPort) is the safer way.
int freeTcpPort(const std::string& address = "127.0.0.1");
int freeUdpPort(const std::string& address = "127.0.0.1");

// Path of a program built into the build tree's bin folder.
std::string binPath(const std::string& name);
// Path below the source tree.
std::string sourcePath(const std::string& rel);

std::string readFile(const std::string& path);
// Occurrences of `needle` in `text` (lines of a log, say).
size_t countOf(const std::string& text, const std::string& needle);
bool writeFile(const std::string& path, const std::string& data);
std::string sha256File(const std::string& path);
// Runs a shell command, returns its exit status and captures stdout.
int runCommand(const std::string& cmd, std::string* out = nullptr);

}  // namespace testsupport
