// File operations on the current box: storage, folder listings, create,
// rename, exists, delete, copy, search, the vault and the two service
// switches. Each fills a client_info from the current box state and runs one
// exchange (or a short series). Results are 0, a device-link code or the
// box's positive error. Lists and texts are returned in values the caller
// owns; task records live only while their operation runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tq_client/file_types.h"
#include "tq_client/session/router_task.h"

// Function-mask bit of the single-request listing mode.
inline constexpr uint32_t kFuncMaskWholeListing = 0x40;

// Command 100: the disks (reverse answer order) and the disk direction.
int TQ_FileGetStorage(std::vector<disk_entry>& disks, int& diskDir);

// Command 101: one page (page >= 0) or the whole folder (page < 0), sorted
// on the client when the box asks for it ("needSort") or in the
// single-request mode. sortOrder: 0/1 name, 2/3 time, 4/5 size; even
// ascending, odd descending. A whole folder claiming more than
// kMaxListingPages pages is refused at the box's first answer, and a listing
// growing above maxEntries entries as soon as a page takes it there; both
// with TQ_ERR_NO_MEMORY.
int TQ_FileGetListByPage(int page, const std::string& path, int length, int sortOrder, file_list& out,
                         size_t maxEntries = kMaxListingEntries);
// Command 203: one page of a vault folder, unsorted.
int tqEGetFileListByPage(int page, const std::string& path, int length, int sortOrder, file_list& out);

int TQ_FileMkdir(const std::string& path);
int tqFRename(const std::string& oldPath, const std::string& newPath);
// 0 when the path exists, else the box's error.
int TQ_FileIsExist(const std::string& path);
// Command 109, waits up to 20 s.
int TQ_FileDelete(const std::string& path);
// Command 206, waits up to 20 s.
int TQ_Encrypt_File_Delete(const std::string& path);

// Copy (110) with the keep-alive; progress arrives as pushes (112) that the
// status listener hands to `callback` through the task in rt's task list.
// rt null: the running service's router task. `user` is stored in the task.
int tqFCopy(router_task* rt, uint32_t seq, const std::string& srcPath, const std::string& desPath,
            tq_task_callback callback, void* user = nullptr);
void tqFCopyTaskCancel(uint32_t seq);

// Move out of the vault (205); `callback` runs after each progress answer.
int tqFDecrypt(router_task* rt, uint32_t seq, const std::string& vaultPath, const std::string& desPath,
               tq_task_callback callback, void* user = nullptr);
void tqFEncryptTaskCancel(uint32_t seq);

// Search (113); each batch with entries is left in task->results (with
// hasResults set) before `callback` runs; the callback takes it over.
int tqFSearch(router_task* rt, uint32_t seq, const std::string& searchString, const std::string& searchPath,
              int currentOnly, tq_task_callback callback, void* user = nullptr);
void tqFSearchTaskCancel(uint32_t seq);

// Vault: state (-1 when the exchange failed), open (the current token is
// copied out), hint, folder path.
int tqVaultGetStatus(int& state);
int tqVaultLogin(const std::string& password, std::string& token);
int tqVaultGetTips(std::string& tips);
int tqVaultGetPath(std::string& path);

// Service switches.
int tqRGetBTEnabled(int& state);
int tqRSetBTEnabled();
int tqRGetVeyncEnabled(int& state);
int tqRSetVerysyncEnabled();

// Disk binding: the box's bind status and the disks it offers (130); binding
// (initialising) one of them by its name (131).
int tqFGetDiskBind(int& bindStatus, std::vector<bind_disk>& disks);
int tqFBindDisk(const std::string& diskName);
