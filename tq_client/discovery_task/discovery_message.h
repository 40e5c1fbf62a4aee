// Discovery messages: the request envelope the client sends, the reading of
// a box's answer, and the model check against the client's model codes.
// Everything returned is owned by the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace discovery {

constexpr int kCmdSearch = 1024;
constexpr int kCmdDescribe = 1025;
constexpr int kCmdKeepAlive = 1027;

// At most this many supported model codes are sent and checked.
constexpr size_t kMaxModelCodes = 64;

// Family number of a model code by the family table, 0 when not listed.
int modelFamily(std::string_view code);
// Code of the first table row of `family`, empty when none.
std::string_view firstCodeOfFamily(int family);

// The supported codes that count: up to the first empty one, at most 64.
std::vector<std::string> effectiveModelCodes(const std::vector<std::string>& codes);

// Request text for `cmd` (header only: cmd, seq, error,
// support_device_types, type). 0, or -10002 when it cannot be serialised.
int buildDiscoveryRequest(int cmd, const std::vector<std::string>& codes, std::string& out);

// The description of a box ("data" element 0 of a 1025 answer).
struct BoxDescription {
    std::string deviceName;
    std::string mac;
    std::string deviceId;
    std::string p2pUuid;
    int port = 0;
    int suppServ = 0;
    std::string miscellaneous;
    std::string model;
};

struct DiscoveryAnswer {
    int cmd = 0;
    std::string session;
    int seq = 0;
    int type = 0;
    std::string fwDeviceType;  // at most 63 characters kept
    bool hasDescription = false;
    BoxDescription description;
};

// Reads an answer. 0, or -10002 when the text is not an object with a
// "header" object holding "cmd".
int parseDiscoveryAnswer(std::string_view text, DiscoveryAnswer& out);

// True when one of the supported codes equals `fwDeviceType`, or equals the
// first table code of the answer's family `type`.
bool modelAccepted(const std::vector<std::string>& codes, std::string_view fwDeviceType, int type);

// Destination of searches: 255.255.255.255 for "0.0.0.0", else the address.
std::string broadcastDestination(const std::string& address);

}  // namespace discovery
