/*
 * Serves "/sl/getAuthUrl". It checks a signed POST for its application id, its signature and its
 * body, then answers with an authorisation URL and id, or with the configured forced error.
 */
#include "tools/cloudsim/routes.h"
#include "tools/cloudsim/signature.h"

#include <openssl/rand.h>

#include <cstdio>

namespace cloudsim {

namespace {

// Eight random bytes written as 16 lowercase hex digits.
std::string newAuthId()
{
    unsigned char raw[8];
    RAND_bytes(raw, sizeof raw);
    std::string id;
    char hex[3];
    for (unsigned char b : raw) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

// The checks run in a fixed order, so a request that fails several of them gets the first code:
// 10001 for the app id, 10002 for the signature and 10000 for the body. The forced error is
// answered only after all three pass.
HttpResponse getAuthUrl(const SimConfig& config, const HttpRequest& req)
{
    if (checkAppId(config, req) != 0) {
        return envelope(config, 10001, "app id error");
    }
    const SignCheck sign = checkAuthServiceSignature(req, config.appKey, config.signatureOffset, config.maxDateSkew);
    if (!sign.ok) {
        logRefusal(req, sign.reason);
        return envelope(config, 10002, "sign error");
    }
    JsonPtr body = parseJson(req.body);
    json_object* v = nullptr;
    // The body must be a JSON object holding both platformType and os; their values are not
    // examined.
    if (!body || !json_object_is_type(body.get(), json_type_object) ||
        !json_object_object_get_ex(body.get(), "platformType", &v) ||
        !json_object_object_get_ex(body.get(), "os", &v)) {
        return envelope(config, 10000, "param error");
    }
    if (config.forcedErrorCode != 0) {
        return envelope(config, config.forcedErrorCode, "forced error " + std::to_string(config.forcedErrorCode));
    }
    // With a fixed authId every answer carries the same id, so a test can know the client's topic
    // in advance.
    const std::string id = config.authId.empty() ? newAuthId() : config.authId;
    JsonPtr data(json_object_new_object());
    addString(data.get(), "authUrl", "https://127.0.0.1/sl/auth?code=" + id);
    addString(data.get(), "authID", id);
    json_object_object_add(data.get(), "exprect", json_object_new_int(config.expiry));
    return envelope(config, 0, "success", std::move(data));
}

}  // namespace

void addAuthRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    routes.push_back({"POST", "/sl/getAuthUrl", [config](const HttpRequest& req) { return getAuthUrl(config, req); }});
}

}  // namespace cloudsim
