/*
 * Turns byte counts, times and file names into display texts as wide strings, and tells current
 * box models from legacy ones.
 */
#include "base/display_text.h"

#include <cstdio>
#include <ctime>

#include "base/text_util.h"

namespace base {

namespace {

constexpr double kKiB = 1024.0;
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kTiB = int64_t{1} << 40;

std::wstring withUnit(double value, const char* unit)
{
    // About three figures: 3.14, 31.4 or 314.
    const char* format = (value < 10) ? "%3.2f%s" : (value < 100) ? "%3.1f%s" : "%3.0f%s";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value, unit);
    return Utf8ToWide(buf);
}

}  // namespace

std::wstring SizeText(int64_t bytes)
{
    const auto b = static_cast<double>(bytes);
    // The checks run in this order: above 1 TiB in T, negatives in KB (-2048 is -2.00KB), above 1
    // GiB in G, up to 1 MiB in KB (exactly 1 MiB is 1024KB), and the rest in M.
    if (bytes > kTiB) {
        return withUnit(b / static_cast<double>(kTiB), "T");
    }
    if (bytes < 0) {
        return withUnit(b / kKiB, "KB");
    }
    if (bytes > kGiB) {
        return withUnit(b / static_cast<double>(kGiB), "G");
    }
    if (bytes <= kMiB) {
        return withUnit(b / kKiB, "KB");
    }
    return withUnit(b / static_cast<double>(kMiB), "M");
}

std::wstring CompactSizeText(int64_t bytes)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    constexpr size_t kLastUnit = sizeof kUnits / sizeof kUnits[0] - 1;
    auto value = static_cast<double>(bytes);
    size_t unit = 0;
    // 1000 bytes already move to KB and show as 0.98KB.
    while (value >= 999 && unit < kLastUnit) {
        value /= kKiB;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3.2f", value);
    std::string digits(buf);
    // Keeps four characters, or three when the fourth would be the point: 12.34 becomes 12.3 and
    // 123.45 becomes 123.
    const size_t keep = (digits.size() > 3 && digits[3] == '.') ? 3 : 4;
    if (digits.size() > keep) {
        digits.resize(keep);
    }
    return Utf8ToWide(digits + kUnits[unit]);
}

std::wstring TimeText(int64_t secondsSince1970)
{
    const auto t = static_cast<time_t>(secondsSince1970);
    struct tm local{};
    // A time that cannot be converted gives an empty text.
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    char buf[80];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return Utf8ToWide(std::string(buf, n));
}

bool IsValidFileName(const std::wstring& name)
{
    return !name.empty() && name.find_first_of(L"\\/:,;*?\"<>|") == std::wstring::npos;
}

bool IsValidFileName(const std::string& utf8Name)
{
    // Checks single bytes; the UTF-8 sequences of other characters never contain these ASCII
    // bytes.
    return !utf8Name.empty() && utf8Name.find_first_of("\\/:,;*?\"<>|") == std::string::npos;
}

bool IsCurrentModel(const std::string& model)
{
    // These four exact names and any name containing K8 or R4 are not current; any other name, the
    // empty one included, is.
    for (const char* legacy : {"K7", "W310", "R3", "BSRV4820C"}) {
        if (model == legacy) {
            return false;
        }
    }
    return model.find("K8") == std::string::npos && model.find("R4") == std::string::npos;
}

}  // namespace base
