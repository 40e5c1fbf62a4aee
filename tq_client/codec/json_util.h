// JSON helpers of the codecs: an owning handle for json-c trees, the spaced
// request serialiser, and bounds-checked member readers that treat a member of
// the wrong type as missing.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tqjson {

struct Put {
    void operator()(json_object* o) const { json_object_put(o); }
};
using Ptr = std::unique_ptr<json_object, Put>;

// Parses a whole text; null when it is not JSON.
Ptr parse(std::string_view text);

// The request form: one blank after '{' and '[', before each member name,
// after each colon and before '}' and ']'; no blank after commas between array
// elements; '/' escaped as "\/"; no line breaks.
std::string spaced(json_object* value);

// Adds to an object or array; false when the value could not be made.
bool addInt(json_object* obj, const char* key, int64_t v);
bool addText(json_object* obj, const char* key, std::string_view v);
bool addObj(json_object* obj, const char* key, json_object* v);  // takes v
bool append(json_object* arr, json_object* v);                   // takes v

// Members of an object (null or non-object gives "missing").
json_object* member(json_object* obj, const char* key);
json_object* memberOf(json_object* obj, const char* key, json_type type);
bool getInt(json_object* obj, const char* key, int32_t& out);
// 64-bit member with the negative-value rule.
bool getInt64(json_object* obj, const char* key, int64_t& out);
bool getText(json_object* obj, const char* key, std::string& out);
// Copies at most size-1 bytes and always terminates.
bool getText(json_object* obj, const char* key, char* out, size_t size);
// JSON truthiness; any type counts as present.
bool getBool(json_object* obj, const char* key, bool& out);

// Array helpers: size 0 for a non-array, null for an index out of range.
size_t arraySize(json_object* arr);
json_object* at(json_object* arr, size_t i);

void copyText(char* out, size_t size, std::string_view text);

}  // namespace tqjson
