// client_info: the per-request record of the device link. An operation resets
// it, fills connection and arguments, a codec builder turns it into the
// request text (retstr), the transport stores the answer (recv_buf) and a codec
// reader fills the result fields. The record owns every text and list in it;
// the task, progress and cancel references belong to the operation that set them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tq_client/file_types.h"

// One service port of the box (session command 4).
struct service_port {
    std::string name;
    int32_t port = 0;
};

// Firmware offer (file commands 163, 164: "verinfo", "delay", "force").
struct soft_version_info {
    std::string product;  // "productId"
    std::string version;
    std::string description;
    int64_t size = 0;
};

// Firmware upgrade progress (file command 165).
struct upgrade_progress {
    int32_t process = 0;
    int32_t total = 0;
    std::string deviceId;
    std::string target_ver;
    std::string current_ver;
};

// Cloud account binding held by the box (file commands 226, 227).
// access_token is a secret: never logged.
struct account_binding {
    std::string device_id;
    std::string access_token;
    std::string path;
    int64_t total = 0;
    int64_t used = 0;
};

// Administration records (router commands).
struct wifi_radio {
    int32_t wifi_type = 0;  // 1 or 2
    int32_t disabled = 0;
    std::string ssid;
    int32_t encrypt = 0;
    int32_t tkip_aes = 0;
    std::string wifi_password;
};

struct wifi_settings {
    std::vector<wifi_radio> radios;  // at most two; the builder of 22 needs one
    std::string mac;
    std::string addr;
    std::string netmask;
    std::string bcast;
};

struct remote_ap_info {
    int32_t is_connect = 0;
    std::string mac;
    std::string ssid;
    std::string password;
    int32_t channel = 0;
    int32_t encrypt = 0;
    int32_t tkip_aes = 0;
    std::string addr;
    std::string netmask;
    std::string bcast;
    std::string gateway;
};

struct wired_settings {
    int32_t mode = 0;
    int32_t is_cable_in = 0;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string mac;
};

struct wlan_entry {
    std::string ssid;
    std::string mac;
    int32_t channel = 0;
    int32_t encrypt = 0;
    int32_t tkip_aes = 0;
    int32_t wifi_signal = 0;
    int32_t record = 0;
    std::string password;  // present when record is non-zero
};

inline constexpr size_t kWlanListMax = 100;

struct share_service {  // file sharing (34, 35) and media sharing (36, 37)
    std::string user;
    std::string password;
    int32_t port = 0;
    std::string name;
    std::string path;
    int32_t status = 0;
    int32_t anonymous_en = 0;
    int32_t enable = 0;
};

struct ota_identity {  // command 54
    char customCode[32] = {};
    char versionCode[32] = {};
    char mac[32] = {};
    int32_t version_flag = 0;
    int32_t time = 0;
};

struct router_info {
    wifi_settings wifi;
    remote_ap_info ap;
    wired_settings wired;
    std::vector<wlan_entry> wlanList;  // "count of entries" is wlanList.size()
    int32_t wlanConMode = 0;           // 25 "value"
    int32_t power = 0;
    int32_t power_status = 0;
    share_service fileShare;
    share_service mediaShare;
    int32_t disable = 0;      // 46, 47
    int32_t is_internet = 0;  // 49
    int32_t time_value = 0;   // 50
    int32_t time_zone = 0;
    int32_t sync = 0;  // 51
    int32_t clean_cache = 0;
    std::string fw_version;      // 52
    ota_identity ota;            // 54
    int32_t version_flag = 0;    // 55, 56
    int32_t detect_st = 0;       // 61
    int32_t disk_st = 0;         // 60, 61
    int32_t wifi_type = 0;       // 62, 63
    int32_t safe_exit_flag = 0;  // 64, 65
    std::string key;             // 72
    int32_t reboot_time = 0;     // 75
};

struct client_info {
    // connection
    char ip[32] = {};
    int32_t port = 0;
    int socket = -1;
    int32_t time_out = 0;  // ms, for each wait on the box
    int32_t funcMask = 0;  // box function mask; bit 0x40 drops "sortType" from listings
    size_t listingCap = 0;  // bytes of a listing answer kept at most; 0 for the default

