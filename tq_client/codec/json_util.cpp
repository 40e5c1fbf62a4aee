/*
 * Wraps json-c for the codecs. It parses answer text into an owned tree, renders a tree back to
 * text with its own spacing and escaping, and adds or reads typed members. Lookups treat a null,
 * non-object or wrong-typed value as absent, so readers can chain them without checking each step.
 * Adders return false on failure, and addObj and append free a value they could not attach.
 * Getters write their output only when the key is found with the right type.
 */
#include "tq_client/codec/json_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tq_client/codec/codec.h"

namespace tqjson {

Ptr parse(std::string_view text)
{
    // json_tokener_parse_ex takes an int length, so longer text is refused rather than cut.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    json_tokener* tok = json_tokener_new();
    if (!tok) return nullptr;
    Ptr root(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
    // An unfinished text (truncated answer) leaves the tokener waiting for more.
    if (json_tokener_get_error(tok) != json_tokener_success) root.reset();
    json_tokener_free(tok);
    return root;
}

namespace {

void escapeInto(std::string& out, const char* s, size_t n)
{
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (ch < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

// Objects come out as { "a": 1, "b": 2 }, with a space after each comma. Array items are joined by
// a bare comma inside spaced brackets, as [ 1,2 ]. An empty object gives "{ }" and an empty array
// "[ ]".
void writeValue(std::string& out, json_object* v, int depth)
{
    if (depth > 64) {  // our builders never nest this deep
        out += "null";
        return;
    }
    switch (json_object_get_type(v)) {
        case json_type_null:
            out += "null";
            break;
        case json_type_boolean:
            out += json_object_get_boolean(v) ? "true" : "false";
            break;
        case json_type_int:
            // Integers are written through their 64-bit value, so both int32 and int64 members
            // print in full.
            out += std::to_string(json_object_get_int64(v));
            break;
        case json_type_double:
            out += json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
            break;
        case json_type_string:
            escapeInto(out, json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
            break;
        case json_type_object: {
            out += '{';
            bool first = true;
            json_object_object_foreach(v, key, val)
            {
                if (!first) out += ',';
                out += ' ';
                escapeInto(out, key, std::strlen(key));
                out += ": ";
                writeValue(out, val, depth + 1);
                first = false;
            }
            out += " }";
            break;
        }
        case json_type_array: {
            out += "[ ";
            const size_t n = json_object_array_length(v);
            for (size_t i = 0; i < n; ++i) {
                if (i) out += ',';
                writeValue(out, json_object_array_get_idx(v, i), depth + 1);
            }
            out += n ? " ]" : "]";
            break;
        }
    }
}

}  // namespace

std::string spaced(json_object* value)
{
    std::string out;
    writeValue(out, value, 0);
    return out;
}

// json_object_object_add replaces the value of a key already present, so writing the same key
// twice keeps the last value.
bool addInt(json_object* obj, const char* key, int64_t v)
{
    json_object* n = json_object_new_int64(v);
    return n && json_object_object_add(obj, key, n) == 0;
}

bool addText(json_object* obj, const char* key, std::string_view v)
{
    // json_object_new_string_len takes an int length, so text longer than INT32_MAX bytes is cut
    // to that length.
    json_object* s = json_object_new_string_len(v.data(), static_cast<int>(std::min<size_t>(v.size(), INT32_MAX)));
    return s && json_object_object_add(obj, key, s) == 0;
}

// Takes ownership of v in every case: v is attached on success and released on failure. A null v,
// such as a failed allocation passed straight in, gives false.
bool addObj(json_object* obj, const char* key, json_object* v)
{
    if (!v) return false;
    if (json_object_object_add(obj, key, v) != 0) {
        json_object_put(v);
        return false;
    }
    return true;
}

bool append(json_object* arr, json_object* v)
{
    if (!v) return false;
    if (json_object_array_add(arr, v) != 0) {
        json_object_put(v);
        return false;
    }
    return true;
}

json_object* member(json_object* obj, const char* key)
{
    json_object* v = nullptr;
    // A key that holds JSON null also comes back as null here, the same as a missing key.
    if (!obj || !json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, &v)) return nullptr;
    return v;
}

json_object* memberOf(json_object* obj, const char* key, json_type type)
{
    json_object* v = member(obj, key);
    return v && json_object_is_type(v, type) ? v : nullptr;
}

bool getInt(json_object* obj, const char* key, int32_t& out)
{
    // Only a JSON integer matches; a number sent as a string or as a double counts as missing.
    json_object* v = memberOf(obj, key, json_type_int);
    if (!v) return false;
    out = json_object_get_int(v);  // saturates outside the 32-bit range
    return true;
}

bool getInt64(json_object* obj, const char* key, int64_t& out)
{
    json_object* v = memberOf(obj, key, json_type_int);
    if (!v) return false;
    // The 64-bit value passes through tqFix64 before it is stored.
    out = tqFix64(json_object_get_int64(v));
    return true;
}

bool getText(json_object* obj, const char* key, std::string& out)
{
    json_object* v = memberOf(obj, key, json_type_string);
    if (!v) return false;
    out.assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
    return true;
}

bool getText(json_object* obj, const char* key, char* out, size_t size)
{
    json_object* v = memberOf(obj, key, json_type_string);
    if (!v) return false;
    // Unlike the std::string overload, the text is cut to fit the buffer by copyText.
    copyText(out, size,
             std::string_view(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v))));
    return true;
}

bool getBool(json_object* obj, const char* key, bool& out)
{
    json_object* v = member(obj, key);
    // The key must be present, but any type counts. A JSON null value gives false, and other
    // values use json-c truthiness, so "enable": 2 reads as true.
    if (!obj || !json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, nullptr))
        return false;
    out = v != nullptr && json_object_get_boolean(v);
    return true;
}

size_t arraySize(json_object* arr)
{
    // A null or non-array value has size 0, so loops over it run zero times.
    return arr && json_object_is_type(arr, json_type_array) ? json_object_array_length(arr) : 0;
}

json_object* at(json_object* arr, size_t i) { return i < arraySize(arr) ? json_object_array_get_idx(arr, i) : nullptr; }

// Copies at most size-1 bytes and zero-fills the rest, so the buffer always ends in a 0. With size
// 4 and "hello", the buffer holds "hel" and a 0. Size 0 writes nothing.
void copyText(char* out, size_t size, std::string_view text)
{
    if (size == 0) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, size - n);
}

}  // namespace tqjson
