#include "tq_client/file_task/local_name.h"

#include <sys/stat.h>

#include <cstdio>

namespace filetask {

namespace {

bool exists(const std::string& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool IsLocalName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool LocalNameFor(const std::string& folder, const std::string& remotePath, std::string& out)
{
    size_t cut = remotePath.find_last_of("/\\");
    std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
    if (!IsLocalName(name) || folder.empty()) return false;
    out = folder;
    if (out.back() != '/')
        out.push_back('/');
    out += name;
    return true;
}

std::string UniqueLocalName(const std::string& path)
{
    if (!exists(path))
        return path;
    // Split at the last dot of the file name only: a dot in a folder name
    // must not move the counter into the folder part.
    size_t slash = path.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    std::string stem = path;
    std::string ext;
    if (dot != std::string::npos && dot >= nameStart) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    for (int i = 1;; ++i) {
        std::string candidate = stem + "(" + std::to_string(i) + ")" + ext;
        if (!exists(candidate))
            return candidate;
    }
}

}  // namespace filetask
