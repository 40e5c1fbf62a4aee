// Module interface of the box emulator zelvik-boxsim.
//
// The emulator is a real server written from the box's side. Its core (main,
// server, session and admin modules) accepts framed requests, keeps sessions
// and pushes status messages. Feature modules live in their own files
// (tools/boxsim/<module>.cpp) and hook in with a Registrar at static
// initialisation: command handlers keyed by command number, command-line
// options and service threads. Nothing here is owned by a module except what
// it creates itself; json objects handed to a module are borrowed unless a
// function says it takes them.
#pragma once

#include <json-c/json.h>
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace boxsim {

// Error codes the box answers with (header "error").
constexpr int kErrBadRequest = 10001;
constexpr int kErrWrongPassword = 10202;
constexpr int kErrSessionExpired = 10223;
constexpr int kErrPathExists = 10303;
constexpr int kErrPathNotExist = 10309;
constexpr int kErrPathRefused = 10310;
constexpr int kErrUnknownCommand = 10404;

// Switches that make the emulator misbehave on purpose. A switch with a
// command number applies to that command only (-1: every command).
struct Faults {
    int delayMs = 0;            // sleep before answering
    int delayCmd = -1;
    std::string delayFile;           // when set: its number (ms) is read before each answer and delays it
    bool closeBeforePrefix = false;  // close without writing anything
    bool closeAfterPrefix = false;   // write the prefix only, then close
    int faultCmd = -1;               // command the two close switches apply to
    uint32_t oversizedPrefix = 0;    // when non-zero: write this prefix, then the answer
    int errorCode = 0;               // answer with this header error
    int errorCmd = -1;
    bool noPushReplyCheck = false;   // accept any reply to a status push
};

struct Config {
    std::string root;                 // real folder served as the box's storage
    std::string address = "127.0.0.2";
    int port = 13111;
    int webPort = -1;                 // web server port as given (-1: off, 0: any free port)
    std::string username = "admin";
    std::string password = "admin";   // never logged
    uint32_t funcMask = 0;            // answer of command 15
    std::string model = "ZV-100";
    std::string deviceId = "ZV0000000001";
    std::string version = "1.0.0";     // login "ver"
    std::string tqcVersion = "1.0.0";  // login "tqc_ver"; empty: element left out
    std::string fwVersion = "V1.0.0";
    std::string customCode = "ZELVIK";
    std::string versionCode = "100";
    std::string mac = "00:11:22:33:44:55";
    int versionFlag = 0;
    int adminPasswordStatus = 1;      // answer of command 68
    int vaultState = 1;               // "status" answered to command 207
    bool leanAnswers = false;         // answers carry only the members the client must read
    bool pushSeqCounter = false;      // push headers carry the box's own running number
    Faults faults;
};

// A parsed request. `root` and `data0` are borrowed for the handler's call.
struct Request {
    int cmd = 0;
    int seq = 0;
    std::string session;          // header "session", empty when absent
    json_object* root = nullptr;  // whole message
    json_object* data0 = nullptr; // first element of "data", or null
    std::string peerAddress;      // dotted address of the client
};

// What the emulator knows about the client sending a request. `valid` is set
// when the request carried a token the box issued.
struct SessionContext {
    bool valid = false;
    std::string token;
    std::string username;
    std::string deviceUuid;
    std::string deviceName;
};

// One accepted TCP connection. Handlers run on the connection's own thread and
// may block; a handler that wants to answer later from another thread takes
// the connection with keep(), which holds the socket open until the last
// reference is dropped.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;

    // Writes the standard answer: "data" (taken; may be null for none) and a
    // header with cmd, session, seq and error. Applies the fault switches.
    // Returns 0, or -1 when the peer is gone.
    virtual int answer(const Request& req, int error, json_object* data = nullptr) = 0;
    // Same with an explicit header cmd (pushed-style answers, adopted numbers).
    virtual int answerAs(int cmd, const Request& req, int error, json_object* data = nullptr) = 0;
    // Writes one framed text. 0 or -1.
    virtual int writeFrame(const std::string& text) = 0;
    // Writes raw bytes (unframed listings, streams). 0 or -1.
    virtual int writeRaw(const void* bytes, size_t len) = 0;
    // Reads up to `len` raw bytes; waits at most timeoutMs (0: no limit).
    // Returns bytes read, 0 when the peer closed, -1 on error, -2 on time-out.
    virtual ssize_t readRaw(void* bytes, size_t len, int timeoutMs) = 0;
    // Reads one framed text (capped like the client). 0, -1 closed/error, -2 time-out.
    virtual int readFrame(std::string& text, int timeoutMs) = 0;
    // Keeps the connection open after the handler returns.
    std::shared_ptr<Connection> keep() { return shared_from_this(); }
    // Closes the write side so an unframed answer ends for the peer.
    virtual void shutdownWrite() = 0;
    virtual int fd() const = 0;
    virtual const std::string& peerAddress() const = 0;
};

