/*
 * Each accessor passes its key and compiled-in default to settings::Get, which reads the
 * environment and both settings files anew on every call, so nothing is cached here.
 */
#include "base/fixed_settings.h"

#include "base/settings.h"

namespace settings {

std::string WebServiceUrl()
{
    return Get(kKeyWebServiceUrl, kDefaultWebServiceUrl);
}

std::string WebServiceFallbackIp()
{
    return Get(kKeyWebServiceFallbackIp, kDefaultWebServiceFallbackIp);
}

std::string UpdateServiceUrl()
{
    return Get(kKeyUpdateServiceUrl, kDefaultUpdateServiceUrl);
}

std::string UpdateServiceFallbackIp()
{
    return Get(kKeyUpdateServiceFallbackIp, kDefaultUpdateServiceFallbackIp);
}

std::string AppId()
{
    return Get(kKeyAppId, kDefaultAppId);
}

std::string AppSecret()
{
    return Get(kKeyAppSecret, kDefaultAppSecret);
}

}  // namespace settings
