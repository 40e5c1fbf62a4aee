/*
 * Shared machinery for the three codecs. Builders wrap an optional one-element "data" array and a
 * header object into a root and serialise it into retstr; the Header variant picks the header's
 * members and their order. Readers parse recv_buf with parseAnswer, turn the header's "error" into
 * a code with headerError, then read members through the disk, file-entry and page helpers. Row
 * tables map command numbers to builders, and dispatchBuild, findRow and rowCommands search and
 * list them.
 */
#include "tq_client/codec/codec_common.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/easy_log.h"
#include "tq_client/tq_errors.h"

namespace tqcodec {

namespace {

std::string_view sessionText(const client_info& c)
{
    return std::string_view(c.session, strnlen(c.session, sizeof c.session));
}

}  // namespace

// "cmd" always comes first. Standard sends session (even empty), seq and error. SessionLast and
// Login send the session only when one is held, either last or between seq and error. NoSession
// omits the session, and Listing sends session and seq but no error. The order of the adds sets
// the member order, and a failed add returns null while the Ptr frees the partial header.
json_object* buildHeader(const client_info& c, Header order)
{
    tqjson::Ptr h(json_object_new_object());
    if (!h) return nullptr;
    json_object* o = h.get();
    const bool haveSession = !sessionText(c).empty();
    bool ok = tqjson::addInt(o, "cmd", c.cmd);
    switch (order) {
        case Header::Standard:
            ok = ok && tqjson::addText(o, "session", sessionText(c)) && tqjson::addInt(o, "seq", c.seq) &&
                 tqjson::addInt(o, "error", c.error);
            break;
        case Header::SessionLast:
            ok = ok && tqjson::addInt(o, "seq", c.seq) && tqjson::addInt(o, "error", c.error) &&
                 (!haveSession || tqjson::addText(o, "session", sessionText(c)));
            break;
        case Header::Login:
            ok = ok && tqjson::addInt(o, "seq", c.seq) &&
                 (!haveSession || tqjson::addText(o, "session", sessionText(c))) && tqjson::addInt(o, "error", c.error);
            break;
        case Header::NoSession:
            ok = ok && tqjson::addInt(o, "seq", c.seq) && tqjson::addInt(o, "error", c.error);
            break;
        case Header::Listing:
            ok = ok && tqjson::addText(o, "session", sessionText(c)) && tqjson::addInt(o, "seq", c.seq);
            break;
    }
    return ok ? h.release() : nullptr;
}

int buildEnvelopeWithArray(client_info& c, Header order, json_object* dataArray)
{
    tqjson::Ptr root(json_object_new_object());
    // The function owns dataArray from the call on, so it frees the array when the root cannot be
    // made.
    if (!root) {
        if (dataArray) json_object_put(dataArray);
        return TQ_ERR_JSON;
    }
    // "data" is added before "header", and retstr is written only when both are in place.
    if (dataArray && !tqjson::addObj(root.get(), "data", dataArray)) return TQ_ERR_JSON;
    if (!tqjson::addObj(root.get(), "header", buildHeader(c, order))) return TQ_ERR_JSON;
    c.retstr = tqjson::spaced(root.get());
    return 0;
}

int buildEnvelope(client_info& c, Header order, Data data, bool (*fill)(json_object*, const client_info&))
{
    json_object* arr = nullptr;
    // Data::None leaves out the "data" member. Any other value sends one object in a one-element
    // array; the object is filled only for Data::Args with a fill function and is otherwise empty.
    if (data != Data::None) {
        tqjson::Ptr a(json_object_new_array());
        tqjson::Ptr args(json_object_new_object());
        if (!a || !args) return TQ_ERR_JSON;
        if (data == Data::Args && fill && !fill(args.get(), c)) return TQ_ERR_JSON;
        if (!tqjson::append(a.get(), args.release())) return TQ_ERR_JSON;
        arr = a.release();
    }
    return buildEnvelopeWithArray(c, order, arr);
}

tqjson::Ptr parseAnswer(const client_info& c, json_object*& header)
{
    header = nullptr;
    tqjson::Ptr root = tqjson::parse(c.recv_buf);
    header = tqjson::memberOf(root.get(), "header", json_type_object);
    // Without a "header" object the whole answer is dropped. header points into root and is valid
    // only while root is kept.
    if (!header) root.reset();
    return root;
}

int32_t headerError(json_object* header)
{
    // A failure the box sends in an unexpected form must not read as success.
    json_object* v = tqjson::member(header, "error");
    // A missing "error" counts as success.
    if (!v) return 0;
    switch (json_object_get_type(v)) {
        case json_type_int:
            return json_object_get_int(v);
        case json_type_double: {
            const double d = json_object_get_double(v);
            // For doubles, 3.0 gives 3, while 2.5, NaN or a value beyond int32 gives TQ_ERR_JSON.
            if (d == 0) return 0;
            if (!std::isfinite(d) || d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX) return TQ_ERR_JSON;
            return static_cast<int32_t>(d);
        }
        case json_type_string: {
            const int32_t e = json_object_get_int(v);
            // json-c converts the string, so "12" gives 12. A text converting to 0 is success only
            // when it is exactly "0", so "abc" gives TQ_ERR_JSON.
            return (e != 0 || std::string_view(json_object_get_string(v)) == "0") ? e : TQ_ERR_JSON;
        }
        case json_type_boolean:
            // true gives TQ_ERR_JSON and false gives success; arrays, objects and other types are
            // errors.
            return json_object_get_boolean(v) ? TQ_ERR_JSON : 0;
        default:
            return TQ_ERR_JSON;
    }
}

void readHeaderCommon(client_info& c, json_object* header)
{
    // Unlike readSession, session and seq are read even when error is non-zero.
    c.error = headerError(header);
    tqjson::getText(header, "session", c.session, sizeof c.session);
    tqjson::getInt(header, "seq", c.seq);
}

json_object* firstElement(json_object* root)
{
    json_object* e = tqjson::at(tqjson::member(root, "data"), 0);
    // Null when data is missing or empty, or when it starts with something other than an object.
    return e && json_object_is_type(e, json_type_object) ? e : nullptr;
}

json_object* dataObject(json_object* root) { return tqjson::memberOf(root, "data", json_type_object); }

namespace {

constexpr std::array kDiskMembers{
    S("displayName", &disk_entry::displayName),
    S("path", &disk_entry::path),
    L("size", &disk_entry::size),
    L("avSize", &disk_entry::avSize),
    I("diskType", &disk_entry::diskType, true),
    I("rw", &disk_entry::rw, true),
    I("auth", &disk_entry::auth, true),
    S("fsType", &disk_entry::fsType, true),
};
constexpr std::array kDiskIds{
    I("pid", &disk_entry::pid, true),
    I("vid", &disk_entry::vid, true),
};

}  // namespace

int readDisks(client_info& c, json_object* list, bool withIds)
{
    std::vector<disk_entry> disks;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        json_object* e = tqjson::at(list, i);
        disk_entry d;
        if (!readMembers<disk_entry>(e, d, kDiskMembers) || (withIds && !readMembers<disk_entry>(e, d, kDiskIds))) {
            c.disks.clear();
            return TQ_ERR_JSON;
        }
        // A disk reporting size 0 stops the whole read with TQ_DISK_SIZE_INVALID, and c.disks is
        // emptied as for a malformed entry.
        if (d.size == 0) {
            TQ_LOG_E("disk size=%lld,is invalid!!!", static_cast<long long>(d.size));
            c.disks.clear();
            return TQ_DISK_SIZE_INVALID;
        }
        // Inserting at the front reverses the order: the box's list A, B, C becomes C, B, A.
        disks.insert(disks.begin(), std::move(d));  // the box's list is read front-first
    }
    c.disks = std::move(disks);
    return 0;
}

