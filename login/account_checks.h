// Input checks of the account forms (registration, password reset). Each
// answers the language key of the first fault, or "" when the input is fine.
#pragma once

#include <string>

inline constexpr int kAccountPhoneMax = 20;
inline constexpr int kAccountPasswordMin = 8;
inline constexpr int kAccountPasswordMax = 32;

// A phone number: 5 to 20 digits.
std::string CheckPhone(const std::string& phone);
// Phone, then the two passwords (length, equal), then the code.
std::string CheckPasswordForm(const std::string& phone, const std::string& password, const std::string& again,
                              const std::string& code);
// Phone, then the code.
std::string CheckCodeForm(const std::string& phone, const std::string& code);
// The passwords alone: length first, then equality.
std::string CheckNewPasswords(const std::string& password, const std::string& again);

// There is no account service: every account request ends with this key.
inline constexpr const char* kNoAccountServiceKey = "TQ_UI_LOGINVIEW_MSG_NOSERVICE";

// The account login: 0, or a failure with its text. No account service
// exists, so it fails with an empty text.
int AccountLogin(const std::string& area, const std::string& phone, const std::string& password,
                 std::string& errorText);
