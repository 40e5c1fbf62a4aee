// Session codec: the nine session commands, the pushed status messages and the
// client's reply to them.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "tq_client/codec/codec.h"
#include "tq_client/codec/codec_common.h"
#include "tq_client/tq_errors.h"

using namespace tqcodec;

namespace {

// Adds the five login arguments in this order; the && chain stops at the first add that fails and
// returns false, which buildEnvelope turns into TQ_ERR_JSON.
bool fillLogin(json_object* o, const client_info& c)
{
    return tqjson::addText(o, "username", c.username) && tqjson::addText(o, "password", c.password) &&
           tqjson::addInt(o, "deviceType", c.deviceType) && tqjson::addText(o, "deviceUuid", c.deviceUuid) &&
           tqjson::addText(o, "deviceName", c.deviceName);
}

// Row 3 uses Header::NoSession, so the token travels in the data object. strnlen, bounded by the
// array size, keeps a session that fills all 64 bytes without a terminator from being read past
// its end.
bool fillLogout(json_object* o, const client_info& c)
{
    return tqjson::addText(o, "session", std::string_view(c.session, strnlen(c.session, sizeof c.session)));
}

constexpr std::array kCredentials{
    S("username", &client_info::username),
    S("password", &client_info::password),
};
constexpr std::array kListener{
    I("port", &client_info::listenPort),
    I("statusFlag", &client_info::statusFlag),
};

// buildHeaderOnly and buildArgs are chosen per command. Commands 1 and 4 put the session last and
// send it only when one is held, 2 sends the login arguments, 3 sends the session as an argument,
// 8 sends the credentials under a session-less header, 14 to 16 send a header alone, and 17 sends
// the listening port and statusFlag.
constexpr Row kApiRows[] = {
    {1, buildHeaderOnly<Header::SessionLast>, nullptr},
    {2, [](client_info& c) { return buildEnvelope(c, Header::Login, Data::Args, fillLogin); }, nullptr},
    {3, [](client_info& c) { return buildEnvelope(c, Header::NoSession, Data::Args, fillLogout); }, nullptr},
    {4, buildHeaderOnly<Header::SessionLast>, nullptr},
    {8, buildArgs<kCredentials, Header::NoSession>, nullptr},
    {14, buildHeaderOnly<>, nullptr},
    {15, buildHeaderOnly<>, nullptr},
    {16, buildHeaderOnly<>, nullptr},
    {17, buildArgs<kListener>, nullptr},
};
static_assert(std::size(kApiRows) == 9);

// Splits "a.b.c" into three numbers; missing or non-numeric parts count as 0.
std::array<long long, 3> versionParts(std::string_view v)
{
    std::array<long long, 3> parts{};
    for (size_t i = 0; i < parts.size() && !v.empty(); ++i) {
        const size_t dot = v.find('.');
        const std::string_view part = v.substr(0, dot);
        long long n = 0;
        // from_chars takes the leading digits and ignores the rest, so "3rc1" reads as 3. An empty
        // part, such as the middle of "1..3", fails and counts as 0.
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        (void)p;
        if (ec == std::errc::result_out_of_range)
            n = part.starts_with('-') ? -1000000000LL : 1000000000LL;
        else if (ec != std::errc())
            n = 0;
        // The client's own parts are small, so this ±1000000000 bound keeps the difference taken
        // in tq_version_check inside an int.
        parts[i] = std::clamp(n, -1000000000LL, 1000000000LL);
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return parts;
}

constexpr std::string_view kClientProtocolVersion = "1.0.0";

int readLogin(client_info& c, json_object* root)
{
    json_object* data = tqjson::member(root, "data");
    // Fewer than five elements makes the whole answer malformed.
    if (tqjson::arraySize(data) < 5) return TQ_ERR_JSON;
    json_object* e0 = tqjson::at(data, 0);
    if (tqjson::getText(e0, "session", c.session, sizeof c.session)) c.sessionUpdated = true;
    int32_t flags = 0;
    int32_t sign = 0;
    // funcListFlag and databaseSign go through locals and are stored only once all four required
    // values are found. version and statusFlag may already have been overwritten when a later one
    // is missing.
    if (!tqjson::getText(tqjson::at(data, 1), "ver", c.version) ||
        !tqjson::getInt(tqjson::at(data, 2), "statusFlag", c.statusFlag) ||
        !tqjson::getInt(tqjson::at(data, 3), "funcListFlag", flags) ||
        !tqjson::getInt(tqjson::at(data, 4), "databaseSign", sign))
        return TQ_ERR_JSON;
    c.funcListFlag = flags;
    // Only the low 16 bits are kept, so 70000 becomes 4464.
    c.databaseSign = static_cast<uint16_t>(sign);
    tqjson::getText(tqjson::at(data, 5), "deviceId", c.deviceId);
    // Elements 5 and 6 are optional. Only a present "tqc_ver" runs the version gate, and the
    // gate's result becomes this reader's return code.
    if (tqjson::getText(tqjson::at(data, 6), "tqc_ver", c.tqc_ver)) return tq_version_check(c.tqc_ver);
    return 0;
}

constexpr std::array kPushDisk{
    I("diskInitStatus", &client_info::diskInitStatus),
    I("diskRepairStatus", &client_info::diskRepairStatus),
};
constexpr std::array kPushCopy{
    S("curName", &client_info::curName),         L("totalSize", &client_info::totalSize),
    I("curCount", &client_info::curCount),       I("fileCount", &client_info::fileCount),
    L("curProgress", &client_info::curProgress),
};
constexpr std::array kPushSearch{
    I("statusCode", &client_info::statusCode),
    I("curCount", &client_info::curCount),
};

int readStatusPush(client_info& c, json_object* e)
{
    // Every status push needs status and statusCode. status then selects which "statusInfo"
    // members must also be present; any other status value is accepted with nothing more read.
    if (!tqjson::getInt(e, "status", c.status) || !tqjson::getInt(e, "statusCode", c.statusCode)) return TQ_ERR_JSON;
    json_object* info = tqjson::memberOf(e, "statusInfo", json_type_object);
    switch (c.status) {
        case 1:
            return tqjson::getInt(info, "power", c.router.power) &&
                           tqjson::getInt(info, "power_status", c.router.power_status)
                       ? 0
                       : TQ_ERR_JSON;
        case 2: {
            json_object* list = tqjson::memberOf(info, "diskInfoList", json_type_array);
            // The two disk states come from the element itself, while diskDir and the disk list
            // come from statusInfo. readDisks, called here without pid and vid, may still refuse a
            // zero-size disk.
            if (!readMembers<client_info>(e, c, kPushDisk) || !tqjson::getInt(info, "diskDir", c.diskDir) || !list)
                return TQ_ERR_JSON;
            return readDisks(c, list, false);
        }
        case 8:
            return tqjson::getInt(info, "dataBaseSeq", c.dataBaseSeq) ? 0 : TQ_ERR_JSON;
        case 32:
            return tqjson::getInt(info, "scanStatus", c.scanStatus) ? 0 : TQ_ERR_JSON;
        default:
            return 0;
    }
}

int readSearchPush(client_info& c, json_object* e)
{
    if (!tqjson::getInt(e, "seq", c.taskSeq) || !tqjson::getInt(e, "status", c.status)) return TQ_ERR_JSON;
    if (c.status != 1) return 0;
    json_object* list = tqjson::memberOf(e, "fileList", json_type_array);
    if (!readMembers<client_info>(e, c, kPushSearch) || !list) return TQ_ERR_JSON;
    // The batch is built in a local list, so a malformed item leaves c.fileList as it was.
    file_list fl;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        json_object* item = tqjson::at(list, i);
        file_entry fe;
        int32_t isFolder = 0;
        // Each item needs isFolder and filePath; the path goes into fe.path. totalCount later
        // takes curCount, while count is this batch's size.
        if (!tqjson::getInt(item, "isFolder", isFolder) || !tqjson::getText(item, "filePath", fe.path))
            return TQ_ERR_JSON;
        finishEntry(item, fe, isFolder);
        fl.folderCount += fe.isFolder;
        fl.entries.push_back(std::move(fe));
    }
    fl.count = static_cast<int32_t>(fl.entries.size());
    fl.totalCount = c.curCount;
    c.fileList = std::move(fl);
    return 0;
}

int readSession(client_info& c)
{
    json_object* header = nullptr;
    tqjson::Ptr root = parseAnswer(c, header);
    if (!root) return TQ_ERR_JSON;
    // cmd is adopted before the error check, so a failed answer still shows which command it
    // answers. Session and seq are read only when error is zero.
    tqjson::getInt(header, "cmd", c.cmd);
    c.error = headerError(header);
    if (c.error != 0) return c.error;
    tqjson::getText(header, "session", c.session, sizeof c.session);
    tqjson::getInt(header, "seq", c.seq);

    json_object* e0 = firstElement(root.get());
    switch (c.cmd) {
        case 1:
            return tqjson::getText(e0, "ver", c.version) ? 0 : TQ_ERR_JSON;
        case 2:
            return readLogin(c, root.get());
        case 3:
        case 8:
        case 14:
        case 17:
            return 0;
        case 4: {
            json_object* data = tqjson::member(root.get(), "data");
            if (!json_object_is_type(data, json_type_array)) return TQ_ERR_JSON;
            const size_t n = tqjson::arraySize(data);
            for (size_t i = 0; i < n; ++i) {
                service_port sp;
                if (!tqjson::getText(tqjson::at(data, i), "name", sp.name) ||
                    !tqjson::getInt(tqjson::at(data, i), "port", sp.port))
                    return TQ_ERR_JSON;
                // Services are appended. A record that was not reset keeps its earlier entries,
                // and an item missing name or port leaves the items read before it in place.
                c.services.push_back(std::move(sp));
            }
            return 0;
        }
        case 15: {
            // An unsigned 32-bit mask: bit 31 must not saturate into every bit.
            int64_t mask = 0;
            // The range admits both the signed and the unsigned form of a 32-bit mask: 4294967295
            // and -1 both store 0xFFFFFFFF.
            if (!tqjson::getInt64(e0, "statusFlag", mask) || mask < INT32_MIN || mask > UINT32_MAX) return TQ_ERR_JSON;
            c.funcMask = static_cast<int32_t>(static_cast<uint32_t>(mask));
            return 0;
        }
        case 16:
            return tqjson::getInt(e0, "status", c.status) && tqjson::getInt(e0, "statusCode", c.statusCode)
                       ? 0
                       : TQ_ERR_JSON;
        case 18:
            return readStatusPush(c, e0);
        case 112:
            if (!tqjson::getInt(e0, "seq", c.taskSeq) || !tqjson::getInt(e0, "status", c.status)) return TQ_ERR_JSON;
            // Copy progress needs seq and status. Only status 1 must also carry curName,
            // totalSize, curCount, fileCount and curProgress.
            return c.status != 1 || readMembers<client_info>(e0, c, kPushCopy) ? 0 : TQ_ERR_JSON;
        case 114:
            return readSearchPush(c, e0);
        default:
            return unknownCommand(c);
    }
}

}  // namespace

