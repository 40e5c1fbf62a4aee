/*
 * Both values come straight from the system on each call; nothing is cached.
 */
#include "base/machine_info.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/easy_log.h"

namespace base {

std::string ComputerName()
{
    char host[128] = {};
    // The buffer is zeroed and one byte is held back, so a truncated name still ends in a NUL.
    if (gethostname(host, sizeof host - 1) != 0) {
        CEasyLog::LogErrMsg("初始化错误,无法获取主机信息...");
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        CEasyLog::LogErrMsg("获取主机信息失败...");
        return {};
    }
    // Frees the address list on return; the canonical name or host is copied into the returned
    // string before that happens.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    return (found->ai_canonname != nullptr && *found->ai_canonname != '\0') ? std::string(found->ai_canonname)
                                                                            : std::string(host);
}

std::string ProcessorId()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    // __get_cpuid returns 0 when leaf 1 is not supported.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return {};
    }
    // Holds 16 hex digits plus the NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08X%08X", edx, eax);
    return buf;
#else
    return {};
#endif
}

}  // namespace base
