#include "tools/cloudsim/routes.h"

#include "tq_client/codec/json_util.h"
#include "tq_client/tqlibs/tqsllib/http_request.h"

#include <json-c/json.h>

#include <memory>

namespace cloudsim {

namespace {

std::string headerOr(const HttpRequest& req, const char* name)
{
    const std::string* v = req.header(name);
    return v ? *v : std::string();
}

}  // namespace

HttpResponse envelope(int errorCode, const std::string& errorMsg, const std::string& dataJson)
{
    tqjson::Ptr o(json_object_new_object());
    json_object_object_add(o.get(), "error_code", json_object_new_int(errorCode));
    json_object_object_add(o.get(), "error_msg", json_object_new_string(errorMsg.c_str()));
    if (!dataJson.empty()) {
        json_object_object_add(o.get(), "data", json_tokener_parse(dataJson.c_str()));
    }
    HttpResponse r;
    r.body = json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN);
    return r;
}

int checkSignedRequest(const SimConfig& config, const HttpRequest& req, const std::string& signedQuery)
{
    if (req.queryValue("AppId") != config.appId) {
        return 10001;
    }
    http_data d;
    d.verb = headerOr(req, "HTTP-Verb");
    d.contentType = headerOr(req, "Content-Type");
    d.date = headerOr(req, "DATE");
    d.contentMd5 = headerOr(req, "Content-MD5");
    d.checksumAlgorithm = headerOr(req, "X-Amz-Meta-CheckSumAlgorithm");
    d.resourcePath = req.path;
    d.query = signedQuery;
    // What the headers claim must be what was sent.
    if (d.verb != req.method || d.date.empty() || d.checksumAlgorithm != "crc32" ||
        headerOr(req, "CanonicalizedResource") != req.path + "?" + signedQuery) {
        return 10002;
    }
    if (req.method == "POST" ? d.contentMd5 != http_body_md5(req.body) : !d.contentMd5.empty()) {
        return 10002;
    }
    std::string expected;
    if (http_sign_text(http_string_to_sign(d), config.appKey, config.signatureOffset, expected) != 0 ||
        expected != req.queryValue("ssig")) {
        return 10002;
    }
    return 0;
}

}  // namespace cloudsim
