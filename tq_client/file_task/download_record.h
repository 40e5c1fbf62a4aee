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

}  // namespace filetask
