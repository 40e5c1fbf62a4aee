/*
 * Serves HTTPS one connection at a time. open loads the certificate and key into a TLS context and
 * binds a listening socket, and it must succeed before run uses them. run polls the listener every
 * 200 ms so the stop flag is noticed, and hands each accepted connection to serveOne. serveOne
 * completes the TLS handshake and reads until parseHttpRequest has a whole request or rejects it.
 * It then dispatches to a route, logs the outcome, writes the response and closes.
 */
#include "tools/cloudsim/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace cloudsim {

namespace {

// One deleter type covers both OpenSSL handles, so each unique_ptr frees its object with the
// matching free function.
struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Owns a descriptor and closes it when it is replaced or destroyed. Copying is deleted, so no
// second object closes the same descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Routes are tried in order, and the first with the same path and method handles the request. A
// path known only under other methods gives 405; an unknown path gives 404.
HttpResponse route(const std::vector<Route>& routes, const HttpRequest& req)
{
    bool pathKnown = false;
    for (const Route& r : routes) {
        if (r.path == req.path) {
            pathKnown = true;
            if (r.method == req.method) {
                return r.handler(req);
            }
        }
    }
    HttpResponse resp;
    resp.status = pathKnown ? 405 : 404;
    resp.contentType = "text/plain";
    resp.body = pathKnown ? "method not allowed\n" : "not found\n";
    return resp;
}

}  // namespace

struct HttpsServer::Impl {
    std::unique_ptr<SSL_CTX, SslDeleter> ctx;
    Fd listener;
};

HttpsServer::HttpsServer() : m_impl(std::make_unique<Impl>()) {}
HttpsServer::~HttpsServer() = default;

bool HttpsServer::open(const std::string& address, int port, const std::string& certFile, const std::string& keyFile)
{
    m_impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = m_impl->ctx.get();
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        ERR_print_errors_fp(stderr);
        return false;
    }
    // SO_REUSEADDR lets a restarted server bind the port again while old connections are still in
    // TIME_WAIT.
    m_impl->listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int fd = m_impl->listener.get();
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // address must be a dotted IPv4 literal, because inet_pton does no name lookup.
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        std::perror("cloudsim: bind");
        return false;
    }
    socklen_t len = sizeof sa;
    // Reads back the bound port, so a requested port 0 is reported as the one the kernel chose,
    // through m_port.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return true;
}

void HttpsServer::run(const std::vector<Route>& routes, const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        pollfd p {m_impl->listener.get(), POLLIN, 0};
        // The 200 ms limit bounds how long a set stop flag waits to be noticed. Time-outs and poll
        // errors simply loop.
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        int fd = accept4(m_impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Served inline, so a slow client delays every other connection, for up to its
            // 5-second socket time-outs.
            serveOne(fd, routes);
        }
    }
}

void HttpsServer::serveOne(int rawFd, const std::vector<Route>& routes)
{
    // fd now owns the descriptor and closes it on every return path. ssl is declared later, so it
    // is freed first.
    Fd fd(rawFd);
    // A silent peer must not hold the server forever.
    timeval tv {5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(m_impl->ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1 || SSL_accept(ssl.get()) != 1) {
        std::fprintf(stdout, "cloudsim: TLS handshake failed\n");
        std::fflush(stdout);
        return;
    }
    std::string buffer;
    HttpRequest req;
    int state = 0;
    char chunk[4096];
    while (state == 0) {
        // Each read appends to buffer and reparses all of it. A close, an error or a 5-second
        // time-out before a complete request ends the connection with no answer.
        int n = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        state = parseHttpRequest(buffer, req);
    }
    HttpResponse resp;
    if (state < 0) {
        resp.status = 400;
        resp.contentType = "text/plain";
        resp.body = "bad request\n";
    } else {
        resp = route(routes, req);
    }
    // Rejected requests log dashes because req was never filled. The whole response body is
    // printed as a C string.
    std::fprintf(stdout, "cloudsim: %s %s -> %d %s\n", state < 0 ? "-" : req.method.c_str(),
                 state < 0 ? "-" : req.target.c_str(), resp.status, resp.body.c_str());
    std::fflush(stdout);
    std::string out = formatHttpResponse(resp);
    size_t done = 0;
    while (done < out.size()) {
        // After any partial write, the loop resumes at done until the whole response has been
        // sent.
        int n = SSL_write(ssl.get(), out.data() + done, static_cast<int>(out.size() - done));
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
    // Sends close_notify without waiting for the peer's reply before the socket is closed.
    SSL_shutdown(ssl.get());
}

}  // namespace cloudsim
