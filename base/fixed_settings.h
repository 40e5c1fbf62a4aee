// The client's fixed settings: compiled-in values, and the keys of the
// settings that deployments and tests override through settings::Get
// (environment "OMBRIX_" + upper-case key, then settings.json, then the
// default below). All returned texts are plain values owned by the caller.
#pragma once

#include <string>

#include "platform/app_folder.h"

namespace settings {

// Fixed values.
constexpr const char* kClientVersion = "1.1.8";
constexpr const char* kProductId = "RMX-WK(C.04)";
constexpr const char* kAppFolderName = platform::kAppFolderName;  // "Ombrix"
constexpr const char* kStartupProductCodes[] = {"V7", "R4"};

// Keys of the overridable settings, with their compiled-in defaults. The
// defaults point at loopback so an unconfigured build never reaches an
// outside host.
//
// web_service_url          cloud web service, with scheme (bind-code lookups)
// web_service_fallback_ip  bare IPv4 address used after a failed lookup round
// update_service_url       update service, with scheme
// update_service_fallback_ip  bare IPv4 address, used once the web service
//                          switched to its fallback
// app_id                   16 lower-case letters and digits
// app_secret               30 lower-case letters and digits (signs requests;
//                          never logged)
constexpr const char* kKeyWebServiceUrl = "web_service_url";
constexpr const char* kKeyWebServiceFallbackIp = "web_service_fallback_ip";
constexpr const char* kKeyUpdateServiceUrl = "update_service_url";
constexpr const char* kKeyUpdateServiceFallbackIp = "update_service_fallback_ip";
constexpr const char* kKeyAppId = "app_id";
constexpr const char* kKeyAppSecret = "app_secret";

constexpr const char* kDefaultWebServiceUrl = "https://127.0.0.1:8443";
constexpr const char* kDefaultWebServiceFallbackIp = "127.0.0.1";
constexpr const char* kDefaultUpdateServiceUrl = "https://127.0.0.1:8444";
constexpr const char* kDefaultUpdateServiceFallbackIp = "127.0.0.1";
constexpr const char* kDefaultAppId = "0mbrixdevapp0001";
constexpr const char* kDefaultAppSecret = "0mbrixdevsecret000000000000001";

// The settings above, looked up now.
std::string WebServiceUrl();
std::string WebServiceFallbackIp();
std::string UpdateServiceUrl();
std::string UpdateServiceFallbackIp();
std::string AppId();
std::string AppSecret();

}  // namespace settings
