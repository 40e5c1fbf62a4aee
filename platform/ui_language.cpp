/*
 * Maps the POSIX messages locale to a Windows-style language id and to a short language code.
 * messagesLocale picks the first set locale variable, hasTerritory normalises it and compares it
 * with a fixed language and territory pair, and the public functions try their pairs in turn,
 * falling back to English.
 */
#include "platform/ui_language.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

// POSIX order: the first non-empty of LC_ALL, LC_MESSAGES, LANG decides.
std::string messagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            return v;
        }
    }
    // An empty result matches no territory, so every caller then ends up with English.
    return {};
}

// "zh_CN.UTF-8", "zh-cn" and "ZH_CN@x" all name the same territory.
bool hasTerritory(const std::string& locale, const char* lang, const char* territory)
{
    std::string norm;
    for (char c : locale) {
        if (c == '.' || c == '@') {
            break;
        }
        // Example: "zh-CN.UTF-8" becomes "zh_cn" before the dot stops the loop, and that equals
        // "zh" + "_" + "cn".
        norm.push_back(c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return norm == std::string(lang) + "_" + territory;
}

}  // namespace

int GetUserDefaultUILanguage()
{
    const std::string locale = messagesLocale();
    if (hasTerritory(locale, "zh", "cn")) {
        return kLangIdChinese;
    }
    if (hasTerritory(locale, "zh", "tw")) {
        return kLangIdChineseTw;
    }
    return kLangIdEnglish;
}

int GetSystemDefaultLangID()
{
    const std::string locale = messagesLocale();
    // Hong Kong is checked only here; GetUserDefaultUILanguage itself maps zh_HK to English.
    if (hasTerritory(locale, "zh", "hk")) {
        return kLangIdChineseHk;
    }
    return GetUserDefaultUILanguage();
}

const char* LanguageCodeFor(int langId)
{
    switch (langId) {
    case kLangIdChinese:
        return "zh";
    case kLangIdChineseTw:
        return "zh_tw";
    // kLangIdChineseHk and kLangIdEnglish both land here and give "en".
    default:
        return "en";
    }
}

const char* UiLanguageCode()
{
    return LanguageCodeFor(GetUserDefaultUILanguage());
}

}  // namespace platform
