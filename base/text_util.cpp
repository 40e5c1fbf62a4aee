/*
 * Converts between wide text and UTF-8 by hand, turning any unencodable code point or malformed
 * byte sequence into U+FFFD. It also finds where UTF-8 text can be cut without splitting a
 * character; the decoder and the cutter share sequenceLength.
 */
#include "base/text_util.h"

#include <cstdint>

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp)
{
    // Surrogates and values past U+10FFFF cannot be encoded and become U+FFFD. For example, U+20AC
    // encodes as E2 82 AC.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Expected length of the sequence that starts with `lead`; 0 when `lead`
// cannot start one.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::string WideToUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        // Each wchar_t is taken as a whole code point, so UTF-16 surrogate halves become U+FFFD
        // rather than being joined.
        appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(wc)));
    }
    return out;
}

std::string WideToUtf8(const wchar_t* wide)
{
    return wide == nullptr ? std::string() : WideToUtf8(std::wstring(wide));
}

std::wstring Utf8ToWide(const std::string& utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t len = sequenceLength(lead);
        // On any error only one byte is consumed and decoding resumes at the next byte, so a
        // truncated E2 82 at the end gives two U+FFFD.
        if (len == 0 || i + len > utf8.size()) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07
        // for four.
        char32_t cp = (len == 1) ? lead : (lead & (0xFF >> (len + 1)));
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

size_t Utf8CutLength(const char* text, size_t length, size_t maxBytes)
{
    if (length <= maxBytes) {
        return length;
    }
    size_t cut = maxBytes;
    // Step back over continuation bytes to the lead byte of the last sequence.
    size_t lead = cut;
    // The scan stops after three continuation bytes, the most any sequence holds.
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80 && cut - lead < 3) {
        --lead;
    }
    if (lead > 0) {
        const size_t need = sequenceLength(static_cast<unsigned char>(text[lead - 1]));
        // For example, "a€" is 61 E2 82 AC. With maxBytes 3, lead stops at 2; E2 at index 1 needs
        // 3 bytes and so would end at 4, past the cut at 3. The function returns 1 and keeps only
        // "a".
        if (need > 1 && (lead - 1) + need > cut) {
            return lead - 1;
        }
    }
    return cut;
}

std::string UrlForLog(const std::string& url)
{
    const size_t q = url.find_first_of("?#");
    return q == std::string::npos ? url : url.substr(0, q) + "?...";
}

}  // namespace base
