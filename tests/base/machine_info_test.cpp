// Guards the computer identity sent with a cloud lookup: the processor id
// must have the 16-digit form the service knows, matching this processor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "base/machine_info.h"

namespace {

// cpu family / model / stepping as /proc/cpuinfo shows them, folded back
// into the signature word of CPUID leaf 1.
bool signatureFromCpuinfo(unsigned& eax)
{
    std::ifstream in("/proc/cpuinfo");
    int family = -1;
    int model = -1;
    int stepping = -1;
    for (std::string line; std::getline(in, line) && (family < 0 || model < 0 || stepping < 0);) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(cpu family\s*:\s*(\d+))"))) {
            family = std::stoi(m[1]);
        } else if (std::regex_match(line, m, std::regex(R"(model\s*:\s*(\d+))"))) {
            model = std::stoi(m[1]);
        } else if (std::regex_match(line, m, std::regex(R"(stepping\s*:\s*(\d+))"))) {
            stepping = std::stoi(m[1]);
        }
    }
    if (family < 0 || model < 0 || stepping < 0) {
        return false;
    }
    const unsigned baseFamily = family >= 15 ? 15u : static_cast<unsigned>(family);
    const unsigned extFamily = family >= 15 ? static_cast<unsigned>(family - 15) : 0u;
    const bool extModelUsed = baseFamily == 6 || baseFamily == 15;
    const unsigned baseModel = extModelUsed ? (model & 0xF) : static_cast<unsigned>(model);
    const unsigned extModel = extModelUsed ? (static_cast<unsigned>(model) >> 4) : 0u;
    eax = static_cast<unsigned>(stepping) | (baseModel << 4) | (baseFamily << 8) | (extModel << 16) |
          (extFamily << 20);
    return true;
}

TEST(MachineInfoTest, ProcessorIdIsEdxThenEaxOfThisProcessor)
{
#if defined(__x86_64__) || defined(__i386__)
    const std::string id = base::ProcessorId();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{16}"))) << id;
    EXPECT_EQ(base::ProcessorId(), id);
    unsigned eax = 0;
    if (!signatureFromCpuinfo(eax)) {
        GTEST_SKIP() << "no family/model/stepping in /proc/cpuinfo";
    }
    char expected[9];
    snprintf(expected, sizeof expected, "%08X", eax);
    // The processor-type bits (13:12) are not in /proc/cpuinfo.
    EXPECT_EQ(std::stoul(id.substr(8), nullptr, 16) & ~0x3000ul, std::stoul(expected, nullptr, 16));
#else
    EXPECT_EQ(base::ProcessorId(), "");
#endif
}

TEST(MachineInfoTest, ComputerNameIsThisHostsResolvedName)
{
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string name = base::ComputerName();
    // The canonical name starts with the short host name (it may add a domain).
    EXPECT_EQ(name.rfind(host, 0), 0u) << name << " vs " << host;
}

}  // namespace
