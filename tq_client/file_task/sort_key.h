// Sort key of an entry name: the name's pinyin transliteration through the
// GB2312 code (iconv stands in for the ANSI code page), so names in Chinese
// characters sort by their reading. Returns a value the caller owns.
#pragma once

#include <string>
#include <string_view>

namespace filetask {

// Longest GB2312 text taken from a name, and the key length cap.
constexpr size_t kSortAnsiMax = 800;
constexpr size_t kSortKeyMax = 511;

// UTF-8 name to GB2312 bytes, at most kSortAnsiMax; characters without a
// GB2312 form become '?', as the code-page conversion does.
std::string ToGb2312(std::string_view utf8);

// Pinyin of GB2312 bytes: bytes 1..159 stand for themselves, a byte above 160
// starts a two-byte character looked up in the pinyin table.
std::string Transliterate(std::string_view gb);

// The key stored in a file entry (up to 800 bytes).
std::string SortKey(std::string_view utf8Name);

}  // namespace filetask
