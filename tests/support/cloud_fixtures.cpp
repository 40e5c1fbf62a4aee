/*
 * Test helpers that run outside tools and small loopback servers. They compute reference
 * signatures with a Python script and make a throwaway CA and server certificate with openssl.
 * They run a password-protected TLS mosquitto broker and the zelvik-cloudsim process on that PKI,
 * plus an in-process HTTP server that records each request and answers with a fixed status and
 * body. The broker writes its config only on its first start, so a restart comes back on the same
 * port with the same files. The HTTP server answers one connection at a time on its own jthread,
 * and a mutex guards the recorded requests.
 */
#include "tests/support/cloud_fixtures.h"

#include "base/fixed_settings.h"
#include "base/settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

// Readiness probe: a fresh socket tries a plain TCP connect to loopback on `port` and is closed
// whichever way it goes.
bool canConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// Wraps a word in single quotes so paths with spaces reach the shell as one argument.
std::string quote(const std::string& s)
{
    return "'" + s + "'";
}

}  // namespace

namespace {

// Runs the Python lines `body` after s (text), k (key) and o (third
// argument) are read; returns what it prints.
std::string runReferenceScript(const std::string& body, const std::string& text, const std::string& key,
                               const std::string& third)
{
    // Text and key go through files that the script opens in binary mode, so any bytes reach the
    // HMAC unchanged.
    TempDir dir;
    writeFile(dir.file("s"), text);
    writeFile(dir.file("k"), key);
    // The prelude leaves b holding the base64 of HMAC-SHA1(key, text), and `body` continues from
    // there.
    writeFile(dir.file("sig.py"), "import base64,hashlib,hmac,sys\n"
                                  "s=open(sys.argv[1],'rb').read(); k=open(sys.argv[2],'rb').read(); o=sys.argv[3]\n"
                                  "b=base64.b64encode(hmac.new(k,s,hashlib.sha1).digest()).decode()\n" +
                                      body);
    std::string out;
    // The exit status is not checked; callers compare the printed output.
    runCommand("python3 " + quote(dir.file("sig.py")) + " " + quote(dir.file("s")) + " " + quote(dir.file("k")) + " " +
                   quote(third),
               &out);
    return out;
}

}  // namespace

// Takes ten base64 characters from `offset` and percent-encodes each one that is not an ASCII
// letter, a digit or one of *-./_. For example, with offset 5 the slice is b[5:15], and a '+' in
// it prints as "%2B".
std::string referenceSignature(const std::string& stringToSign, const std::string& key, int offset)
{
    return runReferenceScript("b=b[int(o):int(o)+10]\n"
                              "print(''.join(c if (c.isascii() and c.isalnum()) or c in '*-./_' else '%%%02X'%ord(c) "
                              "for c in b),end='')\n",
                              stringToSign, key, std::to_string(offset));
}

// The third argument is unused by this body, so "-" just fills the slot.
std::string referenceHmacBase64(const std::string& text, const std::string& key)
{
    return runReferenceScript("print(b,end='')\n", text, key, "-");
}

