/*
 * Builds and reads the JSON of discovery. Requests are assembled with json-c from the client's
 * model codes, and answers are parsed into DiscoveryAnswer. The family table links a model code to
 * a family number, which is used both in the request's "type" and in the acceptance check.
 * effectiveModelCodes trims the code list the same way for building and for checking, so both see
 * the same codes. Root objects are held by JsonPtr and released on every return.
 */
#include "tq_client/discovery_task/discovery_message.h"

#include <json-c/json.h>

#include <memory>

#include "tq_client/codec/json_util.h"

namespace discovery {

namespace {

struct FamilyRow {
    std::string_view code;
    int family;
};

// Searched in this order; the first row of a family stands for the family.
constexpr FamilyRow kFamilies[] = {
    {"P8", 1},          {"P9", 1},        {"ZELMUSIC", 2}, {"U2", 3},   {"K4M", 4},  {"N5", 4},
    {"K7", 4},          {"K4R", 4},       {"K4W", 4},      {"W310", 100}, {"W320", 100},
    {"V7", 101},        {"R3", 101},      {"R4", 101},     {"BSRV4820C", 102},
    {"BSRV4820D", 102}, {"K8", 4},
};

constexpr size_t kFwDeviceTypeMax = 63;

struct JsonDeleter {
    void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

json_object* member(json_object* obj, const char* key)
{
    json_object* v = nullptr;
    if (obj && json_object_object_get_ex(obj, key, &v))
        return v;
    return nullptr;
}

// Leaves `out` unchanged when the key is missing or is not a string, so the field keeps the
// default set by the reset in parseDiscoveryAnswer.
void readText(json_object* obj, const char* key, std::string& out)
{
    if (json_object* v = member(obj, key); v && json_object_is_type(v, json_type_string))
        out = json_object_get_string(v);
}

// Any present non-null value goes through json_object_get_int, which also converts strings and
// doubles; a missing or null key leaves `out` as it was.
void readInt(json_object* obj, const char* key, int& out)
{
    if (json_object* v = member(obj, key); v && !json_object_is_type(v, json_type_null))
        out = json_object_get_int(v);
}

}  // namespace

int modelFamily(std::string_view code)
{
    for (const auto& row : kFamilies)
        if (row.code == code)
            return row.family;
    return 0;
}

// Family 4 returns "K4M", the first row holding 4, although "K8" belongs to it too; an unknown
// family gives an empty view.
std::string_view firstCodeOfFamily(int family)
{
    for (const auto& row : kFamilies)
        if (row.family == family)
            return row.code;
    return {};
}

std::vector<std::string> effectiveModelCodes(const std::vector<std::string>& codes)
{
    std::vector<std::string> out;
    for (const auto& c : codes) {
        // Stops at the first empty code, so codes after a gap are dropped: {"P8","","U2"} yields
        // only {"P8"}.
        if (c.empty() || out.size() == kMaxModelCodes)
            break;
        out.push_back(c);
    }
    return out;
}

int buildDiscoveryRequest(int cmd, const std::vector<std::string>& codes, std::string& out)
{
    const auto list = effectiveModelCodes(codes);
    JsonPtr root(json_object_new_object());
    json_object* header = json_object_new_object();
    json_object* types = json_object_new_array();
    // Children not yet attached to root are released by hand here, while JsonPtr frees root;
    // json_object_put accepts null.
    if (!root || !header || !types) {
        json_object_put(header);
        json_object_put(types);
        return -10002;
    }
    json_object_object_add(root.get(), "header", header);
    json_object_object_add(header, "cmd", json_object_new_int(cmd));
    json_object_object_add(header, "seq", json_object_new_int(0));
    json_object_object_add(header, "error", json_object_new_int(0));
    for (const auto& code : list) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "support_device_type", json_object_new_string(code.c_str()));
        json_object_array_add(types, entry);
    }
    json_object_object_add(header, "support_device_types", types);
    // The family sent is that of the last effective code: codes {"P8","U2"} send type 3, and an
    // empty list or an unlisted last code sends 0.
    const int family = list.empty() ? 0 : modelFamily(list.back());
    json_object_object_add(header, "type", json_object_new_int(family));
    // The request text form of the other requests: no blank after commas.
    out = tqjson::spaced(root.get());
    return 0;
}

int parseDiscoveryAnswer(std::string_view text, DiscoveryAnswer& out)
{
    json_tokener* tok = json_tokener_new();
    if (!tok)
        return -10002;
    // The text is parsed with its explicit length so that the tokener's status can be checked; a
    // text cut off mid-object leaves json_tokener_continue and is refused.
    JsonPtr root(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
    const bool complete = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!complete || !root || !json_object_is_type(root.get(), json_type_object))
        return -10002;
    json_object* header = member(root.get(), "header");
    if (!header || !json_object_is_type(header, json_type_object))
        return -10002;
    json_object* cmd = member(header, "cmd");
    if (!cmd)
        return -10002;
    // Reset only after the header is validated, so a refused text leaves `out` untouched.
    out = DiscoveryAnswer{};
    out.cmd = json_object_get_int(cmd);
    readText(header, "session", out.session);
    readInt(header, "seq", out.seq);
    readInt(header, "type", out.type);
    readText(header, "fw_device_type", out.fwDeviceType);
    if (out.fwDeviceType.size() > kFwDeviceTypeMax)
        out.fwDeviceType.resize(kFwDeviceTypeMax);

    json_object* data = member(root.get(), "data");
    // Only element 0 of "data" is read. hasDescription stays false when "data" is absent, empty,
    // or its first element is not an object.
    if (data && json_object_is_type(data, json_type_array) && json_object_array_length(data) > 0) {
        json_object* e0 = json_object_array_get_idx(data, 0);
        if (e0 && json_object_is_type(e0, json_type_object)) {
            BoxDescription& d = out.description;
            readText(e0, "device_name", d.deviceName);
            readText(e0, "mac", d.mac);
            readText(e0, "device_id", d.deviceId);
            readText(e0, "p2pUuid", d.p2pUuid);
            readInt(e0, "port", d.port);
            readInt(e0, "suppServ", d.suppServ);
            readText(e0, "miscellaneous", d.miscellaneous);
            readText(e0, "model", d.model);
            out.hasDescription = true;
        }
    }
    return 0;
}

bool modelAccepted(const std::vector<std::string>& codes, std::string_view fwDeviceType, int type)
{
    // Type 1 gives family code "P8", so a client listing "P8" accepts an answer with
    // fw_device_type "P9" and type 1.
    const std::string_view familyCode = firstCodeOfFamily(type);
    for (const auto& code : effectiveModelCodes(codes)) {
        if (code == fwDeviceType)
            return true;
        if (!familyCode.empty() && code == familyCode)
            return true;
    }
    return false;
}

std::string broadcastDestination(const std::string& address)
{
    return address == "0.0.0.0" ? std::string("255.255.255.255") : address;
}

}  // namespace discovery
