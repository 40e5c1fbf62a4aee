#include "tools/cloudsim/routes.h"

#include "tq_client/codec/json_util.h"

#include <json-c/json.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace cloudsim {

namespace {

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

HttpResponse getAuthUrl(const SimConfig& config, const HttpRequest& req)
{
    int rc = checkSignedRequest(config, req, "AppId=" + req.queryValue("AppId"));
    if (rc != 0) {
        return envelope(rc, rc == 10001 ? "app id error" : "sign error");
    }
    tqjson::Ptr body(json_tokener_parse(req.body.c_str()));
    json_object* v = nullptr;
    if (!body || !json_object_object_get_ex(body.get(), "platformType", &v) ||
        !json_object_object_get_ex(body.get(), "os", &v)) {
        return envelope(10000, "param error");
    }
    if (config.forcedErrorCode != 0) {
        return envelope(config.forcedErrorCode, "forced error " + std::to_string(config.forcedErrorCode));
    }
    std::string id = config.authId.empty() ? newAuthId() : config.authId;
    tqjson::Ptr data(json_object_new_object());
    std::string url = "https://127.0.0.1/sl/auth?code=" + id;
    json_object_object_add(data.get(), "authUrl", json_object_new_string(url.c_str()));
    json_object_object_add(data.get(), "authID", json_object_new_string(id.c_str()));
    json_object_object_add(data.get(), "exprect", json_object_new_int(config.expiry));
    return envelope(0, "success", json_object_to_json_string_ext(data.get(), JSON_C_TO_STRING_PLAIN));
}

}  // namespace

void addAuthRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    routes.push_back({"POST", "/sl/getAuthUrl", [config](const HttpRequest& req) { return getAuthUrl(config, req); }});
}

}  // namespace cloudsim
