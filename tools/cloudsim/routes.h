// The emulator's route table: each group of endpoints adds its rows from its
// own file. Handlers run on the server's thread, one request at a time.
#pragma once

#include "tools/cloudsim/http_message.h"

#include <functional>
#include <string>
#include <vector>

namespace cloudsim {

struct SimConfig {
    std::string appId;
    std::string appKey;
    int signatureOffset = 0;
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

// The answer envelope of the cloud web services.
HttpResponse envelope(int errorCode, const std::string& errorMsg, const std::string& dataJson = {});

// Checks the request's signature headers and "ssig" the way the client makes
// them: 0 when valid, else the cloud's error code (10001 app, 10002 signature).
int checkSignedRequest(const SimConfig& config, const HttpRequest& req, const std::string& signedQuery);

}  // namespace cloudsim
