// Pieces shared by the web API calls: owning libcurl handles, the TLS trust
// set-up and hexadecimal digests. Internal to facade/webapi.
#pragma once

#include <curl/curl.h>
#include <json-c/json.h>

#include <memory>
#include <string>

namespace webapi::detail {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A new easy handle for `url`: certificate and host checked for https
// against the "http_ca_file" setting, IPv4, no signals. Null on failure.
EasyHandle newEasy(const std::string& url);
// Appends `line`; the list keeps what it had when the append fails.
void appendHeader(HeaderList& list, const std::string& line);
// Write callback collecting the body into a std::string.
size_t appendToString(char* ptr, size_t size, size_t nmemb, void* userdata);
// Lower-case hexadecimal form of a digest.
std::string hexLower(const unsigned char* bytes, size_t n);
// A member as text; missing or null reads as an empty text.
std::string jsonText(json_object* obj, const char* key);

}  // namespace webapi::detail
