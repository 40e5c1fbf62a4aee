/*
 * Validates the login view's account forms and returns the message key of the first failure, or an
 * empty string when all pass. The form checks run the phone check first, then the password pair,
 * then the code. AccountLogin ignores its inputs, clears errorText and returns -1.
 */
#include "login/account_checks.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t kPhoneMin = 5;

}  // namespace

std::string CheckPhone(const std::string& phone)
{
    if (phone.empty()) {
        return "TQ_UI_LOGINVIEW_MSG_PHONEEMPTY";
    }
    // Cast to unsigned char keeps isdigit defined for bytes above 127. Example: "12345" passes,
    // while "1234" and "12a45" fail.
    const bool digits = std::all_of(phone.begin(), phone.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || phone.size() < kPhoneMin || phone.size() > size_t(kAccountPhoneMax)) {
        return "TQ_UI_LOGINVIEW_MSG_PHONEERR";
    }
    return {};
}

std::string CheckNewPasswords(const std::string& password, const std::string& again)
{
    // Lengths are checked before equality, so a short pair reports the length error even when the
    // two differ.
    if (password.size() < size_t(kAccountPasswordMin) || again.size() < size_t(kAccountPasswordMin)) {
        return "TQ_UI_LOGINVIEW_MSG_PWDLENERR";
    }
    if (password != again) {
        return "TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL";
    }
    return {};
}

std::string CheckCodeForm(const std::string& phone, const std::string& code)
{
    std::string key = CheckPhone(phone);
    // An empty code is reported only once the phone passes.
    if (key.empty() && code.empty()) {
        key = "TQ_UI_LOGINVIEW_MSG_CODEEMPTY";
    }
    return key;
}

std::string CheckPasswordForm(const std::string& phone, const std::string& password, const std::string& again,
                              const std::string& code)
{
    std::string key = CheckPhone(phone);
    if (key.empty()) {
        key = CheckNewPasswords(password, again);
    }
    if (key.empty() && code.empty()) {
        key = "TQ_UI_LOGINVIEW_MSG_CODEEMPTY";
    }
    return key;
}

int AccountLogin(const std::string&, const std::string&, const std::string&, std::string& errorText)
{
    errorText.clear();
    return -1;
}
