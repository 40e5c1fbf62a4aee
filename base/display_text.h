// Texts the views show for sizes and times, and the checks the views make
// on names and box models. Results are plain values owned by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// File sizes: "%3.2fT", "%3.1fKB", "%3.0fM" ... (2 decimals below 10, 1 below
// 100, else none). 1,048,576 gives "1024KB", 2^30 gives "1024M".
std::wstring SizeText(int64_t bytes);
// Storage and progress figures: three significant digits and a unit from B
// to PB, e.g. 1,536 gives "1.50KB", 123,456,789 gives "117MB".
std::wstring CompactSizeText(int64_t bytes);
// Local time as "%Y-%m-%d %H:%M".
std::wstring TimeText(int64_t secondsSince1970);

// True when `name` is not empty and holds none of \ / : , ; * ? " < > |
bool IsValidFileName(const std::wstring& name);
bool IsValidFileName(const std::string& utf8Name);

// False for the older box models that lack some functions ("K7", "W310",
// "R3", "BSRV4820C", and any model containing "K8" or "R4").
bool IsCurrentModel(const std::string& model);

}  // namespace base
