// The record file kept beside a partial download (N + ".tqc.cfg"): one
// 40-byte little-endian record per part, no header. Values are plain; the
// caller owns the file descriptors it passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace filetask {

constexpr size_t kRecordSize = 40;

struct DownloadRecord {
    int32_t index = 0;
    int64_t start = 0;
    int64_t current = 0;  // first byte not yet written
    int64_t end = 0;      // exclusive
};

void EncodeRecord(const DownloadRecord& r, unsigned char out[kRecordSize]);
DownloadRecord DecodeRecord(const unsigned char in[kRecordSize]);

// Complete records of a record file, in reverse file order; a trailing
// partial record is ignored. Empty when the file cannot be read.
std::vector<DownloadRecord> ReadRecordFile(const std::string& path);

// Rewrites the whole file from its start (records in `records` order).
// 0, or TQ_ERR_LOCAL_FILE.
int WriteRecords(int fd, const std::vector<DownloadRecord>& records);

// What a partial download was taken from, kept in the identity file beside
// the record file (partial_names.h). The partial file is trusted only when
// every member matches the box's answer now and the download's own id; the
// record file itself keeps its plain layout.
struct DownloadIdentity {
    std::string downloadId;  // PartialNames::id
    std::string deviceId;
    std::string path;  // remote path
    int64_t size = -1;
    int64_t modifyTime = 0;
    bool operator==(const DownloadIdentity&) const = default;
};

// False when the file is missing, a link, or not one identity.
bool ReadIdentityFile(const std::string& path, DownloadIdentity& out);
// 0, or TQ_ERR_LOCAL_FILE (also when `path` is a link).
int WriteIdentityFile(const std::string& path, const DownloadIdentity& id);

}  // namespace filetask
