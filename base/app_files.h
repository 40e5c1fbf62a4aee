// The small files that remember the automatic login, kept in the `cache`
// sub-folder of the application data folder, and the names of the
// sub-folders themselves.
#pragma once

#include <string>

namespace settings {

constexpr const char* kFolderDb = "db";
constexpr const char* kFolderCache = "cache";
constexpr const char* kFolderTqls = "tqls";
constexpr const char* kFolderTmp = "tmp";

constexpr size_t kDeviceMarkerMax = 100;

enum class Marker {
    Auto,  // "auto": log in automatically at start
    Pass,  // "pass": remember the account's password
};

bool MarkerPresent(Marker marker);
// Creates the empty marker file; false when it cannot be made.
bool SetMarker(Marker marker);
void ClearMarker(Marker marker);

// The `dev` file: the device id of the box to log in to automatically.
// Empty when there is none.
std::string ReadDeviceMarker();
// Replaces the whole previous content. Ids longer than 100 bytes are
// refused (false) rather than stored cut, which would name another box.
bool WriteDeviceMarker(const std::string& deviceId);
void DeleteDeviceMarker();

}  // namespace settings
