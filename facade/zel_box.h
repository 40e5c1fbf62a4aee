// Box services and state through the facade: the BT download and VerySync
// switches, firmware version, administrator password (state and setting),
// the disk binding (the disks a new box offers, binding one), and the vault
// (state, unlock, hint, path, listing, move out, delete, cancel).
// Texts are returned in the caller's strings; lists hold new records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facade/zel_records.h"

bool zel_tqRGetBTEnabled(int& flag);
bool zel_tqRSetBTEnabled();
bool zel_tqRGetVeyncEnabled(int& flag);
// Switches VerySync on (the library's own call has the older name).
bool zel_tqRSetVerysyncEnabled();
// Appends the firmware version (at most 63 bytes) to `version`.
bool zel_GetVersion(std::string& version);
// flag = 1 when the box reports an administrator password.
bool zel_getGetPasswordStatus(int& flag);
// Sets the administrator password of a newly prepared box. 0 or a code.
int zel_setAdminPassword(const std::string& password);

// One disk a box offers for binding; sizes as the box reports them.
struct ZelBindDisk {
    std::string name;
    int64_t size = 0;
    int64_t availableSize = 0;
};
struct ZelDiskBinding {
    int status = 0;  // the box's "BindStatus"; 0: no disk bound yet
    std::vector<ZelBindDisk> disks;
};
// Reads the disk binding of the current box. 0 or a code.
int zel_getDiskBinding(ZelDiskBinding& out);
// Binds (initialises) the named disk. 0 or a code.
int zel_bindDisk(const std::string& diskName);

bool zel_tqVaultIsOpen();
// Unlocks the vault; `token` receives the session token (at most 127 bytes).
int zel_tqVaultLogin(const std::string& password, std::string& token);
// Logs in with the device's name and tunnel UID as client and its password;
// `answer` receives the token (at most 127 bytes).
int zel_vaultAccountCheck(const ZelDevice& device, std::string& answer);
// Up to `attempts` tries, 100 ms apart, of the account check then the
// unlock; 0 at the first try in which both succeed, else the last code.
int zel_vaultUnlock(const std::string& vaultPassword, const ZelDevice& device, int attempts, std::string& token);
bool zel_tqVaultGetTipsN(std::string& tips);
bool zel_tqVaultGetPathN(std::string& path);
bool zel_tqVaultGetPath(std::string& path);
int zel_tqEGetFileListByPage(const std::string& path, int page, int count, int order, ZelFileList& out, int& total);
// Moves a vault entry out to `desPath`, reporting to the vault hook. Relogin.
int zel_tqFDecryptN(uint32_t seq, const std::string& srcPath, const std::string& desPath);
int zel_vaultDelete(const std::string& path);
bool zel_tqFEncryptTaskCancelN(uint32_t seq);
