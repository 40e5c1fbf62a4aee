// The phone of the authorisation: publishes an authorisation request on the
// client's topic through the broker and checks the client's reply.
#pragma once

#include <cstdint>
#include <string>

namespace cloudsim {

struct PhoneOptions {
    std::string broker;  // "ssl://127.0.0.1:PORT"
    std::string authId;  // the client's authorisation id
    std::string fromId = "phone1";
    std::string code = "code-1234";
    std::string services;  // replaces the authorisation message when set
    int64_t msgId = 1;
    bool omitMsgId = false;
    bool omitCode = false;
    int timeoutMs = 10000;
    std::string user;      // broker account
    std::string password;
    std::string caFile;    // CA that signed the broker's certificate
};

// Exit status: 0 reply received and matching, 2 no reply in time, 3 reply
// with a wrong "fromId" or "msgId", 1 broker or argument failure.
// The reply is printed as "reply: <json>".
int runPhone(const PhoneOptions& options);

}  // namespace cloudsim
