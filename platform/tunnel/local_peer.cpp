/*
 * Gatekeeping for connections accepted on the tunnel's loopback ports. peerUid finds the user who
 * owns the connecting socket by matching its address pair against the kernel's IPv4 socket table.
 * On web ports, readHttpHead first collects the request head, and prepareWebRequest then checks it
 * strictly: it runs hostIsLocal, refuses anything two HTTP parsers could read differently, and
 * rebuilds the head so it ends with "Connection: close". webRefusal builds the answer for any
 * status it refuses with.
 */
#include "platform/tunnel/local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform::tunnelwire {

namespace {

// A head still without a blank line after more than this many bytes is refused. Each read adds up
// to 4096 bytes, so the buffer can run slightly past this.
constexpr size_t kMaxHead = 16384;

bool parseEndpoint(const std::string& text, uint32_t& addr, unsigned& port)
{
    return std::sscanf(text.c_str(), "%8x:%4x", &addr, &port) == 2;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs from both ends. A string made only of them becomes empty.
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// Only IPv4 peers are looked up, because only /proc/net/tcp is read.
bool peerUid(int fd, uid_t& uid)
{
    sockaddr_in peer{};
    sockaddr_in self{};
    socklen_t pl = sizeof peer;
    socklen_t sl = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || peer.sin_family != AF_INET) {
        return false;
    }
    // The kernel prints each address as the 32-bit value in memory, so it
    // compares with s_addr as it is; ports are printed in host order.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long owner = 0;
        // The eighth column is the owning uid. Rows that don't parse are skipped instead of ending
        // the search.
        if (!(ls >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner)) {
            continue;
        }
        uint32_t la = 0, ra = 0;
        unsigned lp = 0, rp = 0;
        if (!parseEndpoint(local, la, lp) || !parseEndpoint(remote, ra, rp)) {
            continue;
        }
        // Our accepted socket is listed as self to peer. The peer's own socket is listed the other
        // way round, so this match picks the peer's row and its owner.
        if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == self.sin_addr.s_addr &&
            rp == ntohs(self.sin_port)) {
            uid = static_cast<uid_t>(owner);
            return true;
        }
    }
    return false;
}

bool readHttpHead(int fd, int timeoutMs, std::string& head)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    // Bytes read past the blank line stay in `head`, and prepareWebRequest treats them as the
    // start of the body.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) {
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A time-out or EINTR loops back, and the deadline check above then decides whether to
        // give up.
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n <= 0) {
            continue;
        }
        // MSG_DONTWAIT keeps the read from blocking when poll reported readiness but no data came;
        // EAGAIN just loops.
        ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) {
            return false;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return false;
        }
        head.append(buf, static_cast<size_t>(r));
    }
    return true;
}

bool hostIsLocal(const std::string& head, uint16_t localPort)
{
    const size_t end = head.find("\r\n\r\n");
    std::istringstream in(head.substr(0, end));
    std::string line;
    std::getline(in, line);  // request line
    std::string host;
    int hosts = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        // Only the part before the first colon is compared, in lower case, so "HOST: x" counts
        // too.
        if (colon == std::string::npos || lower(line.substr(0, colon)) != "host") {
            continue;
        }
        host = lower(trim(line.substr(colon + 1)));
        ++hosts;
    }
    if (hosts != 1) {
        return false;
    }
    const std::string port = std::to_string(localPort);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (host == name || host == std::string(name) + ":" + port) {
            return true;
        }
    }
    return false;
}

// For example, "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nab" passes. Forward
// keeps the request line, Host and Content-Length, adds "Connection: close" and the blank line,
// then "ab". bodyLeft becomes 3.
int prepareWebRequest(const std::string& received, uint16_t localPort, std::string& forward, uint64_t& bodyLeft)
{
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return 400;
    }
    // Cutting at headEnd + 2 leaves every line ending in CRLF. After the check below, each
    // find("\r\n") in the rebuild loop therefore succeeds.
    const std::string head = received.substr(0, headEnd + 2);  // each line with its CRLF
    for (size_t i = 0; i < head.size(); ++i) {
        const bool bareLf = head[i] == '\n' && (i == 0 || head[i - 1] != '\r');
        const bool bareCr = head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n');
        if (head[i] == '\0' || bareLf || bareCr) {
            return 400;
        }
    }
    // The Host check runs before the rebuild, so a non-local Host gets 403 even if a later header
    // would have earned 400.
    if (!hostIsLocal(received.substr(0, headEnd + 4), localPort)) {
        return 403;
    }
    std::string rebuilt;
    std::string length;
    bool haveLength = false;
    size_t at = 0;
    for (bool first = true; at < head.size(); first = false) {
        const size_t eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        at = eol + 2;
        if (first) {
            rebuilt += line + "\r\n";
            continue;
        }
        // The request line is copied unchanged. Header lines are forwarded as received; their
        // names are lowered only for comparison.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') {
            return 400;  // folded header lines
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            return 400;
        }
        const std::string name = lower(line.substr(0, colon));
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
            return 400;  // "Host :" is a Host to some servers, to us no header
        }
        const std::string value = trim(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            return 411;
        }
        if (name == "content-length") {
            // At most 15 digits, so stoull below cannot overflow. A repeated Content-Length is
            // accepted only with the same value, and both copies are forwarded.
            if (value.empty() || value.size() > 15 ||
                !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
                (haveLength && value != length)) {
                return 400;
            }
            length = value;
            haveLength = true;
        }
        // Dropping these, together with the single "Connection: close" added below, keeps the box
        // from holding the connection open for a second request.
        if (name == "connection" || name == "keep-alive" || name == "proxy-connection") {
            continue;
        }
        rebuilt += line + "\r\n";
    }
    const uint64_t body = haveLength ? std::stoull(length) : 0;
    const std::string extra = received.substr(headEnd + 4);
    // More bytes than the declared body means another request follows, which would get past the
    // one-request Host check.
    if (extra.size() > body) {
        return 400;
    }
    forward = rebuilt + "Connection: close\r\n\r\n" + extra;
    bodyLeft = body - extra.size();
    return 0;
}

// Statuses other than 403 and 411 are all answered as 400 Bad Request.
std::string webRefusal(int status)
{
    const char* text = status == 403 ? "Forbidden" : status == 411 ? "Length Required" : "Bad Request";
    return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace platform::tunnelwire
