// JPEG segments up to the first APP1 "Exif", then its TIFF directories.
#include "media/exif_thumb.h"

namespace media {
namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint16_t kTagCompression = 0x0103;
constexpr uint16_t kTagThumbOffset = 0x0201;
constexpr uint16_t kTagThumbLength = 0x0202;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kCompressionJpeg = 6;

// The TIFF block of one APP1 segment; every read is checked against it.
class Tiff {
public:
    Tiff(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}

    bool init()
    {
        // Eight bytes hold the byte-order mark, the 42 and the IFD0 offset that thumbnailOf reads
        // first.
        if (m_n < 8) return false;
        if (m_p[0] == 'I' && m_p[1] == 'I') {
            m_little = true;
        } else if (m_p[0] == 'M' && m_p[1] == 'M') {
            m_little = false;
        } else {
            return false;
        }
        uint32_t magic = 0;
        return u16(2, magic) && magic == 42;
    }

    bool u16(size_t at, uint32_t& v) const
    {
        // Checked by subtraction so that an offset near SIZE_MAX cannot wrap. Example: with m_n
        // 10, at 9 fails because only 1 byte is left.
        if (at > m_n || m_n - at < 2) return false;
        // Example: bytes 2A 00 read as 42 in "II" order and as 0x2A00 in "MM" order.
        v = m_little ? (m_p[at] | (m_p[at + 1] << 8)) : ((m_p[at] << 8) | m_p[at + 1]);
        return true;
    }

    bool u32(size_t at, uint32_t& v) const
    {
        if (at > m_n || m_n - at < 4) return false;
        const uint32_t b0 = m_p[at], b1 = m_p[at + 1], b2 = m_p[at + 2], b3 = m_p[at + 3];
        v = m_little ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)) : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
        return true;
    }

    // The value of a one-element SHORT or LONG entry at `entry`.
    bool scalar(size_t entry, uint32_t& v) const
    {
        uint32_t type = 0, count = 0;
        // Entry layout: tag at 0, type at 2, count at 4, value at 8. A single SHORT or LONG fits
        // in the four value bytes, so no further offset has to be followed.
        if (!u16(entry + 2, type) || !u32(entry + 4, count) || count != 1) return false;
        if (type == kTypeShort) return u16(entry + 8, v);
        if (type == kTypeLong) return u32(entry + 8, v);
        return false;
    }

    size_t size() const { return m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
    bool m_little = true;
};

// IFD1's JPEG thumbnail inside the TIFF block: its offset and length there.
bool thumbnailOf(const Tiff& tiff, const uint8_t* base, ExifThumb& out)
{
    uint32_t ifd0 = 0, count = 0, ifd1 = 0;
    if (!tiff.u32(4, ifd0) || !tiff.u16(ifd0, count)) return false;
    // A directory's entries and next link lie inside the block, or it is broken.
    const uint64_t next = uint64_t(ifd0) + 2 + uint64_t(count) * 12;
    // Zero means there is no IFD1; a link back to IFD0 would read the same directory again.
    if (next + 4 > tiff.size() || !tiff.u32(static_cast<size_t>(next), ifd1) || ifd1 == 0 || ifd1 == ifd0) return false;
    if (!tiff.u16(ifd1, count) || uint64_t(ifd1) + 2 + uint64_t(count) * 12 > tiff.size()) return false;
    uint32_t offset = 0, length = 0, compression = kCompressionJpeg;
    bool haveOffset = false, haveLength = false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd1) + 2 + size_t(i) * 12;
        uint32_t tag = 0;
        if (!tiff.u16(entry, tag)) return false;
        // A later duplicate tag replaces an earlier one, and an unreadable offset or length entry
        // clears its flag instead of failing the scan.
        if (tag == kTagThumbOffset) haveOffset = tiff.scalar(entry, offset);
        if (tag == kTagThumbLength) haveLength = tiff.scalar(entry, length);
        // With no compression tag present, the JPEG default set above stands.
        if (tag == kTagCompression && !tiff.scalar(entry, compression)) return false;
    }
    if (!haveOffset || !haveLength || compression != kCompressionJpeg || length < 4) return false;
    // Offset plus length must lie inside the block, checked by subtraction. With length at least
    // 4, the two marker bytes read next are inside it.
    if (offset > tiff.size() || tiff.size() - offset < length) return false;
    const uint8_t* t = base + offset;
    if (t[0] != 0xFF || t[1] != kSoi) return false;
    out.offset = offset;
    out.length = length;
    return true;
}

}  // namespace

ExifScan FindExifThumbnail(const uint8_t* data, size_t size, ExifThumb& thumb, size_t& needed)
{
    // needed stays 0 unless the answer is NeedMore.
    needed = 0;
    if (size < 2) {
        needed = 2;
        return ExifScan::NeedMore;
    }
    if (data[0] != 0xFF || data[1] != kSoi) return ExifScan::None;
    size_t pos = 2;
    for (int segments = 0; segments < kMaxSegments; ++segments) {
        // Fill bytes (0xFF runs) may precede a marker.
        while (pos < size && data[pos] == 0xFF && pos + 1 < size && data[pos + 1] == 0xFF) ++pos;
        // Needs the 0xFF, the marker code and the two length bytes. Example: pos 20 with size 22
        // asks for 24 bytes.
        if (pos > size || size - pos < 4) {
            needed = pos + 4;
            return ExifScan::NeedMore;
        }
        if (data[pos] != 0xFF) return ExifScan::None;
        const uint8_t marker = data[pos + 1];
        if (marker == kSos || marker == kEoi || marker == kSoi) return ExifScan::None;
        // RST0 to RST7 and TEM are bare two-byte markers with no length field.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker, hence end = pos + 2 +
        // length.
        const size_t length = (size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2) return ExifScan::None;
        const size_t end = pos + 2 + length;
        // The minimum is 2 length bytes, the 6-byte identifier and an 8-byte TIFF header. Only
        // such an APP1 must be complete here; any other segment is just stepped over, and a step
        // past size makes the next round ask for end + 4.
        if (marker == kApp1 && length >= 2 + 6 + 8) {
            if (end > size) {
                needed = end;
                return ExifScan::NeedMore;
            }
            static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
            bool exif = true;
            for (int i = 0; i < 6; ++i) exif = exif && data[pos + 4 + i] == kExif[i];
            if (exif) {
                // The TIFF block starts after the marker (2), length (2) and identifier (6); its
                // size is length minus the length field and the identifier.
                const uint8_t* base = data + pos + 10;
                Tiff tiff(base, length - 8);
                ExifThumb found;
                if (tiff.init() && thumbnailOf(tiff, base, found)) {
                    // Rebased from the TIFF block to the caller's buffer. Example: APP1 at pos 2
                    // with a thumbnail at TIFF offset 100 gives 112.
                    thumb.offset = found.offset + pos + 10;
                    thumb.length = found.length;
                    return ExifScan::Found;
                }
                // Only the first Exif segment counts.
                return ExifScan::None;
            }
        }
        pos = end;
    }
    return ExifScan::None;
}

}  // namespace media
