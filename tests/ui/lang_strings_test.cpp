// Language strings: file choice by locale, lookups, newline handling and the
// error-code texts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <fstream>

#include "platform/ui_language.h"
#include "shell/lang_strings.h"
#include "tests/ui/ui_test_app.h"

namespace {

// Every call writes the same path, replacing the last file. The temporary stream is closed at the
// end of the statement, so the file is complete before its path is returned.
std::string writeFile(const std::string& body)
{
    std::string path = testing::TempDir() + "/strings_test.xml";
    std::ofstream(path) << body;
    return path;
}

// A repeated key keeps its first text. A backslash-n stays as two characters unless GetLangText is
// asked to convert it. Only string elements are read, so X is unknown. An empty element and an
// unknown key both give an empty string.
TEST(LangStrings, FirstEntryOfAKeyWinsAndNewlinesConvertOnRequest)
{
    ASSERT_TRUE(LoadLanguageStringsFrom(writeFile(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><resources><string name=\"K\">one\\ntwo</string>"
        "<string name=\"K\">later</string><other name=\"X\">x</other><string name=\"E\"/></resources>")));
    EXPECT_EQ(GetLangString("K"), "one\\ntwo");
    EXPECT_EQ(GetLangText("K", true), "one\ntwo");
    EXPECT_EQ(GetLangString("X"), "");
    EXPECT_EQ(GetLangString("E"), "");
    EXPECT_EQ(GetLangString("missing"), "");
}

// A root other than resources fails to load, and so does a file that does not exist.
TEST(LangStrings, FileWithoutResourcesFails)
{
    EXPECT_FALSE(LoadLanguageStringsFrom(writeFile("<?xml version=\"1.0\"?><strings/>")));
    EXPECT_FALSE(LoadLanguageStringsFrom(testing::TempDir() + "/no-such-file.xml"));
}

struct LocaleCase {
    const char* lang;
    const char* file;
};

class LocaleChoice : public ::testing::TestWithParam<LocaleCase> {};

// LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared to let LANG decide.
TEST_P(LocaleChoice, LocalePicksItsFile)
{
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", GetParam().lang, 1);
    EXPECT_STREQ(LanguageFileFor(platform::GetUserDefaultUILanguage()), GetParam().file);
}

// Only zh_CN and zh_TW get their own files; zh_HK, German and C all fall back to English.
INSTANTIATE_TEST_SUITE_P(All, LocaleChoice,
                         ::testing::Values(LocaleCase{"zh_CN.UTF-8", "strings_zh_cn.xml"},
                                           LocaleCase{"zh_TW.UTF-8", "strings_zh_tw.xml"},
                                           LocaleCase{"zh_HK.UTF-8", "strings_en_us.xml"},
                                           LocaleCase{"de_DE.UTF-8", "strings_en_us.xml"},
                                           LocaleCase{"C", "strings_en_us.xml"}));

// Each shipped file must load and hold both of these keys.
TEST(LangStrings, ShippedFilesHoldTheProgramsTexts)
{
    const std::string dir = ombrix_test::SourcePath("values_bsd/");
    std::map<std::string, size_t> counts;
    for (const char* f : {"strings_en_us.xml", "strings_zh_cn.xml", "strings_zh_tw.xml"}) {
        ASSERT_TRUE(LoadLanguageStringsFrom(dir + f)) << f;
        EXPECT_FALSE(GetLangString("TQ_UI_MSG_BIND_BC").empty()) << f;
        EXPECT_FALSE(GetLangString("TQ_NAS_PPC_13016_1").empty()) << f;
    }
}

// LocalizeText turns a backslash-n into a newline, while LocalizeTextPlain keeps it as typed. An
// unknown key leaves the label empty. A line edit's placeholder is localised too. The last call
// only checks that a null widget is accepted.
TEST(LangStrings, LocalisersReplaceKeysByTexts)
{
    ombrix_test::EnsureApp();
    ASSERT_TRUE(LoadLanguageStringsFrom(writeFile(
        "<resources><string name=\"A\">first\\nsecond</string><string name=\"H\">hint</string></resources>")));
    QLabel label(QStringLiteral("A"));
    LocalizeText(&label);
    EXPECT_EQ(label.text(), QStringLiteral("first\nsecond"));
    QLabel plain(QStringLiteral("A"));
    LocalizeTextPlain(&plain);
    EXPECT_EQ(plain.text(), QStringLiteral("first\\nsecond"));
    QLabel missing(QStringLiteral("NOPE"));
    LocalizeText(&missing);
    EXPECT_TRUE(missing.text().isEmpty());
    QLineEdit edit;
    edit.setPlaceholderText(QStringLiteral("H"));
    LocalizeTextPlain(&edit);
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("hint"));
    LocalizeText(nullptr);
}

}  // namespace
