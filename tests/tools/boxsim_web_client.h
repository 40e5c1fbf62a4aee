// Talking to zelvik-boxsim's web port in tests: one raw request per
// connection, and the body bytes the box says it sent (its log lines).
#pragma once

#include <sys/socket.h>

#include <regex>
#include <string>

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

}  // namespace boxsimweb