void finishEntry(json_object* e, file_entry& fe, int32_t isFolder)
{
    bool attr = false;
    // hidden changes only when "attr" is present as a boolean.
    if (tqjson::getBool(e, "attr", attr)) fe.hidden = attr ? 1 : 0;
    // isFolder 1 or 16 both mean a folder, and a folder's size is forced to 0.
    fe.isFolder = (isFolder == 1 || isFolder == 16) ? 1 : 0;
    if (fe.isFolder) fe.size = 0;
}

bool readFileEntry(json_object* e, file_entry& fe)
{
    int32_t isFolder = 0;
    // size, data and isFolder are required. name, path, file_uuid and count keep their defaults
    // when absent.
    if (!tqjson::getInt64(e, "size", fe.size) || !tqjson::getInt(e, "data", fe.time) ||
        !tqjson::getInt(e, "isFolder", isFolder))
        return false;
    tqjson::getText(e, "name", fe.name);
    tqjson::getText(e, "path", fe.path);
    tqjson::getText(e, "file_uuid", fe.file_uuid);
    tqjson::getInt(e, "count", fe.count);
    finishEntry(e, fe, isFolder);
    return true;
}

int readPage(client_info& c, json_object* obj)
{
    file_list& fl = c.fileList;
    if (!obj || !tqjson::getInt(obj, "count", fl.count) || !tqjson::getInt(obj, "totalCount", fl.totalCount) ||
        !tqjson::getInt(obj, "totalPage", fl.totalPage))
        return TQ_ERR_JSON;
    tqjson::getInt(obj, "needSort", fl.needSort);
    json_object* list = tqjson::member(obj, "filelist");
    const size_t n = tqjson::arraySize(list);
    // Entries and folderCount accumulate across calls, so several pages can fill one list. A bad
    // entry clears the whole list, earlier pages included, while count, totalCount and totalPage
    // keep the values just read.
    fl.entries.reserve(fl.entries.size() + n);
    for (size_t i = 0; i < n; ++i) {
        file_entry fe;
        if (!readFileEntry(tqjson::at(list, i), fe)) {
            fl.entries.clear();
            fl.folderCount = 0;
            return TQ_ERR_JSON;
        }
        fl.folderCount += fe.isFolder;
        fl.entries.push_back(std::move(fe));
    }
    return 0;
}

int unknownCommand(client_info& c)
{
    c.retstr = kUnknownCmdText;
    return TQ_ERR_UNKNOWN_CMD;
}

int dispatchBuild(client_info& c, std::span<const Row> rows)
{
    int rc = 0;
    bool matched = false;
    for (const Row& r : rows) {
        // Every matching row with a builder runs, and the last result is returned. A row with the
        // right number but no builder still counts as unknown.
        if (r.cmd == c.cmd && r.build) {
            rc = r.build(c);
            matched = true;
        }
    }
    return matched ? rc : unknownCommand(c);
}

const Row* findRow(std::span<const Row> rows, int32_t cmd)
{
    // Returns the first row with the number, whether or not it has a builder.
    for (const Row& r : rows)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

std::vector<int> rowCommands(std::span<const Row> rows)
{
    std::vector<int> cmds;
    for (const Row& r : rows) cmds.push_back(r.cmd);
    return cmds;
}

}  // namespace tqcodec
