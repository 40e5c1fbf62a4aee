#include "tq_client/file_task/download_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tq_client/tq_errors.h"

namespace filetask {

namespace {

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
    r.index = static_cast<int32_t>(static_cast<uint32_t>(get(in, 4)));
    r.start = static_cast<int64_t>(get(in + 8, 8));
    r.current = static_cast<int64_t>(get(in + 16, 8));
    r.end = static_cast<int64_t>(get(in + 24, 8));
    return r;
}

std::vector<DownloadRecord> ReadRecordFile(const std::string& path)
{
    std::vector<DownloadRecord> out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    unsigned char buf[kRecordSize];
    for (;;) {
        size_t got = 0;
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
        out.insert(out.begin(), DecodeRecord(buf));
    }
    ::close(fd);
    return out;
}

int WriteRecords(int fd, const std::vector<DownloadRecord>& records)
{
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
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return TQ_ERR_LOCAL_FILE;
    return 0;
}

}  // namespace filetask
