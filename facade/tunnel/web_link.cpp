#include "facade/tunnel/web_link.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_clipboardMutex;
std::shared_ptr<ClipboardWriter> g_clipboard;

// Percent-encodes every byte outside `keep` and the unreserved characters.
std::string percentEncode(const std::string& text, const char* keep)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::strchr("-._~", c) != nullptr || (c != 0 && std::strchr(keep, c) != nullptr);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string MakeWebLink(const std::string& host, bool remote, int webPort, const std::string& path,
                        const std::string& token)
{
    std::string link = "http://" + host;
    if (remote) {
        link += ":" + std::to_string(webPort);
    }
    if (path.empty() || path[0] != '/') {
        link += "/";
    }
    // Path characters that keep their meaning in a URL path stay as they are.
    link += percentEncode(path, "/!$&'()*+,;=:@");
    if (!token.empty()) {
        link += "?token=" + percentEncode(token, "");
    }
    return link;
}

std::string MakeServicePageLink(const std::string& host, bool remote, int lanPort, int mappedPort)
{
    return "http://" + host + ":" + std::to_string(remote ? mappedPort : lanPort) + "/";
}

void SetClipboardWriter(std::shared_ptr<ClipboardWriter> writer)
{
    std::lock_guard lock(g_clipboardMutex);
    g_clipboard = std::move(writer);
}

bool CopyBoxPathAddress(const std::string& host, bool remote, int webPort, const std::string& utf8Path)
{
    std::shared_ptr<ClipboardWriter> writer;
    {
        std::lock_guard lock(g_clipboardMutex);
        writer = g_clipboard;
    }
    if (!writer) {
        return false;
    }
    // The encoded link is plain ASCII, so it reads the same in any code
    // page the clipboard may use; no character of the path is lost.
    return writer->SetText(MakeWebLink(host, remote, webPort, utf8Path, {}));
}
