/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL, under a 32-byte key held in a key
 * file that is created on first sealing. ProtectData loads or makes the key and writes header,
 * random nonce, ciphertext and tag; UnprotectData checks the header, loads the key without making
 * one, and returns plaintext only when the tag verifies. A mutex guards the shared key-folder
 * override. Small RAII helpers close descriptors, free cipher contexts and wipe key copies on
 * every return path.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/app_folder.h"

namespace platform {

namespace {

constexpr char kKeyFileName[] = "protect.key";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Sealed layout: magic, version, nonce, ciphertext, tag. The header is
// authenticated too, so a version byte cannot be swapped unnoticed.
constexpr char kMagic[4] = {'O', 'X', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr size_t kHeaderSize = sizeof kMagic + 1;

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key when its scope ends, so early returns also leave no copy in memory.
struct KeyWiper {
    Key& key;
    ~KeyWiper() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The context may be null when allocation fails; each user checks ctx before use.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

std::mutex g_folderLock;
std::string g_keyFolder;

// The lock is held only while the override is read, not across AppDataFolder, which may create
// folders.
std::string keyFolder()
{
    {
        std::lock_guard<std::mutex> guard(g_folderLock);
        if (!g_keyFolder.empty()) {
            return g_keyFolder;
        }
    }
    return AppDataFolder();
}

// Retries interrupted and short writes; a write of zero bytes counts as failure so the loop cannot
// spin.
bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the key; a file of any other size, type, owner or mode is not a key
// of ours.
bool readKey(const std::string& path, Key& key)
{
    // O_NOFOLLOW makes open fail when the key path itself is a symbolic link.
    Fd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) {
        return false;
    }
    struct stat st{};
    // A key another user owns, or one others may read, protects nothing:
    // it is refused rather than used.
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize) ||
        st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return false;
    }
    size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = read(f.fd, key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Writes a fresh key to a private temporary file and links it into place.
// link() never replaces an existing name, so when two threads or processes
// race on first use exactly one key wins and both read that one back.
bool createKey(const std::string& folder, const std::string& path)
{
    Key fresh{};
    KeyWiper wipe{fresh};
    // The random key is generated before any file exists, so a failure here leaves nothing on
    // disk.
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
        return false;
    }
    // The temporary file sits in the key's own folder, because link needs both names on the same
    // file system.
    std::string tmpl = folder + "/.protect.key.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd f(mkostemp(name.data(), O_CLOEXEC));
    if (f.fd < 0) {
        return false;
    }
    // Mode 0600 is set before any key byte is written, and fsync makes the bytes durable before
    // the name becomes visible.
    bool ok = fchmod(f.fd, S_IRUSR | S_IWUSR) == 0 && writeAll(f.fd, fresh.data(), fresh.size()) && fsync(f.fd) == 0;
    // EEXIST means another caller linked its key first; ours is dropped and the winner's is read
    // back later.
    if (ok && link(name.data(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
    }
    // The temporary name is removed in every case; when the link succeeded, the key file keeps the
    // data.
    unlink(name.data());
    return ok;
}

bool loadKey(bool create, Key& key)
{
    const std::string folder = keyFolder();
    if (folder.empty()) {
        return false;
    }
    const std::string path = folder + "/" + kKeyFileName;
    if (readKey(path, key)) {
        return true;
    }
    // Opening passes create as false, so a missing key never gets made there and opening fails
    // instead.
    if (!create || !MakeFolders(folder) || !createKey(folder, path)) {
        return false;
    }
    // Reads the file back rather than using the fresh bytes, so a caller that lost the race uses
    // the winner's key.
    return readKey(path, key);
}

}  // namespace

void SetDataProtectionKeyFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_keyFolder = folder;
}

int ProtectData(const std::string& plain, std::string& sealed)
{
    Key key{};
    KeyWiper wipe{key};
    if (!loadKey(true, key)) {
        return -1;
    }
    // Output size is fixed up front: a 10-byte plain gives 5 + 12 + 10 + 16 = 43 bytes.
    std::string out(kHeaderSize + kNonceSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, kMagic, sizeof kMagic);
    bytes[sizeof kMagic] = kVersion;
    unsigned char* nonce = bytes + kHeaderSize;
    unsigned char* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        return -1;
    }
    CipherCtx c;
    int len = 0;
    int total = 0;
    // The last update has a null output, which feeds the 5-byte header to GCM as authenticated
    // data.
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes, static_cast<int>(kHeaderSize)) != 1) {
        return -1;
    }
    // An empty plaintext skips the update; the result then holds only header, nonce and tag.
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) != 1) {
            return -1;
        }
        total = len;
    }
    // GCM writes no bytes here, leaving len at 0, but the call completes the tag computation.
    if (EVP_EncryptFinal_ex(c.ctx, cipher + total, &len) != 1) {
        return -1;
    }
    total += len;
    // The tag goes straight after the ciphertext, at the end of the buffer.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), cipher + total) != 1) {
        return -1;
    }
    // sealed is changed only on success; every failure leaves it as it was.
    sealed = std::move(out);
    return 0;
}

int UnprotectData(const std::string& sealed, std::string& plain)
{
    // Anything under 33 bytes, or with another magic or version, is refused before any key file is
    // touched.
    if (sealed.size() < kHeaderSize + kNonceSize + kTagSize || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<unsigned char>(sealed[sizeof kMagic]) != kVersion) {
        return -1;
    }
    Key key{};
    KeyWiper wipe{key};
    if (!loadKey(false, key)) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const unsigned char* nonce = bytes + kHeaderSize;
    const unsigned char* cipher = nonce + kNonceSize;
    const size_t cipherSize = sealed.size() - kHeaderSize - kNonceSize - kTagSize;
    std::string out(cipherSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    std::array<unsigned char, kTagSize> tag{};
    // The tag is copied out because it must be handed to the context before the final call.
    std::memcpy(tag.data(), cipher + cipherSize, kTagSize);

    CipherCtx c;
    int len = 0;
    if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes, static_cast<int>(kHeaderSize)) != 1) {
        return -1;
    }
    int total = 0;
    if (cipherSize > 0) {
        if (EVP_DecryptUpdate(c.ctx, outBytes, &len, cipher, static_cast<int>(cipherSize)) != 1) {
            OPENSSL_cleanse(out.data(), out.size());
            return -1;
        }
        total = len;
    }
    // Final fails when the tag does not match, and the partial plaintext is wiped before the error
    // returns.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, outBytes + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return -1;
    }
    plain = std::move(out);
    return 0;
}

}  // namespace platform