using Handler = std::function<void(const Request&, SessionContext&, Connection&)>;

// Handlers for which the emulator checks the session token before calling
// (every command except the ones a module registers with needsSession=false).
struct HandlerEntry {
    int cmd = 0;
    bool needsSession = true;
    Handler handler;
};

// A command-line option a module adds. `hasValue`: "--name VALUE".
// `apply` returns false to reject the value (the emulator then exits with usage).
struct Option {
    std::string name;
    std::string help;
    bool hasValue = true;
    std::function<bool(const std::string& value)> apply;
};

class Box;

// A long-running service of a module (discovery responder, tunnel listener).
// Runs on its own std::jthread from the start of the server until shutdown.
using Service = std::function<void(std::stop_token, Box&)>;

class Registry {
public:
    void addHandler(int cmd, Handler h, bool needsSession = true);
    void addOption(Option o);
    void addService(std::string name, Service s);

    const std::vector<HandlerEntry>& handlers() const { return m_handlers; }
    const std::vector<Option>& options() const { return m_options; }
    const std::vector<std::pair<std::string, Service>>& services() const { return m_services; }

private:
    std::vector<HandlerEntry> m_handlers;
    std::vector<Option> m_options;
    std::vector<std::pair<std::string, Service>> m_services;
};

// One per module file, at namespace scope:
//   static boxsim::Registrar reg([](boxsim::Registry& r) { r.addHandler(...); });
// The setup runs in main before the command line is parsed.
class Registrar {
public:
    explicit Registrar(std::function<void(Registry&)> setup);
    static std::vector<std::function<void(Registry&)>>& setups();
};

// The running emulator, as modules see it.
class Box {
public:
    virtual ~Box() = default;
    virtual const Config& config() const = 0;
    virtual Config& mutableConfig() = 0;  // only before the server starts

    // Maps a box path ("/disk1/a/b") to a real path under --root. Refuses
    // ".." components that leave the root and symlinks whose target is
    // outside it. Returns 0, or kErrPathRefused.
    virtual int resolvePath(const std::string& boxPath, std::string& realPath) const = 0;

    // Sends a push (cmd 18, 112 or 114) with `data0` (taken) as the single
    // element of "data" to the registered status listener, from the box's own
    // address; `seq` goes into the header (unless --push-seq-counter numbers
    // the headers itself) and `headerError` is the header's "error". For 18
    // and 114 it waits up to replyTimeoutMs for the reply and checks it (cmd
    // 19 resp. 114, the header's "seq" and "error", and when the header
    // carried no error the same "status" and "statusCode").
    // Returns 0, -1 when no listener is registered or sending failed, -2 when
    // no reply came, -3 when the reply was wrong.
    virtual int pushStatus(int cmd, int seq, json_object* data0, int replyTimeoutMs = 2000, int headerError = 0) = 0;

    // Address and port of the listener registered by command 17 (empty/0: none).
    virtual void listener(std::string& address, int& port, int& statusFlag) const = 0;

    // Log line on stdout (one line, flushed). Never pass a password.
    virtual void log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Helpers for building answers: json_object_new_* wrappers used by modules.
json_object* dataArray(json_object* element0);  // takes element0
std::string getString(json_object* obj, const char* key, const std::string& def = {});
int64_t getInt(json_object* obj, const char* key, int64_t def = 0);
bool hasKey(json_object* obj, const char* key);

}  // namespace boxsim
