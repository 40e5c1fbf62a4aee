/*
 * Keeps the sort and hide preferences in process-wide atomics and mirrors them in two small JSON
 * files in a configuration folder. LoadListPrefs records the folder, then reads both files and
 * creates any missing one with its default. SaveSortPrefs later writes "sort.json" into that
 * remembered folder, so LoadListPrefs should run first. The in-memory values can be read and set
 * without touching the files; only the folder string is guarded by a mutex.
 */
#include "tq_client/file_task/list_prefs.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/easy_log.h"
#include "base/settings.h"

namespace filetask {

namespace {

std::atomic<int> g_sortType{0};
std::atomic<int> g_sortReverse{0};
std::atomic<int> g_hideType{0};
std::mutex g_dirLock;
std::string g_configDir;

// Returns a copy taken under the lock, so a concurrent LoadListPrefs cannot change the string
// while it is read.
std::string configDir()
{
    std::lock_guard lock(g_dirLock);
    if (!g_configDir.empty())
        return g_configDir;
    return settings::AppDataFolder();
}

// Creates or truncates `path` and writes the object's text.
int writeJson(const std::string& path, json_object* obj)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        TQ_LOG_E("open error :%d", errno);
        return -1;
    }
    // The text belongs to obj, so callers release obj only after this returns.
    const char* text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    size_t len = strlen(text);
    size_t done = 0;
    // write may take fewer bytes than asked. The loop resumes at the offset reached and retries on
    // EINTR. It stops on an error or a zero-byte write, which leaves done short of len and gives
    // -1.
    while (done < len) {
        ssize_t n = ::write(fd, text + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == len ? 0 : -1;
}

int writeSort(const std::string& path, const SortPrefs& p)
{
    json_object* obj = json_object_new_object();
    json_object_object_add(obj, "sort_type", json_object_new_int(p.sortType));
    json_object_object_add(obj, "sort_reverse", json_object_new_int(p.sortReverse));
    int rc = writeJson(path, obj);
    json_object_put(obj);
    return rc;
}

int writeHide(const std::string& path, int hideType)
{
    json_object* obj = json_object_new_object();
    json_object_object_add(obj, "hide_type", json_object_new_int(hideType));
    int rc = writeJson(path, obj);
    json_object_put(obj);
    return rc;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int intMember(json_object* obj, const char* key, int def)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v))
        return def;
    return json_object_get_int(v);
}

int loadSort(const std::string& dir)
{
    std::string path = dir + "/sort.json";
    TQ_LOG_M("sort_path = %s", path.c_str());
    if (!fileExists(path)) {
        // A missing file means defaults in memory as well; the defaults are then written out, and
        // the result is that of the write.
        SetSortPrefs(SortPrefs{});
        return writeSort(path, SortPrefs{});
    }
    json_object* obj = json_object_from_file(path.c_str());
    // Text that does not parse, or a top-level value that is not an object, gives -1 and leaves
    // the preferences unchanged.
    if (!obj || !json_object_is_type(obj, json_type_object)) {
        json_object_put(obj);
        return -1;
    }
    // Starting from the current values lets a file lacking one key keep that preference. For
    // example, a file with only "sort_type": 1 changes the type and leaves sortReverse alone.
    SortPrefs p = CurrentSortPrefs();
    p.sortType = intMember(obj, "sort_type", p.sortType);
    p.sortReverse = intMember(obj, "sort_reverse", p.sortReverse);
    json_object_put(obj);
    SetSortPrefs(p);
    return 0;
}

int loadHide(const std::string& dir)
{
    std::string path = dir + "/hide.json";
    TQ_LOG_M("hide_path = %s", path.c_str());
    if (!fileExists(path)) {
        g_hideType = 0;
        return writeHide(path, 0);
    }
    json_object* obj = json_object_from_file(path.c_str());
    if (!obj || !json_object_is_type(obj, json_type_object)) {
        json_object_put(obj);
        return -1;
    }
    g_hideType = intMember(obj, "hide_type", g_hideType.load());
    json_object_put(obj);
    return 0;
}

}  // namespace

int LoadListPrefs(const std::string& folder)
{
    {
        // The folder is stored before loading, so later SaveSortPrefs calls write beside the files
        // just read, even when loading fails.
        std::lock_guard lock(g_dirLock);
        g_configDir = folder;
    }
    // No folder given: the application data folder, never the file-system root.
    std::string dir = configDir();
    int rcSort = loadSort(dir);
    int rcHide = loadHide(dir);
    // Both loads always run; either one failing makes the result -1.
    return (rcSort == 0 && rcHide == 0) ? 0 : -1;
}

SortPrefs CurrentSortPrefs()
{
    return SortPrefs{g_sortType.load(), g_sortReverse.load()};
}

void SetSortPrefs(const SortPrefs& prefs)
{
    g_sortType = prefs.sortType;
    g_sortReverse = prefs.sortReverse;
}

int SaveSortPrefs(const SortPrefs& prefs)
{
    SetSortPrefs(prefs);
    return writeSort(configDir() + "/sort.json", prefs);
}

int HideType()
{
    return g_hideType.load();
}

void SetHideType(int hideType)
{
    g_hideType = hideType;
}

SortPrefs PrefsFromSortOrder(int order, const SortPrefs& current)
{
    SortPrefs p = current;
    // The order numbering differs from SortPrefs: the order's name, time and size pairs map to
    // sortType 2, 0 and 1.
    if (order == 0 || order == 1)
        p.sortType = 2;
    else if (order == 2 || order == 3)
        p.sortType = 0;
    else if (order == 4 || order == 5)
        p.sortType = 1;
    // Parity alone sets the direction. Order 3 gives sortType 0 and sortReverse 0; order 4 gives
    // sortType 1 and sortReverse 1. A negative odd order has remainder -1 and so also gives 0.
    p.sortReverse = (order % 2 == 0) ? 1 : 0;
    return p;
}

}  // namespace filetask