int api_process(client_info& c)
{
    try {
        return dispatchBuild(c, kApiRows);
    } catch (const std::bad_alloc&) {
        // An allocation failure while building reports TQ_ERR_JSON, whereas api_parse reports it
        // as TQ_ERR_NO_MEMORY.
        return TQ_ERR_JSON;
    }
}

int api_parse(client_info& c)
{
    try {
        return readSession(c);
    } catch (const std::bad_alloc&) {
        return TQ_ERR_NO_MEMORY;
    }
}

int api_push_reply(client_info& c)
{
    try {
        tqjson::Ptr arr(json_object_new_array());
        tqjson::Ptr args(json_object_new_object());
        // The reply's data is one object holding status, plus statusCode for every push except
        // 112.
        if (!arr || !args || !tqjson::addInt(args.get(), "status", c.status) ||
            (c.cmd != 112 && !tqjson::addInt(args.get(), "statusCode", c.statusCode)) ||
            !tqjson::append(arr.get(), args.release()))
            return TQ_ERR_JSON;
        // A fresh record limits the reply header to cmd, seq and error. 18 is answered as 19,
        // other pushes under their own number, and c.retstr changes only when building succeeds.
        client_info h;  // header values of the reply only
        h.cmd = c.cmd == 18 ? 19 : c.cmd;
        h.seq = c.seq;
        h.error = c.error;
        // buildEnvelopeWithArray takes ownership of the array, hence the release.
        const int rc = buildEnvelopeWithArray(h, Header::NoSession, arr.release());
        if (rc == 0) c.retstr = std::move(h.retstr);
        return rc;
    } catch (const std::bad_alloc&) {
        return TQ_ERR_JSON;
    }
}

int tq_version_check(std::string_view boxVersion)
{
    const auto ours = versionParts(kClientProtocolVersion);
    const auto box = versionParts(boxVersion);
    // Parts are compared from the first. A larger box part returns TQ_ERR_VERSION and a smaller
    // one returns the difference, so box "0.9.5" gives 1, "1.2" gives TQ_ERR_VERSION, and an empty
    // text reads as 0.0.0 and gives 1.
    for (size_t i = 0; i < ours.size(); ++i) {
        if (box[i] > ours[i]) return TQ_ERR_VERSION;
        if (box[i] < ours[i]) return static_cast<int>(ours[i] - box[i]);
    }
    return 0;
}

std::vector<int> api_commands() { return rowCommands(kApiRows); }
