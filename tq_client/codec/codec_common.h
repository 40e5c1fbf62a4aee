// Shared machinery of the three codecs: the request envelope with its header
// orders, member descriptors that let a command's keys be table data, and the
// readers of the result shapes several rows share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "tq_client/client_info.h"
#include "tq_client/codec/json_util.h"

namespace tqcodec {

// How the "header" members are ordered in a request.
enum class Header : uint8_t {
    Standard,     // cmd, session, seq, error
    SessionLast,  // cmd, seq, error, session (when not empty)
    Login,        // cmd, seq, session (when not empty), error
    NoSession,    // cmd, seq, error
    Listing,      // cmd, session, seq
};

// What a request carries in "data".
enum class Data : uint8_t {
    None,         // header only: no "data" member
    EmptyObject,  // "data" holds one object without members
    Args,         // "data" holds one object with the row's arguments
};

enum class Kind : uint8_t {
    Int,    // 32-bit
    Int64,  // 64-bit, negative-value rule when read
    Text,
    TextWhenSet,  // written only when not empty
    TaskSeq,      // "seq" written only when a task with a non-zero seq is attached
    Bool,         // read with JSON truthiness
};

// One member of a request or an answer, bound to a field of record R.
template <class R>
struct Member {
    const char* key;
    Kind kind;
    int32_t R::*i32 = nullptr;
    int64_t R::*i64 = nullptr;
    std::string R::*text = nullptr;
    bool optional = false;
};

template <class R>
constexpr Member<R> I(const char* k, int32_t R::*f, bool opt = false)
{
    return {k, Kind::Int, f, nullptr, nullptr, opt};
}
template <class R>
constexpr Member<R> L(const char* k, int64_t R::*f, bool opt = false)
{
    return {k, Kind::Int64, nullptr, f, nullptr, opt};
}
template <class R>
constexpr Member<R> S(const char* k, std::string R::*f, bool opt = false)
{
    return {k, Kind::Text, nullptr, nullptr, f, opt};
}
template <class R>
constexpr Member<R> SW(const char* k, std::string R::*f)
{
    return {k, Kind::TextWhenSet, nullptr, nullptr, f, false};
}
template <class R>
constexpr Member<R> B(const char* k, int32_t R::*f, bool opt = true)
{
    return {k, Kind::Bool, f, nullptr, nullptr, opt};
}
constexpr Member<client_info> kTaskSeq{"seq", Kind::TaskSeq, &client_info::seq};

// Writes the members of rec into obj in table order; false on allocation failure.
template <class R>
bool writeMembers(json_object* obj, const client_info& c, const R& rec,
                  std::type_identity_t<std::span<const Member<R>>> members)
{
    for (const Member<R>& m : members) {
        bool ok = true;
        switch (m.kind) {
            case Kind::Int:
            case Kind::Bool:
                ok = tqjson::addInt(obj, m.key, rec.*m.i32);
                break;
            case Kind::Int64:
                ok = tqjson::addInt(obj, m.key, rec.*m.i64);
                break;
            case Kind::Text:
                ok = tqjson::addText(obj, m.key, rec.*m.text);
                break;
            case Kind::TextWhenSet:
                if (!(rec.*m.text).empty()) ok = tqjson::addText(obj, m.key, rec.*m.text);
                break;
            case Kind::TaskSeq:
                if (c.task && c.seq != 0) ok = tqjson::addInt(obj, m.key, c.seq);
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// Reads the members of obj into rec. A missing required member stops the
// reading (fields read so far keep their values); optional ones are skipped.
template <class R>
bool readMembers(json_object* obj, R& rec, std::type_identity_t<std::span<const Member<R>>> members)
{
    for (const Member<R>& m : members) {
        bool found = false;
        switch (m.kind) {
            case Kind::Int:
            case Kind::TaskSeq:
                found = tqjson::getInt(obj, m.key, rec.*m.i32);
                break;
            case Kind::Int64:
                found = tqjson::getInt64(obj, m.key, rec.*m.i64);
                break;
            case Kind::Text:
            case Kind::TextWhenSet:
                found = tqjson::getText(obj, m.key, rec.*m.text);
                break;
            case Kind::Bool: {
                bool b = false;
                found = tqjson::getBool(obj, m.key, b);
                if (found) rec.*m.i32 = b ? 1 : 0;
                break;
            }
        }
        if (!found && !m.optional) return false;
    }
    return true;
}

// Builds the envelope: "data" (per `data`, filled by `fill` when Args) then
// "header" in the given order; the text goes into c.retstr.
// fill(json_object* argObject) -> bool adds the arguments.
int buildEnvelope(client_info& c, Header order, Data data, bool (*fill)(json_object*, const client_info&));
// Same, with "data" holding the given array (taken over).
int buildEnvelopeWithArray(client_info& c, Header order, json_object* dataArray);
// Builds the header object alone in the given order (null on failure).
json_object* buildHeader(const client_info& c, Header order);

// Parses c.recv_buf; the root must be an object with a "header" object.
tqjson::Ptr parseAnswer(const client_info& c, json_object*& header);
// The header "error"; 0 when absent.
int32_t headerError(json_object* header);
// Reads header "error", "session" (when present) and "seq" (when present).
void readHeaderCommon(client_info& c, json_object* header);

// "data" element 0 when it is an object (null otherwise).
json_object* firstElement(json_object* root);
// "data" as one object (null when it is not one).
json_object* dataObject(json_object* root);

// Shared result readers. Each returns 0 or TQ_ERR_JSON / the named code.
// Disk entries from a list: appended to the front of c.disks (reverse order);
// a size of 0 gives TQ_DISK_SIZE_INVALID. withIds reads "pid" and "vid".
int readDisks(client_info& c, json_object* list, bool withIds);
// "attr" into hidden; "isFolder" 1 or 16 makes a folder of size 0.
void finishEntry(json_object* e, file_entry& fe, int32_t isFolder);
// A listing entry: "size", "data", "isFolder" required; "name", "path",
// "file_uuid", "count", "attr" optional.
bool readFileEntry(json_object* e, file_entry& fe);
// Folder-entry list of a page listing into c.fileList (appended).
int readPage(client_info& c, json_object* obj);

// Unknown command: message into retstr, TQ_ERR_UNKNOWN_CMD.
int unknownCommand(client_info& c);

// Row of a codec table: every number that shares a builder/reader has its own row.
struct Row {
    uint16_t cmd;
    int (*build)(client_info&);
    int (*read)(client_info&, json_object* root);
};

// Calls the builder of every row whose number is c.cmd; the last result wins.
int dispatchBuild(client_info& c, std::span<const Row> rows);
const Row* findRow(std::span<const Row> rows, int32_t cmd);
std::vector<int> rowCommands(std::span<const Row> rows);

}  // namespace tqcodec

namespace tqcodec {

// Row builders made from table data.
template <Header H = Header::Standard>
int buildHeaderOnly(client_info& c)
{
    return buildEnvelope(c, H, Data::None, nullptr);
}

template <Header H = Header::Standard>
int buildEmptyObject(client_info& c)
{
    return buildEnvelope(c, H, Data::EmptyObject, nullptr);
}

template <const auto& Args, Header H = Header::Standard>
int buildArgs(client_info& c)
{
    return buildEnvelope(c, H, Data::Args, [](json_object* o, const client_info& ci) {
        return writeMembers<client_info>(o, ci, ci, std::span(Args));
    });
}

}  // namespace tqcodec
