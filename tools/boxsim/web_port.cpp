// The box's web server: files under --root over HTTP, as the client's web
// links, pictures and the player read them. GET and HEAD, one byte range
// (206 / 416), percent-decoded paths confined to the root, and vault files
// only with a token whose session opened the vault. One request per
// connection, answered with "Connection: close".
//
// Off unless --web-port is given (the box's own port is 80; 0 takes a free
// port, named in the "web: listening" line). Fault switches answer late,
// trickle the body, or cut it after N bytes. Every answer logs a line
// "web: <method> <path> <status> sent <n> total <t>" with the body bytes
// written, so tests can count what was fetched; tokens never reach the log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/boxsim/box_core.h"
#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"
#include "tools/boxsim/web_http.h"
#include "tools/boxsim/wire.h"

namespace boxsim {
namespace {

// Filled in by the options registered below before the service starts; only `cuts` is atomic,
// because workers change it while serving.
struct WebSettings {
    int port = -1;         // -1: off
    int delayMs = 0;       // before each answer
    int chunkDelayMs = 0;  // between body chunks
    // -1 means no cut; otherwise it is the number of body bytes sent before the body stops.
    long long cutAfter = -1;
    // Each GET that finds a cut set takes one of these, so with the default of 1 only the first
    // GET body is cut.
    std::atomic<int> cuts{1};
};

WebSettings& settings()
{
    // A function-local static, so the option parsers and the running service share one instance.
    static WebSettings s;
    return s;
}

// readHead answers 400 once more than this has arrived without the blank line that ends the head.
constexpr size_t kMaxHead = 16 * 1024;
// The limit applies to each wait for data, not to the whole head.
constexpr int kReadTimeoutMs = 10000;
constexpr size_t kChunk = 16 * 1024;
// The number of threads, each accepting and then serving one connection at a time, so at most this
// many requests are served at once.
constexpr int kWorkers = 32;

// Body bytes sent by all connections since start, shared by the workers and printed in each log
// line.
std::atomic<long long> g_totalSent{0};

// Printable form of a path for the log line.
std::string printable(const std::string& text)
{
    std::string out;
    // The text is cut to 300 bytes and control bytes become '?', so a decoded path cannot split or
    // stretch a log line.
    for (unsigned char c : text.substr(0, 300)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

std::string lower(std::string t)
{
    // The cast to unsigned char is needed because std::tolower takes only values an unsigned char
    // can hold, or EOF.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

std::string contentType(const std::string& path)
{
    // The extension is taken after the last dot and compared in lower case, so "a/B.JPG" gives
    // image/jpeg; a path with no dot or an unknown extension gives application/octet-stream.
    const size_t dot = path.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : lower(path.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

const char* reason(int status)
{
    // Only the statuses this file sends have their own text; any other status gets "Error".
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Error";
    }
}

// True when `real` (an existing file) lies in the vault folder, symlinks
// followed on both sides.
bool realPathInVault(const std::string& real)
{
    std::string vaultReal;
    // When the vault path does not resolve, or (next line) the file has no real path, the answer
    // is true, so the file is served only with a valid token.
    if (serverBox().resolvePath(files::vaultPath(), vaultReal) != 0) return true;
    char a[PATH_MAX], b[PATH_MAX];
    if (!realpath(real.c_str(), a)) return true;
    if (!realpath(vaultReal.c_str(), b)) return false;  // no vault folder yet
    const std::string file = a, vault = b;
    // The trailing "/" in the comparison keeps "/r/vault2/x" from counting as inside "/r/vault",
    // while "/r/vault/x" and the folder itself do count.
    return file == vault || file.compare(0, vault.size() + 1, vault + "/") == 0;
}

// Serves one request on an accepted socket; WebServer::loop closes the descriptor after serve
// returns.
class WebConnection {
public:
    explicit WebConnection(int fd) : m_fd(fd) {}

    // The checks run in this order: head, request line, delay, target form, decoding, method,
    // resolving, existence, file type and vault token; the first one that fails sends a simple
    // answer and ends the request.
    void serve()
    {
        std::string head;
        // readHead has already answered 400 for an oversized head; a time-out or a closed peer
        // ends the request with no answer.
        if (!readHead(head)) return;
        const size_t eol = head.find("\r\n");
        const std::string line = head.substr(0, eol);
        const size_t sp1 = line.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        // The request line needs two spaces and a version that starts with "HTTP/1.", as in "GET
        // /a HTTP/1.1".
        if (sp2 == std::string::npos || line.compare(sp2 + 1, 7, "HTTP/1.") != 0) {
            simple("?", "?", 400);
            return;
        }
        m_method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string range = header(head, "range");
        // The delay comes after a well-formed request line, so error answers are delayed as well.
        if (settings().delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings().delayMs));
        // Only targets that start with "/" are served; an absolute URL or "*" gets 400.
        if (target.empty() || target[0] != '/') {
            simple(m_method, target, 400);
            return;
        }
        // The query is split off before decoding, so an encoded "?" (%3F) stays part of the path.
        const size_t q = target.find('?');
        const std::string rawPath = target.substr(0, q);
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
        std::string path;
        if (!web::percentDecode(rawPath, path, true)) {
            simple(m_method, rawPath, 400);
            return;
        }
        // The method is checked after decoding, so a broken path gets 400 whatever the method.
        if (m_method != "GET" && m_method != "HEAD") {
            simple(m_method, path, 405, "Allow: GET, HEAD\r\n");
            return;
        }
        std::string real;
        struct stat st {};
        // Whether a path stays under the root is decided by resolvePath; a refusal gets 403, while
        // a resolved path that does not exist gets 404.
        if (serverBox().resolvePath(path, real) != 0) {
            serverBox().log("web: refused path %s", printable(path).c_str());
            simple(m_method, path, 403);
            return;
        }
        if (::stat(real.c_str(), &st) != 0) {
            simple(m_method, path, 404);
            return;
        }
        // Folders and other non-regular files get 403; no listing is ever produced.
        if (!S_ISREG(st.st_mode)) {
            simple(m_method, path, 403);
            return;
        }
        // The check uses the resolved real path, so a link outside the vault that points into it
        // still needs the token.
        if (realPathInVault(real)) {
            const std::string token = web::queryValue(query, "token");
            if (token.empty() || !files::vaultOpenFor(token)) {
                serverBox().log("web: vault file %s without an opened vault's token", printable(path).c_str());
                simple(m_method, path, 403);
                return;
            }
        }
        // The size from stat drives the range and Content-Length, even if the file changes while
        // it is being sent.
        sendFile(path, real, static_cast<int64_t>(st.st_size), range);
    }

private:
    bool readHead(std::string& head)
    {
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            // The size is checked before each read, so a head can exceed kMaxHead by up to one
            // buffer before it is refused.
            if (head.size() > kMaxHead) {
                simple("?", "?", 400);
                return false;
            }
            if (wire::waitReadable(m_fd, kReadTimeoutMs) != 0) return false;
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            head.append(buf, static_cast<size_t>(n));
        }
        // The head is kept up to and including the last header's CRLF, so "GET / HTTP/1.1\r\nHost:
        // x\r\n\r\n" ends after "Host: x\r\n"; the blank line and any body are dropped.
        head.resize(head.find("\r\n\r\n") + 2);
        return true;
    }

    // Searches from the line after the request line; `name` must be given in lower case, because
    // only the header line is lowered; the first match wins, and spaces and tabs around the value
    // are trimmed.
    static std::string header(const std::string& head, const std::string& name)
    {
        size_t at = head.find("\r\n");
        // The `at + 2 < head.size()` test stops at the final CRLF that readHead leaves at the end.
        while (at != std::string::npos && at + 2 < head.size()) {
            const size_t start = at + 2;
            const size_t end = head.find("\r\n", start);
            const std::string line = head.substr(start, end - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && lower(line.substr(0, colon)) == name) {
                size_t v = colon + 1;
                while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
                std::string value = line.substr(v);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
                return value;
            }
            at = end;
        }
        return {};
    }

    int sendText(const std::string& text) { return wire::sendAll(m_fd, text.data(), text.size()); }

    void logged(const std::string& method, const std::string& path, int status, long long sent)
    {
        // fetch_add returns the earlier total, so this connection's bytes are added back: an
        // earlier total of 1000 and 200 sent here log a total of 1200.
        const long long total = g_totalSent.fetch_add(sent) + sent;
        serverBox().log("web: %s %s %d sent %lld total %lld", printable(method).c_str(), printable(path).c_str(),
                        status, sent, total);
    }

    void simple(const std::string& method, const std::string& path, int status, const std::string& extra = {})
    {
        // Content-Length always counts this body, even for HEAD, which gets the same headers
        // without the body; the log always shows 0 body bytes sent.
        const std::string body = std::to_string(status) + " " + reason(status) + "\n";
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra +
                           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        if (method != "HEAD") text += body;
        sendText(text);
        logged(method, path, status, 0);
    }

    void sendFile(const std::string& path, const std::string& real, int64_t size, const std::string& rangeValue)
    {
        // Without a Range header the whole file is sent; for an empty file `last` is -1.
        int64_t first = 0, last = size - 1;
        int status = 200;
        std::string extra = "Accept-Ranges: bytes\r\n";
        if (!rangeValue.empty()) {
            // For a 1000-byte file, "bytes=100-199" gives 206 with "bytes 100-199/1000" and 100
            // bytes, "bytes=-300" gives 700-999, and "bytes=1000-" gives 416.
            switch (web::parseRange(rangeValue, size, first, last)) {
                case web::RangeKind::Unsatisfiable:
                    simple(m_method, path, 416, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
                    return;
                case web::RangeKind::Satisfiable:
                    status = 206;
                    extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(size) + "\r\n";
                    break;
                // A value that is not a single range serves the whole file with 200.
                case web::RangeKind::None:
                    first = 0;
                    last = size - 1;
                    break;
            }
        }
        const int64_t length = size == 0 ? 0 : last - first + 1;
        // The file is opened only after stat; if it has gone in between, the answer is 404.
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            simple(m_method, path, 404);
            return;
        }
        const std::string headText = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra +
                                     "Content-Type: " + contentType(path) +
                                     "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
        long long sent = 0;
        // The body goes out only for GET and only after the whole head was sent; HEAD gets the
        // same headers.
        if (sendText(headText) == 0 && m_method == "GET") {
            long long cut = -1;
            // fetch_sub returns the earlier count, so with cuts at 2 the first two GETs are cut
            // and later ones are not; the count keeps falling below 0 but is never above 0 again.
            if (settings().cutAfter >= 0 && settings().cuts.fetch_sub(1) > 0) cut = settings().cutAfter;
            int64_t at = first;
            char buf[kChunk];
            while (at <= last && length > 0) {
                size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, last - at + 1));
                // The chunk is capped at what the cut still allows, so a cut of 0 ends the body at
                // once, after the headers.
                if (cut >= 0) want = static_cast<size_t>(std::min<long long>(static_cast<long long>(want), cut - sent));
                if (want == 0) break;
                // pread reads at an explicit offset, so the loop keeps its own position and needs
                // no seek.
                const ssize_t n = ::pread(fd, buf, want, at);
                // A short or failed read or send ends the body; Content-Length has already been
                // promised, so the client sees a body that is too short.
                if (n <= 0 || wire::sendAll(m_fd, buf, static_cast<size_t>(n)) != 0) break;
                sent += n;
                at += n;
                // There is no pause after the last chunk.
                if (settings().chunkDelayMs > 0 && at <= last)
                    std::this_thread::sleep_for(std::chrono::milliseconds(settings().chunkDelayMs));
            }
            // The fault is logged only when the cut actually shortened the body.
            if (cut >= 0 && sent < length)
                serverBox().log("web: fault: cut %s after %lld bytes", printable(path).c_str(), sent);
        }
        ::close(fd);
        // `sent` counts body bytes only, never header bytes.
        logged(m_method, path, status, sent);
    }

    int m_fd;
    std::string m_method;
};

// start binds the listening socket and starts kWorkers threads that all block in accept4 on it;
// stop shuts the listening socket and the live connections down so those blocked calls return.
class WebServer {
public:
    int start(const std::string& address, int port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Only IPv4 is used, and the address must be dotted-decimal text.
        if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return EINVAL;
        wire::Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int on = 1;
        // SO_REUSEADDR lets a restarted emulator bind the port while old connections are still in
        // TIME_WAIT.
        if (!s.valid() || setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.get(), 128) != 0)
            return errno;
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        // The port is read back from the socket because port 0 lets the system pick a free one.
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        m_port = ntohs(bound.sin_port);
        m_listen = std::move(s);
        // The workers start only after m_listen is set, because loop uses it.
        for (int i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { loop(); });
        return 0;
    }

