#include "UIView/service_page.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/easy_log.h"
#include "base/file_io.h"

namespace views {
namespace fs = std::filesystem;

namespace {

// The next code point of UTF-8 text; a broken sequence gives U+FFFD and
// moves one byte on.
char32_t nextCodePoint(const std::string& s, size_t& i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte gives the sequence length, and 0 marks a continuation byte or an invalid lead
    // byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits. For "é" (C3 A9), len 2 masks C3 to 0x03, then (0x03 <<
    // 6) | 0x29 gives 0xE9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (such as C0 80 for U+0000), values past U+10FFFF and surrogates, each
    // as U+FFFD.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void appendUnit(std::string& out, unsigned unit)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", unit);
    out += buf;
}

}  // namespace

std::string AriaConfigScript(const std::string& host, int port)
{
    std::string quoted;
    for (size_t i = 0; i < host.size();) {
        const char32_t cp = nextCodePoint(host, i);
        // Letters, digits and the punctuation of addresses stay readable;
        // everything else (quotes, backslash, angle brackets, controls, line
        // separators, any non-ASCII) goes as an escape.
        const bool plain = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                           cp == '.' || cp == '-' || cp == ':' || cp == '_' || cp == '[' || cp == ']' || cp == '%';
        if (plain) {
            quoted += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            // Above U+FFFF the value goes as a UTF-16 pair. U+1F600 gives v = 0xF600, so the units
            // are 0xD83D and 0xDE00.
            const char32_t v = cp - 0x10000;
            appendUnit(quoted, 0xD800 + (v >> 10));
            appendUnit(quoted, 0xDC00 + (v & 0x3FF));
        } else {
            appendUnit(quoted, cp);
        }
    }
    return "var tq_aria_ip = \"" + quoted + "\";\nvar tq_aria_port =  " + std::to_string(port) + ";";
}

std::string AriaPageSource()
{
    // A non-empty OMBRIX_ARIA2_DIR wins outright. Otherwise the folder beside the program is used
    // unless only the installed one has index.html.
    if (const char* env = std::getenv("OMBRIX_ARIA2_DIR"); env && *env) return env;
    const std::string app = QCoreApplication::applicationDirPath().toStdString();
    const std::string beside = app + "/../aria2";
    const std::string installed = app + "/../share/ombrix/aria2";
    return QFileInfo::exists(QString::fromStdString(beside + "/index.html")) ||
                   !QFileInfo::exists(QString::fromStdString(installed + "/index.html"))
               ? beside
               : installed;
}

int PrepareAriaPage(const std::string& source, const std::string& target, const std::string& host, int port,
                    std::string& pagePath)
{
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(source) / "index.html", ec)) {
        TQ_LOG_M("aria2 page: no index.html in %s", source.c_str());
        return -1;
    }
    fs::create_directories(target, ec);
    if (ec) {
        TQ_LOG_M("aria2 page: cannot make %s", target.c_str());
        return -1;
    }
    // A failing iterator sets ec and yields no entries. Only regular files are copied, so
    // subfolders are not.
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        const std::string name = entry.path().filename().string();
        // A config.js of the installed folder would name no box at all.
        if (!entry.is_regular_file(ec) || name == "config.js") continue;
        fs::copy_file(entry.path(), fs::path(target) / name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            TQ_LOG_M("aria2 page: cannot copy %s", name.c_str());
            return -1;
        }
    }
    base::WriteWholeFile(target + "/config.js", AriaConfigScript(host, port));
    pagePath = target + "/index.html";
    return 0;
}

}  // namespace views

namespace views {

std::string SyncPageAddress(const std::string& host, int syncPort)
{
    const int port = host == "127.0.0.1" ? syncPort : 8886;
    return "http://" + host + ":" + std::to_string(port);
}

}  // namespace views
