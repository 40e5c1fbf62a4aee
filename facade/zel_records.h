// The application's records: a box (ZelDevice), a file entry (ZelFile), a
// remembered account (ZelUser), a recycle-bin entry and a share. Plain
// records, always held by std::shared_ptr; a list of them owns its entries
// together with every worker that still holds one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Connection modes of a ZelDevice.
inline constexpr int32_t kZelModeLan = 0;
inline constexpr int32_t kZelModeTunnel = 1;

// ZelFile kinds the facade sets; the views classify files further.
inline constexpr int32_t kZelKindUnclassified = 11;
inline constexpr int32_t kZelKindFolder = 9;
inline constexpr int32_t kZelKindStorage = 12;

struct ZelDevice {
    bool selected = false;
    std::string deviceId;
    std::string deviceType;
    bool online = false;
    int32_t connectionMode = kZelModeLan;
    std::string tunnelUid;
    std::string host;
    std::string firmwareVersion;
    // Storage records only, in kilobytes as the box reports them.
    int64_t usedSpace = 0;
    int64_t availableSpace = 0;
    int64_t totalSpace = 0;
    std::string name;
    std::string account;
    std::string password;  // secret: never logged
    std::string mac;
    int32_t servicePort = 0;  // 0 means 13111
    std::string clientHostName;
    std::string clientProcessorId;
};

struct ZelFile {
    std::string name;
    std::string path;
    uint32_t createdAt = 0;  // tick count when made, to age cached listings
    int32_t kind = kZelKindUnclassified;
    uint8_t state = 0;
    int32_t date = 0;
    int64_t size = 0;
    int64_t available = 0;  // storage roots only
    int32_t category = 0;
};

// One remembered account; its name is the bind code.
struct ZelUser {
    std::string name;
    std::string password;  // secret: never logged
    std::string area;
    std::string displayName;
};

struct RecycleFile {
    int32_t id = 0;
    int32_t type = 0;
    int32_t size = 0;
    int32_t time = 0;
    std::string name;
    std::string path;
    int32_t category = 0;
    int32_t state = 0;
    bool selected = false;
    bool folder = false;
};

struct ShareFile {
    int32_t id = 0;
    std::string fileName;  // empty: the shared file was deleted
    std::string path;
    std::string link;
    int32_t time = 0;
    int32_t validity = 0;
    bool selected = false;
    int32_t state = 0;
    std::string password;  // secret; empty for a public link
};

using ZelDevicePtr = std::shared_ptr<ZelDevice>;
using ZelFilePtr = std::shared_ptr<ZelFile>;
using ZelUserPtr = std::shared_ptr<ZelUser>;
using RecycleFilePtr = std::shared_ptr<RecycleFile>;
using ShareFilePtr = std::shared_ptr<ShareFile>;

using ZelDeviceList = std::vector<ZelDevicePtr>;
using ZelFileList = std::vector<ZelFilePtr>;
using ShareFileList = std::vector<ShareFilePtr>;
