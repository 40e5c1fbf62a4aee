/*
 * Derives the names of a resumable download's side files from an HMAC-SHA256 of the box id, the
 * remote path and the final name. The 32-byte key is read from "download.key" in the configuration
 * folder, or created there, and cached per folder for the life of the process, so repeated calls
 * give the same names. Without a usable folder, a random in-memory key takes its place.
 */
#include "tq_client/file_task/partial_names.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "base/easy_log.h"

namespace filetask {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIdBytes = 12;  // 96 bits: never guessed, short enough for long names

using Key = std::string;

bool readKey(const std::string& path, Key& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // One spare byte lets an oversized file be noticed: it fills 33 bytes and fails the
    // exact-length check, as does a shorter one.
    char buf[kKeySize + 1];
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != kKeySize) return false;
    out.assign(buf, kKeySize);
    return true;
}

Key randomKey()
{
    unsigned char raw[kKeySize];
    if (RAND_bytes(raw, sizeof raw) != 1) return {};
    return Key(reinterpret_cast<const char*>(raw), sizeof raw);
}

// Made once; a second process that races us reads the winner's key.
bool makeKey(const std::string& path, Key& out)
{
    const Key fresh = randomKey();
    if (fresh.empty()) return false;
    // O_EXCL makes creation fail with EEXIST when the file already exists, so at most one process
    // writes a key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST && readKey(path, out);
    const bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        return false;
    }
    out = fresh;
    return true;
}

Key keyFor(const std::string& configDir)
{
    static std::mutex lock;
    static std::map<std::string, Key> keys;
    std::lock_guard g(lock);
    auto it = keys.find(configDir);
    if (it != keys.end()) return it->second;
    Key key;
    if (!configDir.empty()) {
        const std::string path = configDir + "/download.key";
        if (!readKey(path, key) && !makeKey(path, key))
            TQ_LOG_E("no download key in %s; partial downloads resume only in this run", configDir.c_str());
    }
    // The random key is cached too, so the names stay stable for the rest of the run.
    if (key.empty()) key = randomKey();
    keys[configDir] = key;
    return key;
}

std::string hex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace

PartialNames PartialNamesFor(const std::string& configDir, const std::string& deviceId, const std::string& remotePath,
                             const std::string& finalName)
{
    const Key key = keyFor(configDir);
    // NUL separators keep field boundaries apart: ("ab","c") and ("a","bc") give different
    // messages.
    std::string message = deviceId;
    message += '\0';
    message += remotePath;
    message += '\0';
    message += finalName;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &len);
    PartialNames names;
    // SHA-256 yields 32 bytes; the first 12 become 24 lowercase hex digits, e.g. byte 0x3a becomes
    // "3a".
    names.id = hex(mac, std::min<size_t>(len, kIdBytes));
    const size_t slash = finalName.find_last_of('/');
    // The side files go in the final name's folder. For example, "/dl/b.txt" gives
    // "/dl/.ombrix-<id>.tqc", while a name without '/' gives a bare relative name.
    const std::string folder = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
    names.partial = folder + ".ombrix-" + names.id + ".tqc";
    names.record = names.partial + ".cfg";
    names.identity = names.partial + ".id";
    return names;
}

}  // namespace filetask
