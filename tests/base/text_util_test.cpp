// Guards the conversions at the edge between UTF-8 and wide text: a bad
// conversion garbles names in the views and in the log.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/text_util.h"

namespace {

// utf8 is the input byte string, and wide is the exact expected result.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8DecodeTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, BytesGiveCodePoints)
{
    // Per the cases, each byte that cannot start or continue a valid sequence becomes one U+FFFD.
    // The truncated case gives two because each of its two bytes is replaced on its own. The emoji
    // case expects a single wchar_t holding 0x1F600.
    EXPECT_EQ(base::Utf8ToWide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8DecodeTest,
    ::testing::Values(Utf8Case{"ascii", "abc", L"abc"}, Utf8Case{"chinese", "照片", L"照片"},
                      Utf8Case{"emoji", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
                      Utf8Case{"loneContinuation", "a\x80z", L"a\xFFFDz"},
                      Utf8Case{"truncatedSequence", "a\xE4\xB8", L"a\xFFFD\xFFFD"},
                      Utf8Case{"overlongSlash", "\xC0\xAF", L"\xFFFD\xFFFD"},
                      Utf8Case{"surrogate", "\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(TextUtilTest, WideRoundTripsThroughUtf8)
{
    const std::wstring wide = L"文件 file ✓ " + std::wstring(1, wchar_t(0x1F4C1));
    // A round trip must reproduce the text, including a code point above 0xFFFF. A null pointer
    // yields an empty string, and an unpaired 0xD800 is not written out as itself.
    EXPECT_EQ(base::Utf8ToWide(base::WideToUtf8(wide)), wide);
    EXPECT_EQ(base::WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(base::WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

// max is the byte limit, and expected is the cut length in bytes.
struct CutCase {
    std::string text;
    size_t max;
    size_t expected;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.text.size() << " bytes cut at " << c.max;
}

class Utf8CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8CutTest, CutEndsOnACharacterBoundary)
{
    // The result is the longest prefix no longer than max that does not split a character. "a中b"
    // is 1 + 3 + 1 bytes, so limits of 2 and 3 give 1, while 4 gives 4. The 4-byte emoji cut at 3
    // gives 0.
    EXPECT_EQ(base::Utf8CutLength(GetParam().text.data(), GetParam().text.size(), GetParam().max),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cuts, Utf8CutTest,
                         ::testing::Values(CutCase{"abcdef", 4, 4}, CutCase{"abc", 10, 3},
                                           CutCase{"a中b", 2, 1},  // inside the 3-byte character
                                           CutCase{"a中b", 3, 1}, CutCase{"a中b", 4, 4},
                                           CutCase{"\xF0\x9F\x98\x80z", 3, 0}, CutCase{"\xF0\x9F\x98\x80z", 4, 4}));

}  // namespace
