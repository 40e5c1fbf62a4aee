// Box path -> real path under the emulator's --root. Header-only so tests can
// check it without a running emulator.
#pragma once

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace boxsim {

// Maps "/disk1/a/b" (either separator) below `root`. Refuses ".." components,
// NUL bytes, and any existing prefix whose real location (symlinks followed)
// lies outside the root. Missing tails are allowed (creates, uploads).
// Returns 0, or `refused`.
inline int resolveBoxPath(const std::string& root, const std::string& boxPath, std::string& realPath, int refused)
{
    if (root.empty() || boxPath.find('\0') != std::string::npos) return refused;
    std::string rel;
    size_t i = 0;
    while (i <= boxPath.size()) {
        size_t j = boxPath.find_first_of("/\\", i);
        if (j == std::string::npos) j = boxPath.size();
        std::string part = boxPath.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return refused;
        rel += "/" + part;
    }
    char rootBuf[PATH_MAX];
    if (!realpath(root.c_str(), rootBuf)) return refused;
    const std::string realRoot = rootBuf;
    const std::string candidate = realRoot + rel;
    // The deepest existing ancestor decides: a symlink on the way must stay inside.
    std::string probe = candidate;
    for (;;) {
        char buf[PATH_MAX];
        if (realpath(probe.c_str(), buf)) {
            const std::string real = buf;
            if (real != realRoot && real.compare(0, realRoot.size() + 1, realRoot + "/") != 0) return refused;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return refused;
        size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || probe.size() <= realRoot.size()) return refused;
        probe.resize(slash);
    }
    realPath = candidate;
    return 0;
}

}  // namespace boxsim
