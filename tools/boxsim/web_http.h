// The box web server's reading of a request: the request line, the path's
// percent-decoding, the token in the query and the byte range. Header-only
// so tests can check it without a running emulator.
#pragma once

#include <cstdint>
#include <string>

namespace boxsim::web {

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%XX" escapes. An encoded separator ("%2F", "%5C") or NUL, or a
// broken escape, is refused: a name never holds one, and decoding it would
// let a path step somewhere its text does not show. `plusIsSpace` for query
// values. False when refused.
inline bool percentDecode(const std::string& in, std::string& out, bool pathPart, bool plusIsSpace = false)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return false;
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            if (c == '\0' || (pathPart && (c == '/' || c == '\\'))) return false;
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        out += c;
    }
    return true;
}

// The value of `key` in a query ("a=1&token=x"), decoded; empty when absent
// or undecodable.
inline std::string queryValue(const std::string& query, const std::string& key)
{
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(at, end - at);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && part.compare(0, eq, key) == 0 && eq == key.size()) {
            std::string value;
            return percentDecode(part.substr(eq + 1), value, false, true) ? value : std::string();
        }
        at = end + 1;
    }
    return {};
}

enum class RangeKind { None, Satisfiable, Unsatisfiable };

// Reads one "Range" value against a file of `size` bytes. A value that is not
// a single byte range is ignored (None: the whole file), as a server may.
inline RangeKind parseRange(const std::string& value, int64_t size, int64_t& first, int64_t& last)
{
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0) return RangeKind::None;
    const std::string range = value.substr(unit.size());
    if (range.find(',') != std::string::npos) return RangeKind::None;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) return RangeKind::None;
    auto number = [](const std::string& t, int64_t& n) {
        if (t.empty() || t.size() > 18) return false;
        n = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        return true;
    };
    const std::string a = range.substr(0, dash);
    const std::string b = range.substr(dash + 1);
    int64_t x = 0, y = 0;
    if (a.empty()) {
        // Suffix: the last y bytes.
        if (!number(b, y)) return RangeKind::None;
        if (y == 0 || size == 0) return RangeKind::Unsatisfiable;
        first = y >= size ? 0 : size - y;
        last = size - 1;
        return RangeKind::Satisfiable;
    }
    if (!number(a, x)) return RangeKind::None;
    if (b.empty()) {
        y = INT64_MAX;
    } else if (!number(b, y) || y < x) {
        return RangeKind::None;
    }
    if (x >= size) return RangeKind::Unsatisfiable;
    first = x;
    last = y >= size ? size - 1 : y;
    return RangeKind::Satisfiable;
}

}  // namespace boxsim::web
