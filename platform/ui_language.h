// The language of the user interface, as the locale environment tells it.
// Returned texts are string literals (static storage).
#pragma once

namespace platform {

constexpr int kLangIdChinese = 2052;      // zh_CN
constexpr int kLangIdChineseTw = 1028;    // zh_TW
constexpr int kLangIdChineseHk = 3076;    // zh_HK
constexpr int kLangIdEnglish = 1033;

// From LC_ALL, then LC_MESSAGES, then LANG: zh_CN* gives 2052, zh_TW* 1028,
// anything else (or nothing set) English.
int GetUserDefaultUILanguage();

// Like GetUserDefaultUILanguage, but also tells zh_HK (3076) apart; the log
// set-up switches the C library locale for all three Chinese variants.
int GetSystemDefaultLangID();

// The language code the web and update services expect: "zh" for 2052,
// "zh_tw" for 1028, "en" otherwise.
const char* LanguageCodeFor(int langId);
// LanguageCodeFor(GetUserDefaultUILanguage()).
const char* UiLanguageCode();

}  // namespace platform