    void stop()
    {
        {
            std::lock_guard g(m_lock);
            // m_stopping is set under the lock before the shutdown, so a worker woken from accept4
            // sees it and returns instead of retrying.
            m_stopping = true;
            ::shutdown(m_listen.get(), SHUT_RDWR);
            // Shutting the live sockets down wakes workers that are waiting on slow clients; the
            // workers still close the descriptors themselves.
            for (int fd : m_live) ::shutdown(fd, SHUT_RDWR);
        }
        // The threads are joined outside the lock, because each worker takes m_lock after serve
        // returns.
        m_workers.clear();  // joins
        // The listening socket is closed only after every worker has been joined.
        m_listen.reset();
    }

    int port() const { return m_port; }

private:
    void loop()
    {
        for (;;) {
            const int fd = accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            {
                std::lock_guard g(m_lock);
                // Once stopping is set, a connection that was still accepted is closed without
                // being served.
                if (m_stopping) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                if (fd < 0) {
                    // Errors other than EINTR and ECONNABORTED, such as running out of
                    // descriptors, pause 10 ms so the loop does not spin.
                    if (errno != EINTR && errno != ECONNABORTED)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                // The fd is registered under the same lock as the m_stopping check, so either stop
                // sees this fd or the worker sees m_stopping.
                m_live.insert(fd);
            }
            // The connection is served outside the lock, so other workers keep accepting and stop
            // is not blocked.
            WebConnection(fd).serve();
            std::lock_guard g(m_lock);
            // The fd is removed before it is closed, both under the lock, so stop never shuts down
            // a descriptor number that has been closed and reused.
            m_live.erase(fd);
            ::close(fd);
        }
    }

    wire::Socket m_listen;
    int m_port = 0;
    std::mutex m_lock;
    bool m_stopping = false;
    // The descriptors being served now, for stop to shut down.
    std::set<int> m_live;
    std::list<std::jthread> m_workers;
};

void webService(std::stop_token stop, Box& box)
{
    // Without --web-port the service returns at once; otherwise it keeps the server running until
    // a stop is requested, checking every 100 ms.
    if (settings().port < 0) return;
    WebServer server;
    if (int err = server.start(box.config().address, settings().port); err != 0) {
        box.log("web: cannot listen on %s:%d (errno %d), web port off", box.config().address.c_str(), settings().port,
                err);
        return;
    }
    box.log("web: listening on %s:%d", box.config().address.c_str(), server.port());
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    box.log("web: stopped");
}

Registrar reg([](Registry& r) {
    WebSettings& s = settings();
    // Builds an option parser that accepts only integers in [lo, hi] through parseIntOption and
    // stores the value through `set`; any other input is refused.
    auto number = [](long long lo, long long hi, auto set) {
        return [lo, hi, set](const std::string& v) {
            long long n = 0;
            if (!parseIntOption(v, lo, hi, n)) return false;
            set(n);
            return true;
        };
    };
    r.addOption({"--web-port",
                 "TCP port of the web server on the box's address (off when not given; the box uses 80; "
                 "0: any free port)",
                 true, number(0, 65535, [&s](long long v) {
                     s.port = static_cast<int>(v);
                     // The option is also written into the box config, where the tunnel adds a
                     // positive webPort to its allowed ports; with 0 the config keeps 0, not the
                     // port that is picked later.
                     serverBox().mutableConfig().webPort = s.port;
                 })});
    r.addOption({"--web-delay-ms", "fault: wait this long before each web answer", true,
                 number(0, 600000, [&s](long long v) { s.delayMs = static_cast<int>(v); })});
    r.addOption({"--web-chunk-delay-ms", "fault: pause between 16 KiB chunks of a web body", true,
                 number(0, 60000, [&s](long long v) { s.chunkDelayMs = static_cast<int>(v); })});
    r.addOption({"--web-cut-after", "fault: close a web body after this many bytes", true,
                 number(0, LLONG_MAX, [&s](long long v) { s.cutAfter = v; })});
    // With 0 the cut applies to no body at all.
    r.addOption({"--web-cuts", "how many web bodies the cut applies to (1)", true,
                 number(0, INT32_MAX, [&s](long long v) { s.cuts = static_cast<int>(v); })});
    r.addService("web", webService);
});

}  // namespace
}  // namespace boxsim
