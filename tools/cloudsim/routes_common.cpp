/*
 * Helpers shared by every route group: the JSON answer envelope, the application id check and the
 * refusal log line.
 */
#include "tools/cloudsim/routes.h"

#include <cstdio>

namespace cloudsim {

HttpResponse envelope(const SimConfig& config, int errorCode, const std::string& errorMsg, JsonPtr data)
{
    JsonPtr o(json_object_new_object());
    json_object_object_add(o.get(), "error_code", json_object_new_int(errorCode));
    addString(o.get(), "error_msg", errorMsg);
    // The envelope takes ownership of data; without data the answer has no "data" member.
    if (data) {
        json_object_object_add(o.get(), "data", data.release());
    }
    HttpResponse r;
    r.body = json_object_to_json_string_ext(o.get(), config.prettyAnswers ? JSON_C_TO_STRING_PRETTY
                                                                         : JSON_C_TO_STRING_PLAIN);
    return r;
}

int checkAppId(const SimConfig& config, const HttpRequest& req)
{
    if (req.queryValue("AppId") != config.appId) {
        logRefusal(req, "unknown AppId");
        return 10001;
    }
    return 0;
}

void logRefusal(const HttpRequest& req, const std::string& reason)
{
    // Written to standard output and flushed at once, so whatever reads the server's output sees
    // each refusal as it happens.
    std::fprintf(stdout, "cloudsim: refused %s %s: %s\n", req.method.c_str(), req.path.c_str(), reason.c_str());
    std::fflush(stdout);
}

}  // namespace cloudsim
