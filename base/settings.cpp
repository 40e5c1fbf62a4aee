/*
 * A lookup tries an environment variable, then the user's settings file, then the installation's
 * file, and finally the caller's default; json-c parses the files on every call. The folder
 * helpers build on the platform's application data folder.
 */
#include "base/settings.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/app_folder.h"

namespace settings {

namespace {

// Letters and digits are upper-cased and every other character becomes '_', so "app_id" gives the
// prefix plus "APP_ID".
std::string environmentName(const std::string& key)
{
    std::string name = "OMBRIX_";
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        name.push_back(std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_');
    }
    return name;
}

struct JsonDeleter {
    void operator()(json_object* o) const { json_object_put(o); }
};

// Files are read on every look-up: settings are read a handful of times at
// start, and a test may point APPDATA elsewhere between look-ups.
bool fromFile(const std::string& path, const std::string& key, std::string& value)
{
    std::unique_ptr<json_object, JsonDeleter> root(json_object_from_file(path.c_str()));
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        return false;
    }
    json_object* item = nullptr;
    // json-c stores a JSON null as a null pointer, so a key set to null counts as absent and the
    // next source is tried.
    if (!json_object_object_get_ex(root.get(), key.c_str(), &item) || item == nullptr) {
        return false;
    }
    // Numbers and booleans are taken as their JSON text, while arrays and objects are refused. The
    // text belongs to item, so it is copied into value before root is released.
    switch (json_object_get_type(item)) {
    case json_type_string:
    case json_type_int:
    case json_type_double:
    case json_type_boolean:
        value = json_object_get_string(item);
        return true;
    default:
        return false;
    }
}

bool fromUserFile(const std::string& key, std::string& value)
{
    const std::string folder = AppDataFolder();
    return !folder.empty() && fromFile(folder + "/settings.json", key, value);
}

// The file the installation writes: service addresses and accounts that
// must not be compiled into the program.
bool fromSystemFile(const std::string& key, std::string& value)
{
    return fromFile(SystemSettingsFile(), key, value);
}

}  // namespace

std::string SystemSettingsFile()
{
    if (const char* path = std::getenv("OMBRIX_SYSTEM_SETTINGS")) {
        return path;
    }
    return std::string(OMBRIX_SYSCONFDIR) + "/ombrix/settings.json";
}

std::string AppDataFolder()
{
    return platform::AppDataFolder();
}

std::string AppDataSubFolder(const std::string& name)
{
    const std::string root = AppDataFolder();
    if (root.empty()) {
        return {};
    }
    std::string path = root;
    // A separator is added unless name already starts with one, so "logs" and "/logs" give the
    // same path.
    if (name.empty() || (name[0] != '/' && name[0] != '\\')) {
        path += "/";
    }
    path += name;
    platform::MakeFolders(path);
    return path;
}

std::string Get(const std::string& key, const std::string& defaultValue)
{
    // A variable that is set wins, even when it is empty.
    if (const char* env = std::getenv(environmentName(key).c_str())) {
        return env;
    }
    std::string value;
    if (fromUserFile(key, value) || fromSystemFile(key, value)) {
        return value;
    }
    return defaultValue;
}

int GetInt(const std::string& key, int defaultValue)
{
    const std::string text = Get(key, {});
    if (text.empty()) {
        return defaultValue;
    }
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Only a whole decimal number in int range is kept; "12abc" or a value past INT_MAX falls back
    // to the default.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return defaultValue;
    }
    return static_cast<int>(v);
}

}  // namespace settings
