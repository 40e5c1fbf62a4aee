/*
 * Turns a UTF-8 name into a sort key in two steps. ToGb2312 converts the name character by
 * character to GB2312 bytes with iconv. Transliterate then replaces each two-byte character with
 * the syllable of the pinyin table row whose range holds its code. SortKey chains the two and
 * falls back to the GB2312 bytes when the pinyin grows past kSortKeyMax. Each thread owns its
 * converter.
 */
#include "tq_client/file_task/sort_key.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "base/easy_log.h"
#include "tq_client/file_task/pinyin_table.h"

namespace filetask {

namespace {

// One conversion descriptor per thread: iconv_t keeps shift state.
class Utf8ToGb {
public:
    Utf8ToGb() : m_cd(iconv_open("GB2312", "UTF-8")) {}
    ~Utf8ToGb()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Utf8ToGb(const Utf8ToGb&) = delete;
    Utf8ToGb& operator=(const Utf8ToGb&) = delete;
    iconv_t get() const { return m_cd; }
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t m_cd;
};

// Length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
size_t utf8Length(unsigned char lead)
{
    // Lead bytes 0xF0–0xF7 start four bytes, 0xE0–0xEF three and 0xC0–0xDF two. Bytes 0xF8 and
    // above, continuation bytes 0x80–0xBF and ASCII count as one.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

const char* syllableOf(int code)
{
    if (code < kPinyinFirstCode || code > kPinyinLastCode)
        return nullptr;
    const PinyinRow* end = kPinyinTable + kPinyinRows;
    const PinyinRow* it = std::upper_bound(kPinyinTable, end, code,
                                           [](int c, const PinyinRow& row) { return c < row.code; });
    // upper_bound finds the first row starting above code, so the row before it is the one whose
    // range holds code. The range check guarantees that row exists; for example, -20319 lands on
    // row 0, "a".
    return (it - 1)->syllable;
}

}  // namespace

std::string ToGb2312(std::string_view utf8)
{
    thread_local Utf8ToGb conv;
    std::string out;
    if (!conv.valid())
        return out;
    size_t pos = 0;
    char buf[8];
    while (pos < utf8.size() && out.size() < kSortAnsiMax) {
        // Converting one character per call confines a failure to that character. A sequence cut
        // off by the end of the input is clamped, fails and becomes '?'.
        size_t len = std::min(utf8Length(static_cast<unsigned char>(utf8[pos])), utf8.size() - pos);
        char* in = const_cast<char*>(utf8.data() + pos);
        size_t inLeft = len;
        char* o = buf;
        size_t outLeft = sizeof(buf);
        size_t rc = iconv(conv.get(), &in, &inLeft, &o, &outLeft);
        size_t produced = sizeof(buf) - outLeft;
        if (rc == static_cast<size_t>(-1)) {
            // The null call resets the descriptor's shift state before the next character.
            iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
            buf[0] = '?';
            produced = 1;
        }
        // The cap is checked before appending, so a two-byte character is never split: with 799
        // bytes out and 2 produced, the loop stops at 799.
        if (out.size() + produced > kSortAnsiMax)
            break;
        out.append(buf, produced);
        pos += len;
    }
    return out;
}

std::string Transliterate(std::string_view gb)
{
    std::string out;
    for (size_t i = 0; i < gb.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(gb[i]);
        if (b == 0)
            break;
        if (b < 160) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        if (b == 160 || i + 1 >= gb.size())
            continue;
        unsigned char trail = static_cast<unsigned char>(gb[++i]);
        // For example, lead 176 and trail 161 give (176-256)*256+161 = -20319, the table's first
        // code, so "a" is appended. Codes outside the table add nothing.
        int code = (b - 256) * 256 + trail;
        if (const char* s = syllableOf(code))
            out += s;
    }
    return out;
}

std::string SortKey(std::string_view utf8Name)
{
    std::string name(utf8Name);
    // Only a leading ASCII capital is lowered; later capitals remain and sort before lowercase
    // letters in byte order.
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    std::string ansi = ToGb2312(name);
    std::string pinyin = Transliterate(ansi);
    if (pinyin.size() > kSortKeyMax) {
        TQ_LOG_E("WideChar is too long:len = %d\n", static_cast<int>(pinyin.size()));
        return ansi;
    }
    return pinyin;
}

}  // namespace filetask
