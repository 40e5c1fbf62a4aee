// CEasyLog: the one logging facade of the program, over easylogging++.
// Two files: "lib_log.txt" (every line) and "app_log.txt" (logger "liblog"),
// each rolled over at 10,485,760 bytes. Lines read
// "dd/MM/yyyy HH:mm:ss.mmm INFO  [trivial] text" (ERROR with one blank).
// Every entry may be called from any thread. Before Init lines go to
// standard error only, so tools and tests that never call Init write no file.
#pragma once

#include <string>

class CEasyLog {
public:
    static void Init(const std::string& libLogPath, const std::string& appLogPath);

    static void LogInfoMsg(const std::string& msg, int code);
    static void LogInfoMsg(const std::string& msg);
    static void LogInfoMsg(const wchar_t* msg);
    static void LogInfoMsg(const wchar_t* msg, int code);
    static void LogInfoMsg(const std::wstring& msg) { LogInfoMsg(msg.c_str()); }
    static void LogErrMsg(const std::string& msg, int code);
    static void LogErrMsg(const std::string& msg);
    static void LogErrMsg(const wchar_t* msg, int code);

    // Error level when code != 0, else info with code 0.
    static void LogMsgByCode(const std::string& msg, int code);
    static void LogMsgByCode(const wchar_t* msg, int code);

    // "[base name:line] message", message cut to 1023 characters.
    static void LOG_E(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static void LOG_M(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Call-site forms that carry the source position.
#define TQ_LOG_E(...) CEasyLog::LOG_E(__FILE__, __LINE__, __VA_ARGS__)
#define TQ_LOG_M(...) CEasyLog::LOG_M(__FILE__, __LINE__, __VA_ARGS__)
