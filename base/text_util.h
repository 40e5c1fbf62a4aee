// Text conversions between the UTF-8 of the core and the wide text
// (UTF-32 wchar_t on Linux) of the size texts and the window edge.
// All results are plain values owned by the caller.
#pragma once

#include <string>

namespace base {

// Invalid code points (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
std::string WideToUtf8(const wchar_t* wide);
// Malformed sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(const std::string& utf8);

// Length of the longest prefix of `text` (at most `maxBytes`) that does not
// end inside a UTF-8 sequence, so a cut never leaves half a character.
// `length` is the text's full length; only the first `maxBytes` bytes are
// read, so a buffer that snprintf already cut may be passed with the length
// snprintf reported.
size_t Utf8CutLength(const char* text, size_t length, size_t maxBytes);

// A URL fit for a log line: without its query, which may carry a bind
// code, a signature or a vault token.
std::string UrlForLog(const std::string& url);

}  // namespace base
