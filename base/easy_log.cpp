#include "base/easy_log.h"

#include <dirent.h>
#include <easylogging++.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/text_util.h"
#include "platform/ui_language.h"

INITIALIZE_EASYLOGGINGPP

namespace {

constexpr char kWriterLogger[] = "trivial";
constexpr char kAppLogger[] = "liblog";
constexpr char kRollOutSize[] = "10485760";
// Two blanks after INFO line it up with ERROR.
constexpr char kInfoFormat[] = "%datetime{%d/%M/%Y %H:%m:%s.%g} %level  [%logger] %msg";
constexpr char kErrorFormat[] = "%datetime{%d/%M/%Y %H:%m:%s.%g} %level [%logger] %msg";
constexpr size_t kMessageBuffer = 1024;
constexpr size_t kLineBuffer = 2048;

void applyLayout(el::Configurations& conf)
{
    conf.setGlobally(el::ConfigurationType::Format, kInfoFormat);
    conf.set(el::Level::Error, el::ConfigurationType::Format, kErrorFormat);
    conf.setGlobally(el::ConfigurationType::SubsecondPrecision, "3");
    conf.setGlobally(el::ConfigurationType::PerformanceTracking, "false");
}

// Until Init names the files, lines go to standard error only (the build
// routes the library's console to std::cerr), so a program that never calls
// Init leaves no file anywhere and keeps its standard output clean.
void registerWriterLoggers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        el::Configurations conf;
        conf.setToDefault();
        applyLayout(conf);
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        for (const char* id : {kWriterLogger, "business", "security"}) {
            el::Logger* logger = el::Loggers::getLogger(id, true);
            if (logger != nullptr) {
                el::Loggers::reconfigureLogger(logger, conf);
            }
        }
        // Files roll over at the size limit only with this flag.
        el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
    });
}

el::Configurations fileConfiguration(const std::string& path)
{
    el::Configurations conf;
    conf.setToDefault();
    applyLayout(conf);
    conf.setGlobally(el::ConfigurationType::Filename, path);
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::MaxLogFileSize, kRollOutSize);
    return conf;
}

// The library opens its files through iostreams, which cannot ask for
// close-on-exec; without it a program we start (the opener of online
// editing) would hold our logs open. The descriptors naming a log file are
// marked after every (re)opening.
std::mutex g_logPathsLock;
std::vector<std::string> g_logPaths;  // resolved paths of the log files
std::atomic<bool> g_logsReopened{false};

void markLogFilesCloseOnExec()
{
    std::lock_guard<std::mutex> g(g_logPathsLock);
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        target[n] = '\0';
        for (const std::string& p : g_logPaths) {
            if (p == target) {
                const int fd = std::atoi(e->d_name);
                ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
            }
        }
    }
    ::closedir(dir);
}

void rememberLogFile(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        std::lock_guard<std::mutex> g(g_logPathsLock);
        g_logPaths.emplace_back(resolved);
    }
}

void writeLine(bool error, const std::string& line)
{
    registerWriterLoggers();
    if (error) {
        CLOG(ERROR, kWriterLogger) << line;
    } else {
        CLOG(INFO, kWriterLogger) << line;
    }
    // A roll-over opened the file anew.
    if (g_logsReopened.exchange(false)) {
        markLogFilesCloseOnExec();
    }
}

std::string withCode(const std::string& msg, int code)
{
    return msg + std::to_string(code);
}

std::string baseName(const char* file)
{
    if (file == nullptr) {
        return {};
    }
    const char* start = std::strrchr(file, '\\');
    if (start == nullptr) {
        start = std::strrchr(file, '/');
    }
    std::string name = (start != nullptr) ? start + 1 : file;
    const size_t query = name.find('?');
    if (query != std::string::npos) {
        name.resize(query);
    }
    return name;
}

void writeFormatted(bool error, const char* file, int line, const char* format, va_list args)
{
    char msg[kMessageBuffer] = {};
    if (format != nullptr) {
        const int n = std::vsnprintf(msg, sizeof msg, format, args);
        msg[n < 0 ? 0 : base::Utf8CutLength(msg, static_cast<size_t>(n), sizeof msg - 1)] = '\0';
    }
    std::vector<char> out(kLineBuffer);
    const int n = std::snprintf(out.data(), out.size(), "[%s:%d] %s", baseName(file).c_str(), line, msg);
    if (n < 0) {
        return;
    }
    const std::string text(out.data(), base::Utf8CutLength(out.data(), static_cast<size_t>(n), kLineBuffer - 1));
    writeLine(error, text);
}

}  // namespace

void CEasyLog::Init(const std::string& libLogPath, const std::string& appLogPath)
{
    // Chinese systems: let the C library follow the user's locale, as the
    // narrow texts of the program are written in it.
    const int lang = platform::GetSystemDefaultLangID();
    if (lang == platform::kLangIdChinese || lang == platform::kLangIdChineseTw || lang == platform::kLangIdChineseHk) {
        std::setlocale(LC_ALL, "");
    }

    registerWriterLoggers();
    const el::Configurations libConf = fileConfiguration(libLogPath);
    std::vector<std::string> ids;
    el::Loggers::populateAllLoggerIds(&ids);
    for (const std::string& id : ids) {
        if (id == kAppLogger) {
            continue;
        }
        el::Logger* logger = el::Loggers::getLogger(id, false);
        if (logger != nullptr) {
            el::Loggers::reconfigureLogger(logger, libConf);
        }
    }

    // Loggers made from now on write to the application log; "liblog" is
    // made here so its file exists from the start.
    const el::Configurations appConf = fileConfiguration(appLogPath);
    el::Loggers::setDefaultConfigurations(appConf, false);
    el::Logger* appLogger = el::Loggers::getLogger(kAppLogger, true);
    if (appLogger != nullptr) {
        el::Loggers::reconfigureLogger(appLogger, appConf);
    }
    el::Helpers::installPreRollOutCallback([](const char*, std::size_t) { g_logsReopened = true; });
    rememberLogFile(libLogPath);
    rememberLogFile(appLogPath);
    markLogFilesCloseOnExec();
}

void CEasyLog::LogInfoMsg(const std::string& msg, int code)
{
    writeLine(false, withCode(msg, code));
}

void CEasyLog::LogInfoMsg(const std::string& msg)
{
    writeLine(false, msg);
}

void CEasyLog::LogInfoMsg(const wchar_t* msg)
{
    writeLine(false, base::WideToUtf8(msg));
}

void CEasyLog::LogInfoMsg(const wchar_t* msg, int code)
{
    writeLine(false, withCode(base::WideToUtf8(msg), code));
}

void CEasyLog::LogErrMsg(const std::string& msg, int code)
{
    writeLine(true, withCode(msg, code));
}

void CEasyLog::LogErrMsg(const std::string& msg)
{
    writeLine(true, msg);
}

void CEasyLog::LogErrMsg(const wchar_t* msg, int code)
{
    writeLine(true, withCode(base::WideToUtf8(msg), code));
}

void CEasyLog::LogMsgByCode(const std::string& msg, int code)
{
    if (code != 0) {
        LogErrMsg(msg, code);
    } else {
        LogInfoMsg(msg, 0);
    }
}

void CEasyLog::LogMsgByCode(const wchar_t* msg, int code)
{
    if (code != 0) {
        LogErrMsg(msg, code);
    } else {
        LogInfoMsg(msg, 0);
    }
}

void CEasyLog::LOG_E(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeFormatted(true, file, line, format, args);
    va_end(args);
}

void CEasyLog::LOG_M(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeFormatted(false, file, line, format, args);
    va_end(args);
}
