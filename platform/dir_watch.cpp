/*
 * Watches a folder tree with inotify and reports added, removed, modified and renamed paths. open
 * makes a non-blocking inotify descriptor, watches the root, then walks down and watches each
 * subfolder, keeping a map from watch descriptor to folder path. read polls, decodes one batch of
 * events and adds watches for folders that appear. A mutex guards the descriptor, the map and the
 * pending moves, but it is released during poll, so close may run meanwhile; read compares the
 * descriptor again afterwards and returns false when it changed.
 */
#include "platform/dir_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// IN_ONLYDIR makes a watch fail on anything but a folder, and IN_DONT_FOLLOW keeps a symbolic link
// from being followed.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                           IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// lstat, not stat, so a symbolic link to a folder is not walked into.
bool isFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DirWatch::~DirWatch() { close(); }

bool DirWatch::open(const std::string& root)
{
    // close takes the same non-recursive mutex, so it must run before the lock is taken here.
    close();
    std::lock_guard g(m_lock);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_rootWd = inotify_add_watch(m_fd, root.c_str(), kMask);
    if (m_rootWd < 0) {
        // errno is saved because close may overwrite it before the caller reads it.
        const int err = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = err;
        return false;
    }
    m_folders[m_rootWd] = root;
    addTree(root);
    return true;
}

void DirWatch::close()
{
    std::lock_guard g(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_rootWd = -1;
    m_folders.clear();
    m_pending.clear();
}

bool DirWatch::addFolder(const std::string& folder)
{
    std::lock_guard g(m_lock);
    if (m_fd < 0)
        return false;
    const int wd = inotify_add_watch(m_fd, folder.c_str(), kMask);
    if (wd < 0)
        return false;
    m_folders[wd] = folder;
    addTree(folder);
    return true;
}

// Expects the lock to be held already and watches one folder only; addTree does the descent.
void DirWatch::addOne(const std::string& folder)
{
    const int wd = inotify_add_watch(m_fd, folder.c_str(), kMask);
    if (wd >= 0)
        m_folders[wd] = folder;
}

void DirWatch::addTree(const std::string& folder)
{
    // A folder that cannot be opened is skipped without error.
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::string> subs;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = folder + "/" + e->d_name;
        if (isFolder(path))
            subs.push_back(std::move(path));
    }
    // The handle is closed before recursing, so open directory handles do not pile up down a deep
    // tree.
    closedir(d);
    for (const auto& sub : subs) {
        addOne(sub);
        addTree(sub);
    }
}

bool DirWatch::read(std::vector<DirChange>& out, int timeoutMs)
{
    int fd;
    {
        std::lock_guard g(m_lock);
        fd = m_fd;
    }
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    // The lock is not held while waiting, so open, close and addFolder can proceed.
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR;
    std::lock_guard g(m_lock);
    if (m_fd != fd)
        return false;
    // A quiet interval with no events flushes moves still unpaired as removals.
    if (ready == 0) {
        // A move out of the tree has no partner: it was a removal.
        for (auto& m : m_pending)
            out.push_back({DirChangeAction::Removed, m.path, {}});
        m_pending.clear();
        return true;
    }
    alignas(inotify_event) char buf[16384];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    bool alive = true;
    for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Each record is the fixed header plus len bytes of name, so records vary in length.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW)
            continue;
        auto folder = m_folders.find(ev->wd);
        // IN_IGNORED means the watch is gone; losing the root's watch ends the watching.
        if (ev->mask & IN_IGNORED) {
            if (ev->wd == m_rootWd)
                alive = false;
            if (folder != m_folders.end())
                m_folders.erase(folder);
            continue;
        }
        if (folder == m_folders.end())
            continue;
        // Only the root's own removal or move matters here; its map entry goes when IN_IGNORED
        // follows.
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (ev->wd == m_rootWd)
                alive = false;
            continue;
        }
        const std::string path = folder->second + "/" + (ev->len ? ev->name : "");
        if (ev->mask & IN_CREATE) {
            // A new folder gets a watch, and the folders already inside it get watches too.
            if (ev->mask & IN_ISDIR) {
                addOne(path);
                addTree(path);
            }
            out.push_back({DirChangeAction::Added, path, {}});
        } else if (ev->mask & IN_DELETE) {
            out.push_back({DirChangeAction::Removed, path, {}});
        } else if (ev->mask & IN_CLOSE_WRITE) {
            out.push_back({DirChangeAction::Modified, path, {}});
        } else if (ev->mask & IN_MOVED_FROM) {
            // Held until its matching IN_MOVED_TO, or until a quiet poll turns it into a removal.
            m_pending.push_back({ev->cookie, path});
        } else if (ev->mask & IN_MOVED_TO) {
            if (ev->mask & IN_ISDIR) {
                addOne(path);
                addTree(path);
            }
            bool paired = false;
            // Moves pair by cookie: a MOVED_FROM and MOVED_TO sharing a cookie become one Renamed
            // with new and old paths.
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
                if (it->cookie == ev->cookie) {
                    out.push_back({DirChangeAction::Renamed, path, it->path});
                    m_pending.erase(it);
                    paired = true;
                    break;
                }
            }
            // A move in from outside the watched tree has no partner and counts as an addition.
            if (!paired)
                out.push_back({DirChangeAction::Added, path, {}});
        }
    }
    // False once the root has been deleted, moved or unwatched; the caller should stop reading
    // then.
    return alive;
}

}  // namespace platform
