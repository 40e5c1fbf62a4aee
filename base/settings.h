// Local settings: the application data folder, its sub-folders and the fixed
// settings (service addresses, application id and secret, broker account...).
//
// A fixed setting is looked up, first to last, in: the environment variable
// "OMBRIX_" + upper-case key, the file "settings.json" in the application data
// folder (an object of strings), the installation's settings file (same form,
// see SystemSettingsFile), the compiled-in default given by the caller.
// Tests point every address at loopback through these.
#pragma once

#include <string>

namespace settings {

// APPDATA/Ombrix when it exists, else the fallback folder (created when
// missing); platform/app_folder.h says what APPDATA and the fallback are on
// this system. Empty when neither can be had.
std::string AppDataFolder();
// AppDataFolder() + "/" + name, created when missing.
std::string AppDataSubFolder(const std::string& name);

// OMBRIX_SYSTEM_SETTINGS when set, else <sysconfdir>/ombrix/settings.json.
std::string SystemSettingsFile();

std::string Get(const std::string& key, const std::string& defaultValue = {});
int GetInt(const std::string& key, int defaultValue);

}  // namespace settings
