// Talking to zelvik-boxsim's web port in tests: one raw request per
// connection, and the body bytes the box says it sent (its log lines).
#pragma once

#include <json-c/json.h>
#include <sys/socket.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tq_client/transport/transport.h"

namespace boxsimweb {

// Sum of the "sent N" figures of every "web:" answer line in `log`.
inline long long bytesServed(const std::string& log)
{
    static const std::regex line(R"(web: \S+ .* \d+ sent (\d+) total)");
    long long sum = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        sum += std::stoll((*it)[1]);
    return sum;
}

// Sends `request` on a fresh connection to address:port; everything until
// the box closes (at most 5 s between reads). Empty when no connection.
inline std::string exchange(const char* address, int port, const std::string& request)
{
    tqmsg::Socket s;
    if (tqmsg::TQ_MsgConnectStream(address, port, s) != 0) return {};
    tqmsg::TQ_MsgSendRaw(s.get(), request.data(), request.size());
    std::string all;
    for (;;) {
        if (tqmsg::TQ_MsgWaitReadable(s.get(), 5000) != 0) break;
        char buf[8192];
        const ssize_t n = recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

// One framed command to the box's command port (login, vault unlock):
// the header error, and the first data element's `key` when asked.
inline int command(const char* address, int port, int cmd, const std::string& session, const std::string& data,
                   const char* key = nullptr, std::string* value = nullptr)
{
    const std::string d = data.empty() ? "" : "\"data\":[" + data + "],";
    const std::string req = "{" + d + "\"header\":{\"cmd\":" + std::to_string(cmd) + ",\"session\":\"" + session +
                            "\",\"seq\":1,\"error\":0}}";
    unsigned char prefix[4];
    tqmsg::EncodePrefix(static_cast<uint32_t>(req.size()), prefix);
    const std::string all = exchange(address, port, std::string(reinterpret_cast<char*>(prefix), 4) + req);
    if (all.size() < 4) return -2;
    json_object* root = json_tokener_parse(all.substr(4).c_str());
    json_object *header = nullptr, *e = nullptr, *arr = nullptr, *v = nullptr;
    int rc = -3;
    if (root && json_object_object_get_ex(root, "header", &header) && json_object_object_get_ex(header, "error", &e))
        rc = json_object_get_int(e);
    if (key && value && root && json_object_object_get_ex(root, "data", &arr) &&
        json_object_object_get_ex(json_object_array_get_idx(arr, 0), key, &v))
        *value = json_object_get_string(v);
    if (root) json_object_put(root);
    return rc;
}

// Logs in as admin with `password` and unlocks the vault ("123456", the
// emulator's default); the session token, empty on failure.
inline std::string openVault(const char* address, int port, const std::string& password)
{
    std::string token;
    const std::string login = "{\"username\":\"admin\",\"password\":\"" + password +
                              "\",\"deviceType\":0,\"deviceUuid\":\"u\",\"deviceName\":\"n\"}";
    if (command(address, port, 2, "", login, "session", &token) != 0) return {};
    if (command(address, port, 210, token, "{\"password\":\"123456\"}") != 0) return {};
    return token;
}

// Starts zelvik-boxsim on `address` serving `root` with its web port on a
// free port, its log in `logFile`; its command port goes to `port`. The web
// port, 0 when the box did not come up.
inline int startWebBox(testsupport::ChildProcess& box, const char* address, const std::string& root,
                       const std::string& logFile, const std::vector<std::string>& extra, int& port)
{
    port = testsupport::freeTcpPort(address);
    std::vector<std::string> args = {
        "--address",  address, "--port",           std::to_string(port),
        "--root",     root,    "--discovery-port", std::to_string(testsupport::freeUdpPort()),
        "--web-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!box.start(testsupport::binPath("zelvik-boxsim"), args, logFile)) return 0;
    return box.waitForPort(std::string("web: listening on ") + address + ":", std::chrono::seconds(10));
}

}  // namespace boxsimweb
