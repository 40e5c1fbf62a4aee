#include <algorithm>
#include <atomic>
#include <cctype>

#include "base/easy_log.h"
#include "base/fixed_settings.h"
#include "base/machine_info.h"
#include "facade/webapi/curl_handle.h"
#include "facade/webapi/web_api.h"
#include "tq_client/codec/json_util.h"

namespace webapi {

namespace {

constexpr int kLookupRounds = 2;

// Set by the first failed lookup round; never cleared while the process runs.
std::atomic<bool> g_fallback{false};

// Bind codes are sent unencoded inside a signed query, so only characters
// that cannot add or change query parameters are let through.
bool plausibleBindCode(const std::string& bc)
{
    return !bc.empty() && bc.size() <= 64 &&
           std::all_of(bc.begin(), bc.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// One signed lookup; the parsed answer when it passed both checks.
tqjson::Ptr lookup(const char* path, const std::string& bindCode)
{
    SignedRequest req;
    req.base = serviceBase();
    req.path = path;
    req.params = {"AppId=" + settings::AppId(), "BC=" + bindCode};
    std::string body;
    if (!verifyRequest(signedGet(req, body), body)) {
        return {};
    }
    tqjson::Ptr answer = tqjson::parse(body);
    if (!answer || !checkAnswer(answer.get())) {
        return {};
    }
    return answer;
}

bool lookupRound(const std::string& bindCode, ZelDevice& device)
{
    tqjson::Ptr p2p = lookup("/ZelvikPro/getDeviceP2PInfoByBC", bindCode);
    if (!p2p) {
        TQ_LOG_E("getDeviceP2PInfoByBC fail");
        return false;
    }
    json_object* data = tqjson::member(p2p.get(), "data");
    device.tunnelUid = detail::jsonText(data, "dev_id");
    TQ_LOG_M("uuid:%s", device.tunnelUid.c_str());

    tqjson::Ptr info = lookup("/ZelvikPro/getDeviceInfoByBC", bindCode);
    if (!info) {
        TQ_LOG_E("getDeviceInfoByBC fail");
        return false;
    }
    data = tqjson::member(info.get(), "data");
    device.deviceId = detail::jsonText(data, "deviceId");
    device.name = detail::jsonText(data, "deviceName");
    device.deviceType = detail::jsonText(data, "deviceType");
    device.mac = detail::jsonText(data, "mac");
    std::transform(device.mac.begin(), device.mac.end(), device.mac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string online = detail::jsonText(data, "online");
    device.online = online == "true";
    TQ_LOG_M("deviceId:%s,deviceName:%s,deviceType:%s,online:%s", device.deviceId.c_str(), device.name.c_str(),
             device.deviceType.c_str(), online.c_str());
    return true;
}

}  // namespace

bool usingFallback() { return g_fallback.load(); }

std::string serviceBase()
{
    // The fallback is a bare address, reached over verified HTTPS like the
    // primary: a plain-HTTP answer could be forged by anyone on the path.
    return g_fallback.load() ? "https://" + settings::WebServiceFallbackIp() : settings::WebServiceUrl();
}

bool lookupByBindCode(const std::string& bindCode, ZelDevice& device)
{
    if (!plausibleBindCode(bindCode)) {
        TQ_LOG_E("bind code refused: only letters, digits, '-' and '_' are sent");
    } else {
        for (int round = 0; round < kLookupRounds; ++round) {
            if (lookupRound(bindCode, device)) {
                break;
            }
            g_fallback = true;
        }
    }
    device.clientHostName = base::ComputerName();
    device.clientProcessorId = base::ProcessorId();
    return true;
}

}  // namespace webapi
