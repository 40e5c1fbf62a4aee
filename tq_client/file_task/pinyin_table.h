// The pinyin table used for sort keys: GB2312 first-level codes (lead byte
// minus 256, times 256, plus trail byte) ascending, each with the syllable
// that starts there. Static data; nothing to free.
#pragma once

namespace filetask {

struct PinyinRow {
    short code;
    const char* syllable;
};

// 397 syllables from "a" (-20319) to "zuo" (-10254), then "zz" (-10247).
constexpr int kPinyinRows = 398;
constexpr int kPinyinFirstCode = -20319;
constexpr int kPinyinLastCode = -10247;
extern const PinyinRow kPinyinTable[kPinyinRows];

}  // namespace filetask
