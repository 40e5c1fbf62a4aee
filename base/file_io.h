// Whole-file input and output and the folder walk shared by the views,
// the clean-up and the upload scan. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace base {

// Replaces the file's content with `data`. 0, or -1 (logged "create file
// fail" / "write fail"); a failed flush on close also counts as a failure.
int WriteWholeFile(const std::string& path, const std::string& data);
// Reads the whole file into `data`. 0, or -1 (logged "Read file fail").
int ReadWholeFile(const std::string& path, std::string& data);
// Size in bytes of a regular file, or -1.
int64_t FileSize(const std::string& path);

using WalkFileFn = std::function<void(const std::string& path, int64_t size)>;

// Calls `onFile` for every file below `path` (depth first, folders walked
// as they are met), or once for `path` itself when it names a file.
// Symbolic links to folders are not followed, so a link loop cannot make
// the walk endless. False when the path is missing or a folder could not be
// read; the files met before that were still reported.
bool WalkFolder(const std::string& path, const WalkFileFn& onFile);

}  // namespace base
