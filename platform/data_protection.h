// Per-user data protection: secrets stored on disk (session token, saved
// passwords, authorisation codes) are sealed with AES-256-GCM under a random
// key kept in the application data folder with mode 0600.
#pragma once

#include <string>

namespace platform {

// Seals `plain`; the result is binary. Returns 0, or -1 when no key can be
// made or read.
int ProtectData(const std::string& plain, std::string& sealed);

// Opens what ProtectData made. Returns 0, or -1 when `sealed` is not ours
// (plain text from an older file, another user's key, or tampered bytes);
// the caller may then take the input as plain text.
int UnprotectData(const std::string& sealed, std::string& plain);

// Folder that holds the key file "protect.key"; empty means the application
// data folder (platform/app_folder.h). Tests point it elsewhere.
void SetDataProtectionKeyFolder(const std::string& folder);

}  // namespace platform
