// The emulator's route table: each group of endpoints adds its rows from its
// own file. Handlers run on the server's thread, one request at a time.
#pragma once

#include "tools/cloudsim/http_message.h"
#include "tools/cloudsim/json_out.h"

#include <functional>
#include <string>
#include <vector>

namespace cloudsim {

struct SimConfig {
    std::string appId;
    std::string appKey;
    int signatureOffset = 5;
    int maxDateSkew = 0;      // seconds a signed DATE may differ from now; 0: not checked
    bool leanAnswers = false; // answers carry only the members the services define
    bool prettyAnswers = false;  // answers laid out over several lines
    int forcedErrorCode = 0;  // answer every authorisation request with this code
    std::string authId;       // fixed authorisation id; empty: a new one each time
    int expiry = 120;
    std::string devicesFile;  // JSON of the boxes known by bind code
    std::string filesDir;     // files served below "/files/"
    long long cutAfter = -1;  // file answers end after this many body bytes; -1: whole
    std::string otaFile;      // JSON of the latest client release (update service)
};

using RouteHandler = std::function<HttpResponse(const HttpRequest&)>;

struct Route {
    std::string method;
    std::string path;
    RouteHandler handler;
};

// "/sl/getAuthUrl".
void addAuthRoutes(const SimConfig& config, std::vector<Route>& routes);

// "/ZelvikPro/getDeviceP2PInfoByBC" and "/ZelvikPro/getDeviceInfoByBC".
void addBindCodeRoutes(const SimConfig& config, std::vector<Route>& routes);
// GET and HEAD "/files/" + name for each file of config.filesDir.
void addFileRoutes(const SimConfig& config, std::vector<Route>& routes);

// "/ota/latestVersion" of the update service.
void addOtaRoutes(const SimConfig& config, std::vector<Route>& routes);

// The answer envelope of the cloud web services: "error_code", "error_msg"
// and, when given, "data".
HttpResponse envelope(const SimConfig& config, int errorCode, const std::string& errorMsg, JsonPtr data = {});

// The application check of every signed request: 0 when "AppId" names the
// registered application, else 10001 (logged with the reason).
int checkAppId(const SimConfig& config, const HttpRequest& req);
// Logs why a request was refused on the server's output.
void logRefusal(const HttpRequest& req, const std::string& reason);

}  // namespace cloudsim
