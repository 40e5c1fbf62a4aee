// Guards the language choice: a wrong id sends the wrong language strings
// and the wrong "language" to the web and update services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/ui_language.h"

namespace {

// Each case holds the three locale variables, where nullptr means unset, and the id and code the
// lookup should give for them.
struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int expectedId;
    const char* expectedCode;
};

// GoogleTest prints a failing parameter through this, so failures show the input environment, with
// an unset variable told apart from an empty one: {nullptr, "", ...} prints LC_ALL=unset
// LC_MESSAGES="".
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    auto show = [](const char* v) { return v == nullptr ? std::string("unset") : "\"" + std::string(v) + "\""; };
    *os << "LC_ALL=" << show(c.lcAll) << " LC_MESSAGES=" << show(c.lcMessages) << " LANG=" << show(c.lang);
}

// Restores the three variables whatever the case set.
class LocaleEnv {
public:
    // Snapshots each variable before any case changes it; m_had keeps "was unset" apart from "was
    // empty", so the destructor can put back either state as it was.
    LocaleEnv()
    {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            m_had[i] = v != nullptr;
            m_old[i] = v != nullptr ? v : "";
        }
    }
    // Runs on every exit from the test body, a failed expectation included, so later cases and
    // tests see the process's own locale environment again.
    ~LocaleEnv()
    {
        for (int i = 0; i < 3; ++i) {
            if (m_had[i]) {
                setenv(kNames[i], m_old[i].c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    // Only nullptr unsets; any other value, "" included, is really set, which the empty-value case
    // needs in order to test that empty counts as unset.
    void set(const LocaleCase& c)
    {
        const char* values[3] = {c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] == nullptr) {
                unsetenv(kNames[i]);
            } else {
                setenv(kNames[i], values[i], 1);
            }
        }
    }

private:
    // The index order here matches the values array in set and the m_had and m_old slots.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    bool m_had[3] = {};
    std::string m_old[3];
};

class UiLanguageTest : public ::testing::TestWithParam<LocaleCase> {};

// Both lookups run after env.set, so the case relies on each call reading the environment as it is
// now.
TEST_P(UiLanguageTest, LocaleEnvironmentGivesLanguageIdAndCode)
{
    LocaleEnv env;
    env.set(GetParam());
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), GetParam().expectedId);
    EXPECT_STREQ(platform::UiLanguageCode(), GetParam().expectedCode);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, UiLanguageTest,
    ::testing::Values(LocaleCase{nullptr, nullptr, "zh_CN.UTF-8", 2052, "zh"},
                      LocaleCase{nullptr, nullptr, "zh_TW.UTF-8", 1028, "zh_tw"},
                      LocaleCase{nullptr, nullptr, "en_US.UTF-8", 1033, "en"},
                      LocaleCase{nullptr, nullptr, "de_DE.UTF-8", 1033, "en"},
                      LocaleCase{nullptr, nullptr, "zh_HK.UTF-8", 1033, "en"},
                      LocaleCase{nullptr, nullptr, "C", 1033, "en"},
                      LocaleCase{nullptr, nullptr, nullptr, 1033, "en"},
                      LocaleCase{nullptr, nullptr, "zh_CN", 2052, "zh"},
                      LocaleCase{nullptr, nullptr, "zh_CN@pinyin", 2052, "zh"},
                      // LC_ALL wins over the others, LC_MESSAGES over LANG.
                      LocaleCase{"zh_TW.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8", 1028, "zh_tw"},
                      LocaleCase{nullptr, "zh_CN.UTF-8", "en_US.UTF-8", 2052, "zh"},
                      LocaleCase{nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", 1033, "en"},
                      // An empty value counts as unset.
                      LocaleCase{"", "", "zh_TW.UTF-8", 1028, "zh_tw"},
                      // "zh_CNX" is not zh_CN.
                      LocaleCase{nullptr, nullptr, "zh_CNX", 1033, "en"}));

// Maps an id straight to its service code with no environment involved; the 3076 and 0 cases show
// that an id not among the three listed falls back to "en".
struct CodeCase {
    int id;
    const char* code;
};

// Only the id is printed, since the code is the expected result.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.id;
}

class LanguageCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LanguageCodeTest, IdMapsToServiceLanguageCode)
{
    EXPECT_STREQ(platform::LanguageCodeFor(GetParam().id), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, LanguageCodeTest,
                         ::testing::Values(CodeCase{2052, "zh"}, CodeCase{1028, "zh_tw"}, CodeCase{1033, "en"},
                                           CodeCase{3076, "en"}, CodeCase{0, "en"}));

// zh_HK gives "en" for the interface in the cases above, yet the system id must tell it apart; the
// id and code fields of these cases are unused, and the second set replaces the first.
TEST(SystemLanguageTest, HongKongIsToldApartForTheLogLocale)
{
    LocaleEnv env;
    env.set({nullptr, nullptr, "zh_HK.UTF-8", 0, nullptr});
    EXPECT_EQ(platform::GetSystemDefaultLangID(), platform::kLangIdChineseHk);
    env.set({nullptr, nullptr, "fr_FR.UTF-8", 0, nullptr});
    EXPECT_EQ(platform::GetSystemDefaultLangID(), platform::kLangIdEnglish);
}

}  // namespace
