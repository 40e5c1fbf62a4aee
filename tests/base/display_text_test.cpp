// Guards the size and time texts every file view shows and the checks the
// views make before sending a name or choosing functions for a box model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "base/display_text.h"
#include "base/text_util.h"

namespace {

struct SizeCase {
    int64_t bytes;
    const char* text;
};

// These PrintTo overloads let gtest name a failing case by its values instead of dumping raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.bytes << " -> " << c.text;
}

// The units are binary, so each step up is a factor of 1024.
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;
constexpr int64_t kGiB = kMiB * 1024;
constexpr int64_t kTiB = kGiB * 1024;

class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, ByteCountGivesSizeText)
{
    EXPECT_EQ(base::WideToUtf8(base::SizeText(GetParam().bytes)), GetParam().text);
}

// Each text keeps three significant digits, as in 0.50KB, 10.0KB and 100KB. A unit is used only
// when the count is strictly above the one below it, so exactly 2^20 still reads 1024KB. A
// negative count keeps its sign, so -2048 gives -2.00KB.
INSTANTIATE_TEST_SUITE_P(Figures, SizeTextTest,
                         ::testing::Values(SizeCase{0, "0.00KB"}, SizeCase{512, "0.50KB"}, SizeCase{1536, "1.50KB"},
                                           SizeCase{10 * kKiB, "10.0KB"}, SizeCase{100 * kKiB, "100KB"},
                                           SizeCase{kMiB, "1024KB"},  // at most 2^20 stays in KB
                                           SizeCase{kMiB + 1, "1.00M"}, SizeCase{25 * kMiB + kMiB / 2, "25.5M"},
                                           SizeCase{kGiB, "1024M"},  // 2^30 itself is not above 2^30
                                           SizeCase{kGiB + 1, "1.00G"}, SizeCase{kTiB, "1024G"},
                                           SizeCase{kTiB + 1, "1.00T"}, SizeCase{150 * kTiB, "150T"},
                                           SizeCase{-2048, "-2.00KB"}));

class CompactSizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CompactSizeTextTest, ByteCountGivesCompactText)
{
    EXPECT_EQ(base::WideToUtf8(base::CompactSizeText(GetParam().bytes)), GetParam().text);
}

// Here bytes have a unit of their own, and the switch to the next unit comes after three digits
// rather than at 1024. So 998 stays 998B, and 999 becomes 999/1024 ≈ 0.976, shown as 0.98KB.
// INT64_MAX is just under 2^63 = 8192 × 2^50, so it ends as 8192PB.
INSTANTIATE_TEST_SUITE_P(Figures, CompactSizeTextTest,
                         ::testing::Values(SizeCase{0, "0.00B"}, SizeCase{5, "5.00B"}, SizeCase{42, "42.0B"},
                                           SizeCase{998, "998B"},  // decimal point after the third digit
                                           SizeCase{999, "0.98KB"}, SizeCase{1536, "1.50KB"},
                                           SizeCase{123456789, "117MB"}, SizeCase{kGiB, "1.00GB"},
                                           SizeCase{5 * kTiB, "5.00TB"}, SizeCase{3 * kTiB * 1024, "3.00PB"},
                                           // Past PB there is no unit left: the value stays in PB.
                                           SizeCase{INT64_MAX, "8192PB"}));

struct NameCase {
    const char* name;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

// The narrow and wide overloads must agree on every name.
TEST_P(FileNameTest, NameIsAcceptedOnlyWithoutReservedCharacters)
{
    EXPECT_EQ(base::IsValidFileName(std::string(GetParam().name)), GetParam().accepted);
    EXPECT_EQ(base::IsValidFileName(base::Utf8ToWide(GetParam().name)), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(NameCase{"report.docx", true}, NameCase{"照片 2024", true}, NameCase{"a.b.c", true},
                      NameCase{" ", true}, NameCase{"", false}, NameCase{"a,b", false}, NameCase{"a;b", false},
                      NameCase{"a\\b", false}, NameCase{"a/b", false}, NameCase{"c:", false}, NameCase{"*.txt", false},
                      NameCase{"why?", false}, NameCase{"say \"hi\"", false}, NameCase{"<tag>", false},
                      NameCase{"a>b", false}, NameCase{"a|b", false}));

struct ModelCase {
    const char* model;
    bool current;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << '"' << c.model << '"';
}

class ModelCheckTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelCheckTest, LegacyModelsAreTold)
{
    EXPECT_EQ(base::IsCurrentModel(GetParam().model), GetParam().current);
}

// Legacy models are matched by whole name, so longer names such as K7S, R31 and W3100 count as
// current. The empty model also counts as current.
INSTANTIATE_TEST_SUITE_P(Models, ModelCheckTest,
                         ::testing::Values(ModelCase{"K7", false}, ModelCase{"W310", false}, ModelCase{"R3", false},
                                           ModelCase{"BSRV4820C", false}, ModelCase{"K8", false},
                                           ModelCase{"K8PRO", false}, ModelCase{"XR4", false},
                                           ModelCase{"R4", false}, ModelCase{"K7S", true}, ModelCase{"R31", true},
                                           ModelCase{"V7", true}, ModelCase{"", true}, ModelCase{"W3100", true}));

TEST(TimeTextTest, SecondsGiveLocalMinuteText)
{
    const char* old = std::getenv("TZ");
    // getenv's pointer may not survive the setenv calls below, so the old value is copied first.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    // tzset must run after each TZ change so the conversion uses the new zone. Shanghai is eight
    // hours ahead of UTC, which moves the same instant to the next day.
    tzset();
    EXPECT_EQ(base::WideToUtf8(base::TimeText(0)), "1970-01-01 00:00");
    EXPECT_EQ(base::WideToUtf8(base::TimeText(1700000000)), "2023-11-14 22:13");
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(base::WideToUtf8(base::TimeText(1700000000)), "2023-11-15 06:13");
    // The caller's TZ, or its absence, is restored so later tests see the environment they started
    // with.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
