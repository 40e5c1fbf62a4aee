// Discovery responder of the emulated box: answers searches (1024) arriving
// on a wildcard socket and describe (1025) and keep-alive (1027) probes
// arriving on a socket bound to the box's own address; every answer leaves
// from the own-address socket, so the client sees the box's address.
//
// Switches let tests watch a box go quiet: --no-keepalive, --silent, or a
// switch file whose content ("no-keepalive", "silent", anything else for
// normal) is read before each answer, so a running box can change its mind.
#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/boxsim/boxsim.h"
#include "tools/boxsim/wire.h"

namespace {

// Commands a request header may carry; handle answers only these three and drops every other
// value, including the -1 that requestCmd returns for unreadable text.
constexpr int kCmdSearch = 1024;
constexpr int kCmdDescribe = 1025;
constexpr int kCmdKeepAlive = 1027;

// Model codes and their families, in the order the box's firmware lists them;
// a code appearing twice keeps its first family.
struct ModelRow {
    const char* code;
    int family;
};
constexpr ModelRow kModelFamilies[] = {
    {"P8", 1},     {"P9", 1},     {"ZELMUSIC", 2}, {"U2", 3},    {"K4M", 4},        {"N5", 4},
    {"K7", 4},     {"K4R", 4},    {"K4W", 4},      {"W310", 100}, {"W320", 100},     {"V7", 101},
    {"R3", 101},   {"R4", 101},   {"BSRV4820C", 102}, {"BSRV4820D", 102}, {"K8", 4},
};

// Family of a model code; 0 for a code the table does not hold.
int modelFamily(const std::string& code)
{
    // Linear scan in table order, so the first row with an equal code decides: "K4M" gives 4,
    // "W320" gives 100, and a code the table lacks, an empty one included, falls through to 0.
    for (const ModelRow& r : kModelFamilies)
        if (code == r.code) return r.family;
    return 0;
}

// Process-wide settings written by the option callbacks in the registrar below and read by the
// service thread and the answer builders; the defaults apply when no option is given.
struct DiscoverySettings {
    int port = 27212;
    std::string modelCode = "V7";
    int family = -1;  // -1: the family of modelCode
    std::string deviceName;
    std::string p2pUuid = "ZELVIK-P2P-0001";
    std::string miscellaneous;
    int suppServ = 0;
    bool noKeepAlive = false;
    bool silent = false;
    std::string switchFile;
};

// A function-local static is built on first use, so every caller reaches the same object whatever
// order this file's globals are initialized in.
DiscoverySettings& settingsOf()
{
    static DiscoverySettings s;
    return s;
}

// Base-10 parse that writes out only on success; it fails on empty text, on any trailing character
// ("80x" stops at the 'x') and outside [lo, hi], so "70000" is refused for the 1..65535 port
// range.
bool parseInt(const std::string& v, int& out, int lo, int hi)
{
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi)
        return false;
    out = static_cast<int>(n);
    return true;
}

enum class Mode { Normal, NoKeepAlive, Silent };

// --silent outranks everything, the switch file included. Otherwise the file's first word, when
// one can be read, replaces the command-line choice in both directions: "normal" answers
// keep-alives even under --no-keepalive. A missing or empty file keeps the command-line mode. The
// file is opened afresh on every call, so editing it takes effect at the next datagram.
Mode currentMode()
{
    const DiscoverySettings& s = settingsOf();
    if (s.silent)
        return Mode::Silent;
    Mode mode = s.noKeepAlive ? Mode::NoKeepAlive : Mode::Normal;
    if (!s.switchFile.empty()) {
        std::ifstream in(s.switchFile);
        std::string word;
        if (in >> word) {
            if (word == "silent")
                return Mode::Silent;
            if (word == "no-keepalive")
                return Mode::NoKeepAlive;
            return Mode::Normal;
        }
    }
    return mode;
}

json_object* description(const boxsim::Box& box)
{
    const DiscoverySettings& s = settingsOf();
    const boxsim::Config& cfg = box.config();
    json_object* d = json_object_new_object();
    // Without --device-name the name is a fixed prefix followed by the box address, so each
    // emulated box at its own address gets its own name.
    const std::string name = s.deviceName.empty() ? "Zelvik-" + cfg.address : s.deviceName;
    json_object_object_add(d, "device_name", json_object_new_string(name.c_str()));
    json_object_object_add(d, "mac", json_object_new_string(cfg.mac.c_str()));
    json_object_object_add(d, "device_id", json_object_new_string(cfg.deviceId.c_str()));
    json_object_object_add(d, "p2pUuid", json_object_new_string(s.p2pUuid.c_str()));
    // The box configuration's port goes here, not the discovery port the request came to.
    json_object_object_add(d, "port", json_object_new_int(cfg.port));
    json_object_object_add(d, "suppServ", json_object_new_int(s.suppServ));
    json_object_object_add(d, "miscellaneous", json_object_new_string(s.miscellaneous.c_str()));
    json_object_object_add(d, "model", json_object_new_string(cfg.model.c_str()));
    return d;
}

