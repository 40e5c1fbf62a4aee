// HTTP from the box's web port for the picture loader: the size of a file
// and byte ranges of it appended to a partial file. libcurl easy handles,
// one per call, on the caller's thread; `cancel` (may be null) stops a
// transfer between blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace media {

// Size by a HEAD request: up to 7 tries 300 ms apart; an answer 4xx ends at
// once (the file will not appear by asking again). -1 when unknown.
int64_t RemoteSize(const std::string& url, const std::atomic<int>* cancel);

// Appends bytes from..to (to < 0: to the end) of `url` to `file`, whose size
// must be `from`. A server that ignores the range for from > 0 is refused.
// Returns the libcurl code (0 when the range arrived whole).
int FetchRange(const std::string& url, const std::string& file, int64_t from, int64_t to,
               const std::atomic<int>* cancel);

// Size of a local file, 0 when missing.
int64_t LocalSize(const std::string& file);

}  // namespace media
