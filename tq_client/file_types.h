// Results of listings, searches and storage queries: file entries, the
// file_list page and disk entries. Plain values; the record that holds them
// (usually a client_info) owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct file_entry {
    int64_t size = 0;      // "size" or "fileSize"; 0 for folders
    int32_t time = 0;      // "data" or "fileData", seconds since 1970
    uint8_t isFolder = 0;  // the box's 16 is stored as 1
    std::string name;      // "name" or "fileName"
    std::string sortKey;   // derived from the name by the sort rules, up to 800 bytes
    std::string path;      // "path" or "filePath"
    std::string file_uuid;
    uint8_t hidden = 0;  // truth value of "attr"
    // Members of the type listings only.
    int32_t count = 0;  // "count" of a type listing entry
    int32_t parent_id = 0;
    int32_t parent_attr = 0;
};

// Bounds of one listing, so a box that claims endless pages or entries
// cannot fill the memory: pages of one whole-folder walk, entries of one
// listing (callers walking a tree pass what is left of their own bound).
inline constexpr int kMaxListingPages = 10000;
inline constexpr size_t kMaxListingEntries = 1000000;

struct file_list {
    int32_t count = 0;  // entries of this page
    int32_t totalCount = 0;
    int32_t totalPage = 0;
    int32_t pageSize = 0;             // type listings
    int32_t folderCount = 0;          // entries with isFolder 1
    int64_t totalSize = 0;            // type listings
    int32_t needSort = 0;             // listing answers: 1 when the client must sort
    std::vector<file_entry> entries;  // in list order
};

// Sizes in kilobytes (units of 1,024 bytes) as the box reports them.
struct disk_entry {
    std::string displayName;
    std::string path;
    int64_t size = 0;
    int64_t avSize = 0;
    int32_t diskType = 0;
    int32_t rw = 1;  // 1 when absent
    int32_t auth = 0;
    std::string fsType = "UNKNOWN";  // when absent
    int32_t pid = 0;                 // administration disk list only
    int32_t vid = 0;
};

// A byte range an upload or backup still lacks ("incompleteInfo").
struct incomplete_range {
    int64_t start = 0;
    int64_t end = 0;
};

// One disk of the disk binding answer ("BindDiskInfo").
struct bind_disk {
    std::string disk_name;
    int32_t diskSize = 0;
    int32_t diskAvSize = 0;
    int32_t deviceSize = 0;
};
