// Bind-code lookups of the cloud web service. The known boxes come from a
// JSON file given at start:
//   [{"bc": "...", "dev_id": "...", "deviceId": "...", "deviceName": "...",
//     "deviceType": "...", "mac": "...", "online": "true"}, ...]
// Requests must carry "AppId", "BC" and an "ssig" made with the app secret.
#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tools/cloudsim/routes.h"
#include "tq_client/codec/json_util.h"

namespace cloudsim {

namespace {

using Box = std::map<std::string, std::string>;

std::vector<Box> loadBoxes(const std::string& file)
{
    std::vector<Box> boxes;
    if (file.empty()) {
        return boxes;
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    tqjson::Ptr root(json_tokener_parse(text.str().c_str()));
    if (!root || !json_object_is_type(root.get(), json_type_array)) {
        std::fprintf(stderr, "cloudsim: %s is not a JSON array of boxes\n", file.c_str());
        return boxes;
    }
    for (size_t i = 0; i < json_object_array_length(root.get()); ++i) {
        json_object* o = json_object_array_get_idx(root.get(), i);
        if (!json_object_is_type(o, json_type_object)) {
            continue;
        }
        Box box;
        json_object_object_foreach(o, key, val) { box[key] = json_object_get_string(val); }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentDecode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The cloud re-sorts what it received and signs "GET\n\n\n\n" + resource.
bool signatureValid(const SimConfig& config, const HttpRequest& req)
{
    size_t at = req.query.rfind("&ssig=");
    if (at == std::string::npos) {
        return false;
    }
    std::vector<std::string> params;
    std::stringstream in(req.query.substr(0, at));
    for (std::string p; std::getline(in, p, '&');) {
        params.push_back(p);
    }
    std::sort(params.begin(), params.end());
    std::string resource = req.path + "?";
    for (size_t i = 0; i < params.size(); ++i) {
        resource += (i ? "&" : "") + params[i];
    }
    std::string toSign = "GET\n\n\n\n" + resource;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha1(), config.appKey.data(), static_cast<int>(config.appKey.size()),
             reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &macLen) == nullptr) {
        return false;
    }
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, mac, static_cast<int>(macLen));
    return percentDecode(req.query.substr(at + 6)) == std::string(reinterpret_cast<const char*>(b64), n);
}

HttpResponse lookup(const SimConfig& config, const std::vector<Box>& boxes, const HttpRequest& req, bool p2p)
{
    if (req.queryValue("AppId") != config.appId) {
        return envelope(10001, "app id error");
    }
    if (!signatureValid(config, req)) {
        return envelope(10002, "sign error");
    }
    std::string bc = req.queryValue("BC");
    auto it = std::find_if(boxes.begin(), boxes.end(), [&bc](const Box& b) {
        auto f = b.find("bc");
        return f != b.end() && f->second == bc;
    });
    if (bc.empty() || it == boxes.end()) {
        return envelope(20001, "device not found");
    }
    tqjson::Ptr data(json_object_new_object());
    const char* keys[] = {"deviceId", "deviceName", "deviceType", "mac", "online"};
    if (p2p) {
        auto f = it->find("dev_id");
        tqjson::addText(data.get(), "dev_id", f == it->end() ? "" : f->second);
    } else {
        for (const char* k : keys) {
            auto f = it->find(k);
            if (f != it->end()) {
                tqjson::addText(data.get(), k, f->second);
            }
        }
    }
    return envelope(0, "success", json_object_to_json_string_ext(data.get(), JSON_C_TO_STRING_PLAIN));
}

}  // namespace

void addBindCodeRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    auto boxes = std::make_shared<const std::vector<Box>>(loadBoxes(config.devicesFile));
    routes.push_back({"GET", "/ZelvikPro/getDeviceP2PInfoByBC",
                      [config, boxes](const HttpRequest& req) { return lookup(config, *boxes, req, true); }});
    routes.push_back({"GET", "/ZelvikPro/getDeviceInfoByBC",
                      [config, boxes](const HttpRequest& req) { return lookup(config, *boxes, req, false); }});
}

}  // namespace cloudsim
