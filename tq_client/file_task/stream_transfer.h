// Streamed file transfers with resumption: downloads into a local folder
// (partial and record files beside the final name, partial_names.h) and
// uploads that send only the parts the box reports missing. One thread and
// one connection per part. The task records live in the router task's
// download and upload lists while the transfer runs and are freed by it.
#pragma once

#include <cstdint>
#include <string>

#include "tq_client/session/router_task.h"

// Bytes per socket read or write of a stream: large enough that system calls
// and progress notes are not what limits a fast link.
inline constexpr size_t kStreamChunk = 256 * 1024;

// What a folder listing said of a remote file. When both are known a
// download asks for its bytes at once, without a size query; an answer that
// does not match them (the file changed since the listing) is not trusted
// and the download starts again from a size query.
struct ListedFile {
    int64_t size = -1;
    int64_t modifyTime = 0;  // seconds since 1970
    bool known() const { return size >= 0 && modifyTime != 0; }
};

// Downloads the box file `remotePath` into `localFolder`. The local name is
// the remote path's last component, made unique; a component that is empty,
// "." or ".." is refused with TQ_ERR_ARGUMENT. 0 when the final file exists,
// TQ_CANCELLED when cancelled, else a device-link code. rt null: the running
// service's router task. `callback` runs on a part thread after each chunk.
int tqFDownload(router_task* rt, const std::string& remotePath, const void* handle, const std::string& localFolder,
                tq_stream_callback callback = nullptr, void* user = nullptr, const ListedFile& listed = {});
// Asks the box for the size and time (seconds since 1970) of `remotePath`,
// the facts a download is taken from. 0, or a device-link code.
int tqFStat(const std::string& remotePath, int64_t& size, int64_t& modifyTime);
// Marks every download with `handle` cancelled.
void tqFDownloadTaskCancel(const void* handle);

// Uploads `localPath` to the box path `remotePath`. 0 when every missing part
// was sent, TQ_CANCELLED when cancelled, else a code.
int TQ_FileUpload(router_task* rt, uint32_t seq, tq_stream_callback callback, const std::string& localPath,
                  const std::string& remotePath, void* user = nullptr);
void tqFStreamUploadTaskCancel(uint32_t seq);
void tqFStreamUploadAllTaskCancel();
