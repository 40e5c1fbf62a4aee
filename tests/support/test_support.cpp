/*
 * Implements the shared test helpers on POSIX calls: temporary folders made with mkdtemp and
 * removed recursively, an APPDATA override undone on destruction, and child processes forked into
 * their own process group with their output sent to a log file. ChildProcess keeps the pid and
 * reaps it lazily: running() polls waitpid without blocking and caches the exit status, and
 * stop(), waitForOutput() and the port helpers all build on it through waitUntil's 10 ms polling
 * loop. startOnPort chooses between a first start that reads the reported port from the log and a
 * retried restart on a known port.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "ombrix-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own storage.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure m_path stays empty, so path() returns an empty string and the destructor removes
    // nothing.
    if (mkdtemp(buf.data()) != nullptr) {
        m_path = buf.data();
    }
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(m_path, ec);
    }
}

ScopedAppData::ScopedAppData()
{
    // Whether APPDATA was set at all is kept apart from its value, so the destructor can unset it
    // instead of setting it to an empty string.
    if (const char* old = getenv("APPDATA")) {
        m_old = old;
        m_hadOld = true;
    }
    setenv("APPDATA", m_dir.path().c_str(), 1);
    // With APPDATA/Ombrix present the program's data stays in this folder
    // instead of falling back to the shared system-wide one.
    mkdir((m_dir.path() + "/Ombrix").c_str(), 0700);
}

ScopedAppData::~ScopedAppData()
{
    if (m_hadOld) {
        setenv("APPDATA", m_old.c_str(), 1);
    } else {
        unsetenv("APPDATA");
    }
}

ChildProcess::~ChildProcess()
{
    // Only a started and not yet reaped child gets stopped, with a 3 s SIGTERM grace before
    // SIGKILL.
    if (m_pid > 0 && !m_reaped) {
        stop(std::chrono::seconds(3));
    }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& logFile)
{
    // Without a given log file, the name joins this process id and the object's address, so two
    // ChildProcess objects alive at the same time never share a default log.
    m_log = logFile.empty() ? (fs::temp_directory_path() / ("ombrix-child-" + std::to_string(getpid()) + "-" +
                                                            std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log"))
                                  .string()
                            : logFile;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Emptied here, not only in the child, so a wait for the new program's
    // output never finds the text a previous start left in the same file.
    int logFd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd >= 0) {
        close(logFd);
    }
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // The child opens the log again and points stdout and stderr at it; if open fails, the
        // child keeps the parent's streams.
        int fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // A process group of its own, so signals sent to the test runner's foreground group do not
        // reach the child.
        setpgid(0, 0);
        std::vector<char*> cargv;
        for (auto& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        // execvp searches PATH when the name has no slash; when exec fails, _exit(127) ends the
        // child without running the parent's atexit handlers or flushing the stream buffers copied
        // by fork.
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    // m_reaped is reset so an object reused after stop() tracks the new pid.
    m_pid = pid;
    m_reaped = false;
    return true;
}

std::string ChildProcess::output() const { return readFile(m_log); }

bool ChildProcess::running() const
{
    if (m_pid <= 0 || m_reaped) {
        return false;
    }
    int status = 0;
    // WNOHANG makes this a poll where 0 means still alive; once collected, the status is cached
    // because the pid cannot be waited for a second time.
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    // The wait also ends when the child exits, so an early exit does not cost the whole timeout;
    // the second find decides, since the wait may have ended on the exit rather than on the text.
    return waitUntil([&] { return output().find(text) != std::string::npos || !running(); }, timeout) &&
           output().find(text) != std::string::npos;
}

int ChildProcess::waitForPort(const std::string& prefix, std::chrono::milliseconds timeout) const
{
    if (!waitForOutput(prefix, timeout))
        return 0;
    std::string out = output();
    return std::atoi(out.c_str() + out.find(prefix) + prefix.size());
}

bool ChildProcess::restartOnSamePort(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& logFile, const std::string& ready, int attempts,
                                     std::chrono::milliseconds timeout)
{
    for (int i = 0; i < attempts; ++i) {
        // Each attempt first ends the previous run; on an object never started, stop() does
        // nothing and returns -1.
        stop();
        if (!start(program, args, logFile)) {
            return false;
        }
        if (waitForOutput(ready, timeout)) {
            return true;
        }
        if (running()) {
            // Alive but not ready in time: no bind failure, nothing to retry.
            return false;
        }
        // A child that exited before ready is retried after a 200 ms pause; with the defaults that
        // is up to 20 tries of up to 10 s each.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

int ChildProcess::startOnPort(const std::string& program, const std::vector<std::string>& args,
                              const std::string& logFile, const std::string& prefix, int port)
{
    if (port != 0) {
        // A known port means a restart: prefix doubles as the ready text, and success returns that
        // same port.
        return restartOnSamePort(program, args, logFile, prefix) ? port : 0;
    }
    // First start: the port is parsed from the log within 10 s, and 0 is returned when the start
    // or the wait fails.
    return start(program, args, logFile) ? waitForPort(prefix, std::chrono::seconds(10)) : 0;
}

int ChildProcess::stop(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) {
        return -1;
    }
    if (!m_reaped) {
        ::kill(m_pid, SIGTERM);
        // SIGKILL follows only when running() has not seen the child gone within timeout after
        // SIGTERM, with another 5 s to reap it.
        if (!waitUntil([&] { return !running(); }, timeout)) {
            ::kill(m_pid, SIGKILL);
            waitUntil([&] { return !running(); }, std::chrono::seconds(5));
        }
    }
    // An exit code only for a normal exit; death by a signal, including the SIGKILL above, or a
    // child still not reaped gives -1.
    return (m_reaped && WIFEXITED(m_status)) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::kill9()
{
    // Unlike stop(), no SIGTERM comes first and no status is returned.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        waitUntil([&] { return !running(); }, std::chrono::seconds(5));
    }
}

int procSelfEntries(const std::string& folder)
{
    int n = 0;
    if (DIR* d = opendir(("/proc/self/" + folder).c_str())) {
        while (dirent* e = readdir(d)) {
            // Names beginning with a dot are skipped, which drops . and ..; a folder that cannot
            // be opened counts 0.
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The predicate runs before the deadline check, so a zero timeout still calls it once.
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

static int freePort(const std::string& address, int type)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    int port = -1;
    // Binding port 0 makes the kernel choose a free port, which getsockname reads back; the socket
    // closes at once, so the port is free only at the time of the call. The result is -1 when
    // socket, bind or getsockname fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            port = ntohs(sa.sin_port);
        }
    }
    close(fd);
    return port;
}

int freeTcpPort(const std::string& address) { return freePort(address, SOCK_STREAM); }
int freeUdpPort(const std::string& address) { return freePort(address, SOCK_DGRAM); }

std::string binPath(const std::string& name)
{
    const char* dir = getenv("OMBRIX_BIN_DIR");
    // Without the environment variable, the path is bin/<name> relative to the current folder.
    return std::string(dir ? dir : "bin") + "/" + name;
}

std::string sourcePath(const std::string& rel)
{
    const char* dir = getenv("OMBRIX_SOURCE_DIR");
    // Falls back to the current folder; an empty rel gives "./", as the bench test uses.
    return std::string(dir ? dir : ".") + "/" + rel;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A missing or unreadable file yields an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // Each search restarts one character after the previous hit, so overlapping matches count:
    // "aa" in "aaa" gives 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

bool writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // True only when both the open and the whole write succeeded.
    return static_cast<bool>(out);
}

std::string sha256File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    // The last read is short and ends the loop, so gcount, not the buffer size, gives the number
    // of bytes to hash; an empty file hashes zero bytes.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Two lowercase hex digits per byte, high nibble first: the 32 digest bytes make 64
    // characters.
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

int runCommand(const std::string& cmd, std::string* out)
{
    // popen runs cmd through /bin/sh, so redirections such as 2>&1 in cmd work; only stdout is
    // read.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return -1;
    }
    char buf[4096];
    size_t n;
    // The pipe is drained even when out is null, so the command cannot block on a full pipe while
    // pclose waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        if (out) {
            out->append(buf, n);
        }
    }
    int st = pclose(p);
    // -1 when the shell ended by a signal; otherwise its exit code, which is the command's own or
    // 127 for a command the shell cannot find.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace testsupport
