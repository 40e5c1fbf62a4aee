// This computer's identity as the cloud lookup reports it with a box.
// Both return empty texts on failure.
#pragma once

#include <string>

namespace base {

// The host name, resolved to its canonical name ("初始化错误,无法获取主机信息..."
// is logged when the host name cannot be read, "获取主机信息失败..." when it
// cannot be resolved).
std::string ComputerName();

// 16 upper-case hex digits: EDX then EAX of CPUID leaf 1. Empty where the
// processor has no CPUID.
std::string ProcessorId();

}  // namespace base