    // header
    int32_t cmd = 0;
    int32_t seq = 0;        // also the "seq" argument of task commands
    char session[64] = {};  // sent in the header; the box's "session" is copied back
    int32_t error = 0;

    // most common results (also the "status" argument of switch commands)
    int32_t status = 0;
    int32_t statusCode = 0;

    // arguments
    std::string username;
    std::string password;  // secret: never logged
    std::string new_password;
    std::string tips;  // argument of 208/213, result of 214
    std::string safecode;
    uint8_t deviceType = 0;
    std::string deviceUuid;
    std::string deviceName;
    std::string path;     // first path; also result of 215 and 226
    std::string desPath;  // second path ("desPath", "des_path"); 103 sends `path` as "srcPath"
    std::string encrypt_file_path;
    std::string searchString;
    std::string searchPath;
    int32_t currentOnly = 0;
    int32_t fileType = 0;
    int32_t sortType = 0;
    int32_t pageNum = 0;
    int32_t fileNum = 0;
    int64_t offset = 0;
    int64_t length = 0;
    int64_t fileSize = 0;
    int64_t modifyTime = 0;  // seconds since 1970-01-01 UTC
    std::string fileUuid;
    std::string dirName;
    std::string diskName;
    int32_t listenPort = 0;  // "port" of command 17
    int32_t statusFlag = 0;  // argument of 17; login element 2
    int32_t enable = 0;
    int32_t count = 0;
    int32_t contentLen = 0;
    std::string language;                  // 164
    std::vector<std::string> backupUuids;  // 138 request
    account_binding binding;               // 226 result, 227 arguments
    int32_t hidePref = 0;                  // 1: searches keep hidden entries

    // single-value results
    std::string version;   // 1 and login "ver"
    std::string deviceId;  // login element 5
    std::string tqc_ver;   // login element 6
    int32_t funcListFlag = 0;
    uint16_t databaseSign = 0;
    bool sessionUpdated = false;         // login element 0 carried "session"
    std::vector<service_port> services;  // 4

    // file results
    file_list fileList;  // listings and search batches
    std::vector<disk_entry> disks;
    int32_t diskDir = 0;
    int32_t diskStatus = 0;
    int32_t diskRepairStatus = 0;
    int32_t diskInitStatus = 0;
    int64_t contentLength = 0;                 // 106
    int32_t isFolder = 0;                      // 105
    int32_t fileTime = 0;                      // 105 "data"
    std::vector<incomplete_range> incomplete;  // 108, 133
    std::vector<std::string> backupResult;     // 138 "file_uuid"
    int32_t bindStatus = 0;                    // 130
    std::vector<bind_disk> bindDisks;
    int64_t totalSize = 0;   // 121 and progress
    int32_t totalCount = 0;  // 121

    // progress members (copy/delete, vault moves, searches, pushes)
    int32_t taskSeq = 0;  // the "seq" member of an answer's data
    std::string curName;
    int32_t curCount = 0;
    int32_t fileCount = 0;
    int64_t curProgress = 0;
    int32_t listCount = 0;
    int64_t finished_size = 0;
    int64_t total_size = 0;
    int32_t total_num = 0;
    int32_t finished_num = 0;

    // status push (18)
    int32_t dataBaseSeq = 0;
    int32_t scanStatus = 0;

    // firmware
    soft_version_info svi;
    int32_t delay = 0;
    int32_t force = 0;
    upgrade_progress upgrade;

    router_info router;

    // transfer (used by the stream transfers; not owned)
    void* task = nullptr;      // attached task record; its seq is `seq`
    void* progress = nullptr;  // progress record of a stream transfer
    const std::atomic<int>* cancel = nullptr;

    // owned texts
    std::string retstr;    // request text, or kUnknownCmdText
    std::string recv_buf;  // answer text

    // Zero-fills the record: every field back to its initial value, texts freed.
    void reset() { *this = client_info{}; }
};