// Only a describe answer carries "data"; search and keep-alive answers are a header alone. The
// header's session is empty and seq 0 whatever the request held.
std::string answerText(int cmd, const boxsim::Box& box)
{
    const DiscoverySettings& s = settingsOf();
    json_object* root = json_object_new_object();
    if (cmd == kCmdDescribe)
        json_object_object_add(root, "data", boxsim::dataArray(description(box)));
    json_object* header = json_object_new_object();
    json_object_object_add(header, "cmd", json_object_new_int(cmd));
    json_object_object_add(header, "session", json_object_new_string(""));
    json_object_object_add(header, "seq", json_object_new_int(0));
    // --family, when given, wins over the table; with the default code "V7" and no --family the
    // type is 101.
    const int family = s.family >= 0 ? s.family : modelFamily(s.modelCode);
    json_object_object_add(header, "type", json_object_new_int(family));
    json_object_object_add(header, "fw_device_type", json_object_new_string(s.modelCode.c_str()));
    json_object_object_add(root, "header", header);
    // The text is copied out before json_object_put(root) frees the whole tree, header and data
    // included.
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED);
    json_object_put(root);
    return text;
}

// Returns -1 for text that is not JSON, a header that is missing or not an object, or a header
// without "cmd"; otherwise the header's cmd.
int requestCmd(const std::string& text)
{
    json_object* root = json_tokener_parse(text.c_str());
    if (!root)
        return -1;
    json_object* header = nullptr;
    int cmd = -1;
    if (json_object_object_get_ex(root, "header", &header) && json_object_is_type(header, json_type_object) &&
        boxsim::hasKey(header, "cmd"))
        cmd = static_cast<int>(boxsim::getInt(header, "cmd", -1));
    json_object_put(root);
    return cmd;
}

void handle(int fd, int replyFd, boxsim::Box& box)
{
    std::string text;
    sockaddr_in from{};
    // A frame that cannot be read is dropped without a log line; from receives the sender, to
    // which the answer is addressed.
    if (boxsim::wire::udpReadFrame(fd, text, 100, &from) != 0)
        return;
    const int cmd = requestCmd(text);
    const std::string peer = boxsim::wire::addressText(from);
    // The mode is taken per datagram, after the request is parsed, so a switch file changed
    // between two probes decides the second one.
    const Mode mode = currentMode();
    const bool known = cmd == kCmdSearch || cmd == kCmdDescribe ||
                       cmd == kCmdKeepAlive;
    // Unknown commands, every command in silent mode and keep-alives in no-keepalive mode are
    // logged and left unanswered, so the client sees only a quiet box.
    if (!known || mode == Mode::Silent || (mode == Mode::NoKeepAlive && cmd == kCmdKeepAlive)) {
        box.log("discovery: %d from %s not answered", cmd, peer.c_str());
        return;
    }
    const std::string answer = answerText(cmd, box);
    // The answer leaves from replyFd, the own-address socket, even when the search came in on the
    // wildcard one.
    if (boxsim::wire::udpSendFrame(replyFd, answer, from) != 0)
        box.log("discovery: answer %d to %s failed", cmd, peer.c_str());
    else
        box.log("discovery: %d from %s answered", cmd, peer.c_str());
}

void discoveryService(std::stop_token stop, boxsim::Box& box)
{
    const int port = settingsOf().port;
    const std::string& address = box.config().address;
    boxsim::wire::Socket searches;
    boxsim::wire::Socket probes;
    // Both sockets share the port, one on every address and one on the box's; if either bind fails
    // the service logs and returns, and the box runs without discovery.
    if (boxsim::wire::udpBind(port, searches) != 0 ||
        boxsim::wire::udpBind(port, probes, address.c_str()) != 0) {
        box.log("discovery: cannot listen on %s:%d, discovery off", address.c_str(), port);
        return;
    }
    box.log("discovery: listening on %s:%d", address.c_str(), port);
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{searches.get(), POLLIN, 0}, {probes.get(), POLLIN, 0}};
        // A 100 ms poll lets the loop see a stop request within about that time; timeouts and poll
        // errors both just go round again.
        if (poll(fds, 2, 100) <= 0)
            continue;
        // Both sockets may be ready in one turn; each is served once, and each answer goes out
        // through probes.
        for (const pollfd& p : fds)
            if (p.revents & POLLIN)
                handle(p.fd, probes.get(), box);
    }
}

boxsim::Registrar reg([](boxsim::Registry& r) {
    DiscoverySettings& s = settingsOf();
    // Each callback returns false for a value it refuses: the port must lie in 1..65535,
    // --model-code and --discovery-switch refuse empty text, and --family accepts 0..1000000 and
    // then replaces the table lookup.
    r.addOption({"--discovery-port", "UDP port of the discovery responder (27212)", true,
                 [&s](const std::string& v) { return parseInt(v, s.port, 1, 65535); }});
    r.addOption({"--model-code", "model code sent as fw_device_type (V7)", true, [&s](const std::string& v) {
                     s.modelCode = v;
                     return !v.empty();
                 }});
    r.addOption({"--family", "model family sent as type (default: the code's family)", true,
                 [&s](const std::string& v) { return parseInt(v, s.family, 0, 1000000); }});
    r.addOption({"--device-name", "device_name of the description", true, [&s](const std::string& v) {
                     s.deviceName = v;
                     return true;
                 }});
    r.addOption({"--p2p-uuid", "p2pUuid of the description", true, [&s](const std::string& v) {
                     s.p2pUuid = v;
                     return true;
                 }});
    r.addOption({"--no-keepalive", "do not answer discovery keep-alives", false, [&s](const std::string&) {
                     s.noKeepAlive = true;
                     return true;
                 }});
    r.addOption({"--silent", "answer no discovery request", false, [&s](const std::string&) {
                     s.silent = true;
                     return true;
                 }});
    r.addOption({"--discovery-switch", "file whose word (silent, no-keepalive, normal) is read before each answer",
                 true, [&s](const std::string& v) {
                     s.switchFile = v;
                     return !v.empty();
                 }});
    r.addService("discovery", discoveryService);
});

}  // namespace