// Makes a P-256 CA (valid two days) and a server key and CSR with CN localhost, then signs the
// server certificate with the CA. m_ok is true only if the whole && chain exits 0, and openssl's
// errors are discarded.
TestPki::TestPki(const std::string& caName, const std::string& serverNames)
{
    const std::string d = quote(m_dir.path());
    writeFile(m_dir.file("server.ext"),
              "subjectAltName=" + serverNames + "\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    std::string cmd =
        "cd " + d + " && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj " + quote("/CN=" + caName) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost 2>/dev/null && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile server.ext 2>/dev/null";
    m_ok = runCommand(cmd) == 0;
}

MosquittoBroker::MosquittoBroker(const TestPki& pki, std::string user, std::string password)
    : m_pki(pki), m_user(std::move(user)), m_password(std::move(password))
{
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::start()
{
    // First start only: picks the port and writes the password file and config. Later starts reuse
    // them, so clients find the broker where it was.
    if (m_port == 0) {
        m_port = freeTcpPort();
        std::string passwd = m_dir.file("passwd");
        // -c creates the password file anew, holding just this one user.
        if (runCommand("mosquitto_passwd -b -c " + quote(passwd) + " " + quote(m_user) + " " + quote(m_password) +
                       " >/dev/null 2>&1") != 0) {
            return false;
        }
        std::string conf = "per_listener_settings false\n"
                           "allow_anonymous false\n"
                           "password_file " + passwd + "\n"
                           "persistence false\n"
                           "log_dest stdout\n"
                           "log_type all\n"
                           "listener " + std::to_string(m_port) + " 127.0.0.1\n"
                           "cafile " + m_pki.caCert() + "\n"
                           "certfile " + m_pki.serverCert() + "\n"
                           "keyfile " + m_pki.serverKey() + "\n"
                           "require_certificate false\n";
        if (geteuid() == 0) {
            conf = "user root\n" + conf;  // keeps the files in the private folder readable
        }
        writeFile(m_dir.file("mosquitto.conf"), conf);
    }
    m_process = std::make_unique<ChildProcess>();
    if (!m_process->start("mosquitto", {"-c", m_dir.file("mosquitto.conf")}, m_dir.file("mosquitto.log"))) {
        return false;
    }
    // True only once the broker accepts a TCP connection within ten seconds.
    return waitUntil([this] { return canConnect(m_port); }, std::chrono::seconds(10));
}

void MosquittoBroker::stop()
{
    if (m_process) {
        m_process->stop();
        m_process.reset();
    }
}

// The down time keeps the port closed long enough for clients to see the broker gone before it
// returns on the same port.
bool MosquittoBroker::restart(std::chrono::milliseconds downTime)
{
    stop();
    std::this_thread::sleep_for(downTime);
    return start();
}

std::string MosquittoBroker::log() const
{
    return readFile(m_dir.file("mosquitto.log"));
}

// Overwrites these process-wide variables. Call it after start(), because m_port is 0 until then.
void MosquittoBroker::exportClientSettings() const
{
    setenv("OMBRIX_MQTT_HOST", "127.0.0.1", 1);
    setenv("OMBRIX_MQTT_PORT", std::to_string(m_port).c_str(), 1);
    setenv("OMBRIX_MQTT_USER", m_user.c_str(), 1);
    setenv("OMBRIX_MQTT_PASSWORD", m_password.c_str(), 1);
    setenv("OMBRIX_MQTT_CERT_BUNDLE_FILE", m_pki.caCert().c_str(), 1);
    setenv("OMBRIX_MQTT_WAIT_MS", "15000", 1);
}

CloudSim::CloudSim(const TestPki& pki, std::vector<std::string> extraArgs)
{
    // The cloud knows the application the client is set up with now: its id,
    // its secret and the shared excerpt position.
    writeFile(m_dir.file("app_secret"), settings::AppSecret());
    // Port 0 lets the simulator choose; waitForPort reads the real one from its "listening" log
    // line, and m_port stays unset if the process fails to start.
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1", "--port", "0",
                                     "--cert", pki.serverCert(), "--key", pki.serverKey(),
                                     "--app-id", settings::AppId(), "--app-secret-file", m_dir.file("app_secret"),
                                     "--ssig-offset", std::to_string(settings::GetInt("tqsl_ssig_offset", 5))};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (m_process.start(binPath("zelvik-cloudsim"), args, m_dir.file("cloudsim.log")))
        m_port = m_process.waitForPort("cloudsim listening on 127.0.0.1:", std::chrono::seconds(10));
}

// A chunk count below 1 is clamped to 1. Binding port 0 lets the kernel choose, and getsockname
// reads the choice back. If any socket step fails, the constructor returns with no serving thread
// and no port.
RecordingHttpServer::RecordingHttpServer(int status, std::string body, int chunks, std::chrono::milliseconds pause)
    : m_status(status), m_body(std::move(body)), m_chunks(chunks < 1 ? 1 : chunks), m_pause(pause)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return;
    }
    m_port = ntohs(sa.sin_port);
    m_thread = std::jthread([this](std::stop_token st) { serve(st); });
}

RecordingHttpServer::~RecordingHttpServer()
{
    // Stop is only requested here; serve notices it within its 100 ms poll timeout, which bounds
    // how long the join waits.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    if (m_listener >= 0) {
        close(m_listener);
    }
}

std::string RecordingHttpServer::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<std::string> RecordingHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The 100 ms poll timeout is what lets the loop see a stop request while no client connects. Each
// connection is answered and closed before the next one is accepted.
void RecordingHttpServer::serve(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        pollfd p {m_listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            answer(fd);
            close(fd);
        }
    }
}

void RecordingHttpServer::answer(int fd)
{
    // The five-second receive timeout keeps a silent client from holding the serving thread
    // indefinitely.
    timeval tv {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[4096];
    size_t need = std::string::npos;
    // Reads until the headers plus the declared body have arrived: headers ending at offset 100
    // with Content-Length 20 give need = 100 + 4 + 20 = 124. Without that header the body length
    // counts as 0.
    while (need == std::string::npos || req.size() < need) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            size_t cl = req.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) {
                length = std::strtoul(req.c_str() + cl + 16, nullptr, 10);
            }
            need = end + 4 + length;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(req);
    }
    // Connection: close matches serving one request per connection. Each line in m_extraHeaders
    // must end in "\r\n" itself.
    std::string head = "HTTP/1.1 " + std::to_string(m_status) + " Status\r\nConnection: close\r\n" + m_extraHeaders;
    auto sendAll = [fd](const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) >= 0; };
    if (m_chunks == 1) {
        sendAll(head + "Content-Length: " + std::to_string(m_body.size()) + "\r\n\r\n" + m_body);
        return;
    }
    sendAll(head + "Transfer-Encoding: chunked\r\n\r\n");
    // Piece size is the body size divided by the chunk count, rounded up: 10 bytes in 3 chunks
    // gives pieces of 4, 4 and 2. An empty body sends only the terminating chunk, and the pause
    // follows every piece, the last included.
    size_t piece = (m_body.size() + static_cast<size_t>(m_chunks) - 1) / static_cast<size_t>(m_chunks);
    for (size_t off = 0; off < m_body.size(); off += piece) {
        std::string part = m_body.substr(off, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        // A failed send (MSG_NOSIGNAL, so no SIGPIPE) means the client has gone, so the rest and
        // the terminator are skipped.
        if (!sendAll(size + part + "\r\n")) {
            return;
        }
        std::this_thread::sleep_for(m_pause);
    }
    sendAll("0\r\n\r\n");
}

}  // namespace testsupport
