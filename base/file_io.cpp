/*
 * Whole-file reads and writes use stdio handles that FilePtr closes on every path, and they log
 * and return -1 on failure. The folder walk stats each entry itself and passes regular files with
 * their sizes to the callback.
 */
#include "base/file_io.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/easy_log.h"

namespace base {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A sub-folder that cannot be opened makes the whole walk return false at once, leaving the rest
// of every parent folder unvisited.
bool walkEntries(const std::string& folder, const WalkFileFn& onFile)
{
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string full = folder + "/" + name;
        struct stat st{};
        if (lstat(full.c_str(), &st) != 0) {
            continue;
        }
        // After stat, st describes the link's target, so a link to a file is reported with the
        // target's size; dangling links and links to folders are skipped.
        if (S_ISLNK(st.st_mode) && (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            TQ_LOG_M("find directory: %s.\n", full.c_str());
            if (!walkEntries(full, onFile)) {
                return false;
            }
        } else if (S_ISREG(st.st_mode)) {
            TQ_LOG_M("find file: %s size:%lld bytes.\n", full.c_str(), static_cast<long long>(st.st_size));
            onFile(full, static_cast<int64_t>(st.st_size));
        }
    }
    return true;
}

}  // namespace

int WriteWholeFile(const std::string& path, const std::string& data)
{
    // The 'e' flag asks glibc for close-on-exec. Because 'w' truncates first, a later failure
    // leaves the file empty or partial.
    FilePtr f(std::fopen(path.c_str(), "wbe"));
    if (!f) {
        CEasyLog::LogErrMsg("create file fail");
        return -1;
    }
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
        CEasyLog::LogErrMsg("write fail");
        return -1;
    }
    // A full disk often shows only when the buffer is flushed.
    if (std::fclose(f.release()) != 0) {
        CEasyLog::LogErrMsg("write fail");
        return -1;
    }
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& data)
{
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    struct stat st{};
    // fstat rejects folders and other non-regular files that fopen can still open for reading.
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        CEasyLog::LogErrMsg("Read file fail");
        return -1;
    }
    std::string out;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        out.append(buf, n);
    }
    if (std::ferror(f.get())) {
        CEasyLog::LogErrMsg("Read file fail");
        return -1;
    }
    // data changes only on success; on failure the caller's buffer keeps its old content.
    data = std::move(out);
    return 0;
}

int64_t FileSize(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool WalkFolder(const std::string& path, const WalkFileFn& onFile)
{
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return false;
    }
    // Any path that is not a folder is reported once with its stat size, not only regular files.
    if (!S_ISDIR(st.st_mode)) {
        onFile(path, static_cast<int64_t>(st.st_size));
        return true;
    }
    std::string folder = path;
    // For example, "/data/x//" becomes "/data/x", while "/" stays as it is, so child paths get a
    // single separator.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return walkEntries(folder, onFile);
}

}  // namespace base
