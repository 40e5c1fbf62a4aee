/*
 * Reads and writes the two files kept beside a partial download. The first is the binary record
 * file of fixed 40-byte records, encoded byte by byte as little-endian so the layout does not
 * depend on the host. The second is a small JSON identity file. Records are written through a
 * descriptor the caller keeps open and read back by path. Every open here uses O_NOFOLLOW, so a
 * symbolic link at the path is refused.
 */
#include "tq_client/file_task/download_record.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>

#include "tq_client/tq_errors.h"

namespace filetask {

namespace {

// Stores the low `width` bytes of v, lowest first: index 5 with width 4 gives bytes 05 00 00 00.
void put(unsigned char* p, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t get(const unsigned char* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

void EncodeRecord(const DownloadRecord& r, unsigned char out[kRecordSize])
{
    // Zeroing first leaves bytes 4..7 and the slot at 32..39 as 0.
    for (size_t i = 0; i < kRecordSize; ++i)
        out[i] = 0;
    put(out, static_cast<uint32_t>(r.index), 4);
    put(out + 8, static_cast<uint64_t>(r.start), 8);
    put(out + 16, static_cast<uint64_t>(r.current), 8);
    put(out + 24, static_cast<uint64_t>(r.end), 8);
    // Offset 32 is a link slot with no meaning on disk; left 0.
}

DownloadRecord DecodeRecord(const unsigned char in[kRecordSize])
{
    DownloadRecord r;
    // The 32-bit value is read unsigned and then cast, so bytes FF FF FF FF come back as index -1.
    r.index = static_cast<int32_t>(static_cast<uint32_t>(get(in, 4)));
    r.start = static_cast<int64_t>(get(in + 8, 8));
    r.current = static_cast<int64_t>(get(in + 16, 8));
    r.end = static_cast<int64_t>(get(in + 24, 8));
    return r;
}

std::vector<DownloadRecord> ReadRecordFile(const std::string& path)
{
    std::vector<DownloadRecord> out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return out;
    unsigned char buf[kRecordSize];
    for (;;) {
        size_t got = 0;
        // Short reads are repeated until a full record is assembled; end of file or a read error
        // leaves got below 40, which ends the outer loop.
        while (got < kRecordSize) {
            ssize_t n = ::read(fd, buf + got, kRecordSize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < kRecordSize)
            break;
        // Inserting at the front reverses file order: records A, B, C in the file come back as C,
        // B, A.
        out.insert(out.begin(), DecodeRecord(buf));
    }
    ::close(fd);
    return out;
}

int WriteRecords(int fd, const std::vector<DownloadRecord>& records)
{
    // All records are encoded into one buffer and written from offset 0 with pwrite, which leaves
    // the descriptor's file offset where it was.
    std::string bytes(records.size() * kRecordSize, '\0');
    for (size_t i = 0; i < records.size(); ++i)
        EncodeRecord(records[i], reinterpret_cast<unsigned char*>(bytes.data() + i * kRecordSize));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return TQ_ERR_LOCAL_FILE;
        done += static_cast<size_t>(n);
    }
    // Truncating after the write drops records left over from a longer earlier list; three records
    // leave a 120-byte file.
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return TQ_ERR_LOCAL_FILE;
    return 0;
}

namespace {

constexpr size_t kIdentityLimit = 16384;

bool readSmall(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // An error, end of file, or a read that would pass the 16384-byte limit all close the
        // file, and only end of file counts as success, so an oversized file returns false.
        if (n <= 0 || out.size() + static_cast<size_t>(n) > kIdentityLimit) {
            ::close(fd);
            return n == 0;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool ReadIdentityFile(const std::string& path, DownloadIdentity& out)
{
    std::string text;
    if (!readSmall(path, text))
        return false;
    json_object* root = json_tokener_parse(text.c_str());
    if (!root)
        return false;
    json_object* download = nullptr;
    json_object* device = nullptr;
    json_object* remote = nullptr;
    json_object* size = nullptr;
    json_object* mtime = nullptr;
    // All five keys must exist with the right type; a size stored as a string fails the whole read
    // and `out` is left unchanged.
    bool ok = json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, "downloadId", &download) &&
              json_object_is_type(download, json_type_string) && json_object_object_get_ex(root, "deviceId", &device) &&
              json_object_object_get_ex(root, "path", &remote) && json_object_object_get_ex(root, "size", &size) &&
              json_object_object_get_ex(root, "modifyTime", &mtime) && json_object_is_type(device, json_type_string) &&
              json_object_is_type(remote, json_type_string) && json_object_is_type(size, json_type_int) &&
              json_object_is_type(mtime, json_type_int);
    if (ok) {
        out.downloadId = json_object_get_string(download);
        out.deviceId = json_object_get_string(device);
        out.path = json_object_get_string(remote);
        out.size = json_object_get_int64(size);
        out.modifyTime = json_object_get_int64(mtime);
    }
    json_object_put(root);
    return ok;
}

int WriteIdentityFile(const std::string& path, const DownloadIdentity& id)
{
    json_object* root = json_object_new_object();
    json_object_object_add(root, "downloadId", json_object_new_string(id.downloadId.c_str()));
    json_object_object_add(root, "deviceId", json_object_new_string(id.deviceId.c_str()));
    json_object_object_add(root, "path", json_object_new_string(id.path.c_str()));
    json_object_object_add(root, "size", json_object_new_int64(id.size));
    json_object_object_add(root, "modifyTime", json_object_new_int64(id.modifyTime));
    // The text is copied into a std::string before root is released, since the buffer json-c
    // returns belongs to root.
    const std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    // O_TRUNC replaces an older identity; mode 0600 applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return TQ_ERR_LOCAL_FILE;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return TQ_ERR_LOCAL_FILE;
        }
        done += static_cast<size_t>(n);
    }
    // A failing close also counts as a failed write.
    return ::close(fd) == 0 ? 0 : TQ_ERR_LOCAL_FILE;
}

}  // namespace filetask
