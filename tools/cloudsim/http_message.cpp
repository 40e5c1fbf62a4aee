/*
 * Parses HTTP/1.1 requests incrementally and formats responses. parseHttpRequest is called again
 * with the grown buffer each time more bytes arrive. It returns 0 until both the blank line and
 * the Content-Length body are present, then fills the request in one move assignment. The header
 * and query helpers scan the stored headers and the raw query string on every call.
 * formatHttpResponse always writes Connection: close.
 */
#include "tools/cloudsim/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace cloudsim {

namespace {

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // All-blank input gives an empty string. Otherwise e is also found, and substr keeps the span
    // from the first to the last non-blank character.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* reasonText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
    }
}

}  // namespace

const std::string* HttpRequest::header(const std::string& name) const
{
    for (const auto& [k, v] : headers) {
        if (equalNoCase(k, name)) {
            return &v;
        }
    }
    return nullptr;
}

// Names match exactly, with no percent-decoding, and a pair without '=' is ignored. The first
// match wins: for query "a=1&BC=x&BC=y", queryValue("BC") returns "x".
std::string HttpRequest::queryValue(const std::string& name) const
{
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) {
            return pair.substr(eq + 1);
        }
        if (amp == std::string::npos) {
            break;
        }
        pos = amp + 1;
    }
    return {};
}

int parseHttpRequest(const std::string& buffer, HttpRequest& out)
{
    size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        // With no blank line yet, more bytes are awaited unless the buffer already exceeds
        // kMaxHeaderBytes.
        return buffer.size() > kMaxHeaderBytes ? -1 : 0;
    }
    if (headEnd > kMaxHeaderBytes) {
        return -1;
    }
    HttpRequest req;
    size_t lineEnd = buffer.find("\r\n");
    std::string requestLine = buffer.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    // sp1 and sp2 are the first and last spaces, so a line with only one space is refused. A
    // target that contains spaces stays whole.
    if (sp1 == std::string::npos || sp2 == sp1 || requestLine.compare(sp2 + 1, 5, "HTTP/") != 0) {
        return -1;
    }
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    if (req.method.empty() || req.target.empty() || req.target[0] != '/') {
        return -1;
    }
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);

    size_t pos = lineEnd + 2;
    // Each line is split at its first colon. The value is trimmed and the name kept as sent.
    // Repeated names are all stored, and header() returns the first.
    while (pos < headEnd) {
        size_t e = buffer.find("\r\n", pos);
        std::string line = buffer.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            return -1;
        }
        req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        pos = e + 2;
    }
    size_t length = 0;
    if (const std::string* cl = req.header("Content-Length")) {
        auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
        // The whole value must be digits and within kMaxBodyBytes, so "12abc" or an empty value is
        // refused.
        if (ec != std::errc() || p != cl->data() + cl->size() || length > kMaxBodyBytes) {
            return -1;
        }
    }
    if (req.header("Transfer-Encoding") != nullptr) {
        return -1;  // the clients of this emulator always send a length
    }
    size_t bodyStart = headEnd + 4;
    // Waits until the full body has arrived. Bytes beyond Content-Length are ignored.
    if (buffer.size() - bodyStart < length) {
        return 0;
    }
    req.body = buffer.substr(bodyStart, length);
    out = std::move(req);
    return 1;
}

std::string formatHttpResponse(const HttpResponse& r)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonText(r.status) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    for (const std::string& line : r.extraHeaders) {
        out += line + "\r\n";
    }
    // When declaredLength is set, it is announced instead of the body's size, so a HEAD answer can
    // announce a length while carrying no body.
    out += "Content-Length: " +
           std::to_string(r.declaredLength >= 0 ? static_cast<unsigned long long>(r.declaredLength) : r.body.size()) +
           "\r\n";
    out += "Connection: close\r\n\r\n";
    out += r.body;
    return out;
}

}  // namespace cloudsim
