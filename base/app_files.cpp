/*
 * Keeps the login markers as files in the cache sub-folder: a marker is set when its file exists,
 * whatever it holds, and the dev file holds the device id as text. When the cache folder path
 * comes back empty, every call here fails, returns empty or does nothing.
 */
#include "base/app_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/easy_log.h"
#include "base/file_io.h"
#include "base/settings.h"

namespace settings {

namespace {

std::string cacheFile(const char* name)
{
    const std::string folder = AppDataSubFolder(kFolderCache);
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::string markerPath(Marker marker)
{
    return cacheFile(marker == Marker::Auto ? "auto" : "pass");
}

}  // namespace

bool MarkerPresent(Marker marker)
{
    const std::string path = markerPath(marker);
    if (path.empty()) {
        return false;
    }
    // The password marker is checked a few times: the login views may be
    // writing it from another thread just then.
    const int tries = (marker == Marker::Pass) ? 3 : 1;
    // The tries follow one another with no pause between them.
    for (int i = 0; i < tries; ++i) {
        if (access(path.c_str(), F_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool SetMarker(Marker marker)
{
    const std::string path = markerPath(marker);
    if (path.empty()) {
        return false;
    }
    // Without O_TRUNC an existing marker keeps whatever it holds; a new one is readable and
    // writable by its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void ClearMarker(Marker marker)
{
    const std::string path = markerPath(marker);
    if (!path.empty()) {
        // The result is not checked: a marker that is already gone stays cleared.
        unlink(path.c_str());
    }
}

std::string ReadDeviceMarker()
{
    const std::string path = cacheFile("dev");
    if (path.empty()) {
        return {};
    }
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        return {};
    }
    char buf[kDeviceMarkerMax];
    // At most 100 bytes are read, the same limit WriteDeviceMarker keeps, so a longer file yields
    // only its first 100 bytes.
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string id(buf, n);
    // Text: anything after a NUL is not part of the id.
    const size_t nul = id.find('\0');
    if (nul != std::string::npos) {
        id.resize(nul);
    }
    return id;
}

bool WriteDeviceMarker(const std::string& deviceId)
{
    if (deviceId.size() > kDeviceMarkerMax) {
        CEasyLog::LogErrMsg("device id too long for the dev file: ", static_cast<int>(deviceId.size()));
        return false;
    }
    const std::string path = cacheFile("dev");
    return !path.empty() && base::WriteWholeFile(path, deviceId) == 0;
}

void DeleteDeviceMarker()
{
    const std::string path = cacheFile("dev");
    if (!path.empty()) {
        unlink(path.c_str());
    }
}

}  // namespace settings
