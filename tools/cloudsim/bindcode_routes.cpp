// Bind-code lookups of the cloud web service. The known boxes come from a
// JSON file given at start:
//   [{"bc": "...", "dev_id": "...", "deviceId": "...", "deviceName": "...",
//     "deviceType": "...", "mac": "...", "online": "true"}, ...]
// Requests must carry "AppId", "BC" and an "ssig" made with the app secret.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tools/cloudsim/routes.h"
#include "tools/cloudsim/signature.h"

namespace cloudsim {

namespace {

using Box = std::map<std::string, std::string>;

// An empty file name means no boxes. Each JSON object in the top-level array becomes one Box that
// maps every key to its value's string form. Non-object entries are skipped. Content that does not
// parse as a JSON array yields an empty list, after a message on stderr.
std::vector<Box> loadBoxes(const std::string& file)
{
    std::vector<Box> boxes;
    if (file.empty()) {
        return boxes;
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    JsonPtr root = parseJson(text.str());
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
        // json_object_get_string also renders numbers and booleans as text, so "online": true is
        // stored as "true".
        json_object_object_foreach(o, key, val) { box[key] = json_object_get_string(val); }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

// Checks run in order, each with its own code: the app id (10001), then the signature made with
// config.appKey (10002, with the reason logged), then the bind code (20001). The first box whose
// "bc" equals BC is the one answered, so later duplicates are never returned.
HttpResponse lookup(const SimConfig& config, const std::vector<Box>& boxes, const HttpRequest& req, bool p2p)
{
    if (checkAppId(config, req) != 0) {
        return envelope(config, 10001, "app id error");
    }
    const SignCheck sign = checkWebApiSignature(req, config.appKey);
    if (!sign.ok) {
        logRefusal(req, sign.reason);
        return envelope(config, 10002, "sign error");
    }
    std::string bc = req.queryValue("BC");
    auto it = std::find_if(boxes.begin(), boxes.end(), [&bc](const Box& b) {
        auto f = b.find("bc");
        return f != b.end() && f->second == bc;
    });
    // An empty BC is refused even when some box has an empty "bc".
    if (bc.empty() || it == boxes.end()) {
        return envelope(config, 20001, "device not found");
    }
    JsonPtr data(json_object_new_object());
    const char* keys[] = {"deviceId", "deviceName", "deviceType", "mac", "online"};
    // The P2P route answers only dev_id, which is empty when the box lacks it. The info route
    // copies whichever of the five keys the box has.
    if (p2p) {
        auto f = it->find("dev_id");
        addString(data.get(), "dev_id", f == it->end() ? "" : f->second);
    } else {
        for (const char* k : keys) {
            auto f = it->find(k);
            if (f != it->end()) {
                addString(data.get(), k, f->second);
            }
        }
    }
    return envelope(config, 0, "success", std::move(data));
}

}  // namespace

void addBindCodeRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    // Loaded once at registration and shared read-only by both handlers, so the file is not reread
    // while serving.
    auto boxes = std::make_shared<const std::vector<Box>>(loadBoxes(config.devicesFile));
    routes.push_back({"GET", "/ZelvikPro/getDeviceP2PInfoByBC",
                      [config, boxes](const HttpRequest& req) { return lookup(config, *boxes, req, true); }});
    routes.push_back({"GET", "/ZelvikPro/getDeviceInfoByBC",
                      [config, boxes](const HttpRequest& req) { return lookup(config, *boxes, req, false); }});
}

}  // namespace cloudsim
