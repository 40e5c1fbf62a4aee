// Change notification for a whole folder tree, the stand-in for the
// desktop's directory-change reading (over inotify here). Sub-folders made
// after the watch began are watched as they appear. Names are full paths.
#pragma once

#include <cstdint>
#include <string>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

enum class DirChangeAction {
    Added,
    Removed,
    Modified,  // a file that was open for writing was closed
    Renamed,   // oldPath -> path, both inside the tree
};

struct DirChange {
    DirChangeAction action;
    std::string path;
    std::string oldPath;  // Renamed only
};

class DirWatch {
public:
    DirWatch() = default;
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Starts watching `root` and every folder below it. False (errno kept)
    // when the root cannot be watched.
    bool open(const std::string& root);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Watches one more folder now (and what lies below it), so changes made
    // right after this call are seen even before the watch saw the folder
    // appear. May be called from any thread.
    bool addFolder(const std::string& folder);

    // Waits up to `timeoutMs` for changes and appends them in the order they
    // happened. False when the watch broke (the root went away, or a read
    // failed); a time-out with nothing to report is true with no entries.
    bool read(std::vector<DirChange>& out, int timeoutMs);

private:
    void addTree(const std::string& folder);
    void addOne(const std::string& folder);

    std::mutex m_lock;  // over everything below; never held while waiting
    int m_fd = -1;
    int m_rootWd = -1;
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> folder
    // A move out of a folder waiting for its move into another one.
    struct PendingMove {
        uint32_t cookie = 0;
        std::string path;
    };
    std::vector<PendingMove> m_pending;
};

}  // namespace platform
