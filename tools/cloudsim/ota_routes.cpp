// The update service: "/ota/latestVersion?productId=&version=&language=".
// The latest release is described by a JSON file given at start and read
// again on every request, so a test can change it while the server runs:
//   {"productId": "...", "version": "1.2.0", "url": "...", "size": 123,
//    "description": "...", "md5": "...", "sha256": "..." (optional),
//    "force": 0, "error_code": 0 (optional, answered instead of the release)}
// The service answers status 1 with the release when the product matches and
// the release's version is newer than the client's, else status 0. Lean
// answers leave out "sha256", which the service does not define.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/cloudsim/routes.h"

namespace cloudsim {

namespace {

std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Dotted versions compared number by number ("1.10" is newer than "1.9").
int compareVersions(const std::string& a, const std::string& b)
{
    std::istringstream sa(a), sb(b);
    std::string pa, pb;
    for (;;) {
        const bool ha = static_cast<bool>(std::getline(sa, pa, '.'));
        const bool hb = static_cast<bool>(std::getline(sb, pb, '.'));
        if (!ha && !hb)
            return 0;
        const long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
        const long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
        if (va != vb)
            return va < vb ? -1 : 1;
    }
}

HttpResponse latestVersion(const SimConfig& config, const HttpRequest& req)
{
    const std::string product = unescape(req.queryValue("productId"));
    const std::string version = unescape(req.queryValue("version"));
    const std::string language = req.queryValue("language");
    if (product.empty() || version.empty() || language.empty())
        return envelope(config, 40001, "missing parameter");

    std::ifstream in(config.otaFile);
    std::stringstream text;
    text << in.rdbuf();
    JsonPtr release = parseJson(text.str());
    if (!release || !json_object_is_type(release.get(), json_type_object))
        return envelope(config, 50001, "no release information");
    const int forcedError = std::atoi(memberText(release.get(), "error_code").c_str());
    if (forcedError != 0)
        return envelope(config, forcedError, "service refused");

    const bool newer =
        memberText(release.get(), "productId") == product && compareVersions(memberText(release.get(), "version"), version) > 0;
    JsonPtr data(json_object_new_object());
    json_object_object_add(data.get(), "status", json_object_new_int(newer ? 1 : 0));
    json_object_object_add(data.get(), "force", json_object_new_int(std::atoi(memberText(release.get(), "force").c_str())));
    if (newer) {
        json_object* info = json_object_new_object();
        for (const char* key : {"productId", "version", "url", "description", "md5", "sha256"}) {
            json_object* v = nullptr;
            if (config.leanAnswers && std::string(key) == "sha256")
                continue;  // not one of the members the service defines
            if (json_object_object_get_ex(release.get(), key, &v))
                json_object_object_add(info, key, json_object_get(v));
        }
        json_object_object_add(info, "size", json_object_new_int64(std::atoll(memberText(release.get(), "size").c_str())));
        json_object_object_add(data.get(), "versionInfo", info);
    }
    return envelope(config, 0, "", std::move(data));
}

}  // namespace

void addOtaRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    if (config.otaFile.empty())
        return;
    routes.push_back({"GET", "/ota/latestVersion", [config](const HttpRequest& req) { return latestVersion(config, req); }});
}

}  // namespace cloudsim
