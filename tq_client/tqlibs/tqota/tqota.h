// Firmware update information file (json.txt): which box models and firmware
// versions this client has connected to. Read returns a cJSON tree the caller
// owns and frees with cJSON_Delete.
#pragma once

#include <cjson/cJSON.h>

struct FWInfo {
    char name[32] = {};     // box customCode
    char version[32] = {};  // box versionCode
    int versionFlag = 0;
};

// Adds or replaces the "Connected" entry named info->name. 0; -1 when the file
// cannot be written; -3 without a "Connected" member; -5 on a missing argument.
int tqotaSaveFWInfo(const FWInfo* info, const char* path);
// The parsed file, or null (logged) when it cannot be read or parsed.
cJSON* tqotaReadFile(const char* path);
