// Owned json-c objects for the emulator's answers and the files it reads.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

namespace cloudsim {

struct JsonPut {
    void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

inline JsonPtr parseJson(const std::string& text)
{
    return JsonPtr(json_tokener_parse(text.c_str()));
}

inline void addString(json_object* o, const char* key, const std::string& value)
{
    json_object_object_add(o, key, json_object_new_string(value.c_str()));
}

// A member as text ("" when absent); numbers come back in their JSON form.
inline std::string memberText(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) && v != nullptr ? json_object_get_string(v) : "";
}

}  // namespace cloudsim
