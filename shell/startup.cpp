#include "shell/startup.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "base/easy_log.h"

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::string SingleInstance::LockPath()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        return std::string(runtime) + "/ombrix.lock";
    }
    return "/tmp/ombrix-" + std::to_string(getuid()) + ".lock";
}

bool SingleInstance::Acquire()
{
    m_fd = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        // Without a lock file the program still runs: one copy is the rule,
        // not a condition to start.
        return true;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void TrimLogFiles(const std::string& folder)
{
    for (const char* old : {"zelvik_app_log.txt", "zelvik_lib_log.txt"}) {
        unlink((folder + "/" + old).c_str());
    }
    for (const char* name : {"lib_log.txt", "app_log.txt"}) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && int64_t(st.st_size) > kLogSizeLimitAtStart) {
            unlink(path.c_str());
        }
    }
}

namespace {

volatile sig_atomic_t g_inCrash = 0;

void logBlock(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logBlock(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    CEasyLog::LogErrMsg(buffer);
}

const char* moduleOf(void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        return info.dli_fname;
    }
    return "";
}

void crashHandler(int sig, siginfo_t* info, void* context)
{
    // A fault while reporting ends at once.
    if (g_inCrash) {
        _exit(1);
    }
    g_inCrash = 1;
    // The report goes through the logger, which takes locks the crashed thread
    // may hold; a report that cannot finish still ends the program.
    struct sigaction stop {};
    stop.sa_handler = [](int) { _exit(1); };
    sigemptyset(&stop.sa_mask);
    sigaction(SIGALRM, &stop, nullptr);
    alarm(5);
    struct utsname u {};
    uname(&u);
    logBlock("[version]\nOS=%s.%s.%s.%s\n", u.sysname, u.release, u.version, u.machine);
    logBlock("\n\n[exceptions]\n%08x at %016lx", unsigned(sig), reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr));
    if (info) {
        logBlock(" | %08x", unsigned(info->si_code));
    }
    void* pc = nullptr;
#if defined(__x86_64__)
    if (auto* uc = static_cast<ucontext_t*>(context)) {
        const greg_t* r = uc->uc_mcontext.gregs;
        logBlock("\n\n[context]\nRDI:%016llx\nRSI:%016llx\nRBX:%016llx\nRDX:%016llx\nRCX:%016llx\nRAX:%016llx\n"
                 "RBP:%016llx\nRIP:%016llx\nRSP:%016llx\n",
                 (unsigned long long)r[REG_RDI], (unsigned long long)r[REG_RSI], (unsigned long long)r[REG_RBX],
                 (unsigned long long)r[REG_RDX], (unsigned long long)r[REG_RCX], (unsigned long long)r[REG_RAX],
                 (unsigned long long)r[REG_RBP], (unsigned long long)r[REG_RIP], (unsigned long long)r[REG_RSP]);
        pc = reinterpret_cast<void*>(r[REG_RIP]);
    }
#else
    (void)context;
#endif
    logBlock("\n[stacktrace]\n#EIP|base|module\n");
    if (pc) {
        logBlock("%016lx|%s\n", reinterpret_cast<unsigned long>(pc), moduleOf(pc));
    }
    // The C library walks the frames from unwind tables; the walk is bounded.
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        logBlock("%016lx|%s\n", reinterpret_cast<unsigned long>(frames[i]), moduleOf(frames[i]));
    }
    _exit(1);
}

int g_quitPipe[2] = {-1, -1};

void quitHandler(int sig)
{
    const char byte = char(sig);
    if (write(g_quitPipe[1], &byte, 1) < 0) {
        _exit(0);
    }
}

}  // namespace

void InstallCrashReport()
{
    // Its own stack, so a stack overflow can still be reported.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    // Loads the unwinder now: backtrace's first call may allocate.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction sa {};
    sa.sa_sigaction = crashHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaction(sig, &sa, nullptr);
    }
}

void InstallQuitSignals()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quitPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [notifier] {
        char byte = 0;
        if (read(g_quitPipe[0], &byte, 1) == 1) {
            CEasyLog::LogInfoMsg("quit on signal ", int(byte));
        }
        notifier->setEnabled(false);
        // exit, not quit: a window that keeps itself open on close (the
        // player) must not make the program outlive the signal.
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = quitHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
    // A closed pipe to a child must not end the program.
    signal(SIGPIPE, SIG_IGN);
}
