#include "UIView/validity_text.h"

#include "UIView/view_text.h"
#include "shell/lang_strings.h"

namespace {

// Whole `unit`s of t, plus one when the whole `next`s beyond them are not 0.
int64_t roundedUp(int64_t t, int64_t unit, int64_t next)
{
    const int64_t whole = t / unit;
    return whole + ((t % unit) / next != 0 ? 1 : 0);
}

}  // namespace

std::string ValidityText(int64_t secondsLeft, const ValidityKeys& keys)
{
    const int64_t t = secondsLeft;
    if (t < 0) return GetLangString("TQ_UI_SHAREVIEW_MSG_INVALID");
    if (t == 0) return GetLangString("TQ_UI_SHAREVIEW_OPT_SHAREFOREVER");
    if (t >= 86400) return FormatLang(keys.days, {std::to_string(roundedUp(t, 86400, 3600))});
    if (t >= 3600) return FormatLang(keys.hours, {std::to_string(roundedUp(t, 3600, 60))});
    return FormatLang(keys.minutes, {std::to_string(roundedUp(t, 60, 1))});
}

namespace {

// A label ending in an ASCII colon is followed by a space, as English writes
// it (the language files keep no trailing spaces); a full-width one is not.
std::string labelText(const char* key)
{
    std::string text = GetLangString(key);
    if (!text.empty() && text.back() == ':') text += ' ';
    return text;
}

}  // namespace

std::string ShareAddressText(const std::string& link, const std::string& password)
{
    std::string text = labelText("TQ_UI_SHAREVIEW_LBL_SHAREADDR") + link;
    if (!password.empty()) text += "  " + labelText("TQ_UI_SHAREVIEW_LBL_SHAREPWD") + password;
    return text;
}
