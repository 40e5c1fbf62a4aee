// The language of the user interface, as the locale environment tells it.
#pragma once

namespace platform {

constexpr int kLangIdChinese = 2052;      // zh_CN
constexpr int kLangIdChineseTw = 1028;    // zh_TW
constexpr int kLangIdEnglish = 1033;

// From LC_ALL, then LC_MESSAGES, then LANG: zh_CN* gives 2052, zh_TW* 1028,
// anything else (or nothing set) English.
int GetUserDefaultUILanguage();

}  // namespace platform
