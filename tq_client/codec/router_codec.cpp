// Administration codec: the box settings commands. Its header step adopts the
// answer's "cmd" and never fails on "error"; each row reader returns the
// box's error itself.
#include <new>

#include "base/easy_log.h"
#include "tq_client/codec/codec.h"
#include "tq_client/codec/codec_common.h"
#include "tq_client/tq_errors.h"

using namespace tqcodec;

namespace {

using R = router_info;
using C = client_info;

// Arguments held in a sub-record of router_info.
template <auto Sub, const auto& Args>
int buildSub(client_info& c)
{
    // Sub is a pointer to a member of router_info, so ci.router.*Sub picks the sub-record whose
    // fields the Args table turns into request members; for command 27, buildWired passes
    // &R::wired and kWiredWrite, which writes mode, ip, netmask, gateway, dns1 and dns2.
    return buildEnvelope(c, Header::Standard, Data::Args, [](json_object* o, const client_info& ci) {
        return writeMembers(o, ci, ci.router.*Sub, std::span(Args));
    });
}

template <const auto& Args>
int buildRouter(client_info& c)
{
    // Same as buildSub, but the Args table names fields of router_info itself; command 50 with
    // kClock, for example, sends time_value and time_zone.
    return buildEnvelope(c, Header::Standard, Data::Args, [](json_object* o, const client_info& ci) {
        return writeMembers(o, ci, ci.router, std::span(Args));
    });
}

// Result members of "data" element 0 into a sub-record of router_info.
template <auto Sub, const auto& Keys>
int readSub(client_info& c, json_object* root)
{
    // A nonzero c.error is the box's own error recorded by the header step; it is returned before
    // any member is read, so a failed answer leaves the sub-record untouched. Otherwise any listed
    // member that readMembers rejects makes the whole answer TQ_ERR_JSON.
    if (c.error != 0) return c.error;
    return readMembers(firstElement(root), c.router.*Sub, std::span(Keys)) ? 0 : TQ_ERR_JSON;
}

template <const auto& Keys>
int readRouter(client_info& c, json_object* root)
{
    // Same rule as readSub, with the keys naming fields of router_info itself.
    if (c.error != 0) return c.error;
    return readMembers(firstElement(root), c.router, std::span(Keys)) ? 0 : TQ_ERR_JSON;
}

template <const auto& Keys>
int readClient(client_info& c, json_object* root)
{
    // Reads into client_info rather than router_info, so the reader type C is given explicitly;
    // command 68 uses it to fill c.status.
    if (c.error != 0) return c.error;
    return readMembers<C>(firstElement(root), c, std::span(Keys)) ? 0 : TQ_ERR_JSON;
}

// For commands whose answer carries only the header: the result is the error the header step
// recorded, 0 when the box reported none.
int readNone(client_info& c, json_object*) { return c.error; }

// One entry per radio; the same table serves buildWifi for writing and readWifi for reading each
// "data" element.
constexpr std::array kRadio{I("wifi_type", &wifi_radio::wifi_type), I("disabled", &wifi_radio::disabled),
                            S("ssid", &wifi_radio::ssid),           I("encrypt", &wifi_radio::encrypt),
                            I("tkip_aes", &wifi_radio::tkip_aes),   S("wifi_password", &wifi_radio::wifi_password)};
// Members shared by both radios; readWifi reads them from "data" element 0 only.
constexpr std::array kWifiCommon{S("mac", &wifi_settings::mac), S("addr", &wifi_settings::addr),
                                 S("netmask", &wifi_settings::netmask), S("bcast", &wifi_settings::bcast)};

int buildWifi(client_info& c)
{
    const auto& radios = c.router.wifi.radios;
    const wifi_radio* byType[2] = {nullptr, nullptr};
    // Keeps the first radio of each wifi_type, 1 or 2, and ignores the rest. Radios of types {2,
    // 1, 2} give byType[0] = radios[1] and byType[1] = radios[0]; the third is never sent.
    for (const wifi_radio& r : radios)
        if ((r.wifi_type == 1 || r.wifi_type == 2) && !byType[r.wifi_type - 1]) byType[r.wifi_type - 1] = &r;
    // With no radio of type 1 or 2 there is nothing to send, so no request is built.
    if (!byType[0] && !byType[1]) return TQ_ERR_JSON;
    // Held by Ptr, so each early return below frees the array and every object already appended to
    // it.
    tqjson::Ptr arr(json_object_new_array());
    if (!arr) return TQ_ERR_JSON;
    // byType is walked in index order, so the radio of type 1 always comes before the radio of
    // type 2 in the request array.
    for (const wifi_radio* r : byType) {
        if (!r) continue;
        tqjson::Ptr o(json_object_new_object());
        if (!o || !writeMembers(o.get(), c, *r, std::span(kRadio)) || !tqjson::append(arr.get(), o.release()))
            return TQ_ERR_JSON;
    }
    return buildEnvelopeWithArray(c, Header::Standard, arr.release());
}

// Everything is read into the local w and moved into c.router.wifi only after every member has
// been read, so a malformed answer leaves the previous settings in place.
int readWifi(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    json_object* data = tqjson::member(root, "data");
    wifi_settings w;
    // Element 0 supplies both the shared members and, in the loop below, the first radio.
    if (!readMembers(firstElement(root), w, std::span(kWifiCommon))) return TQ_ERR_JSON;
    // At most two radios are taken; a "data" array of three elements yields two radios and the
    // third is never looked at.
    const size_t n = std::min<size_t>(tqjson::arraySize(data), 2);
    for (size_t i = 0; i < n; ++i) {
        wifi_radio r;
        if (!readMembers(tqjson::at(data, i), r, std::span(kRadio))) return TQ_ERR_JSON;
        w.radios.push_back(std::move(r));
    }
    c.router.wifi = std::move(w);
    return 0;
}

// The read form adds connection state and addressing (is_connect, addr, netmask, bcast, gateway)
// to the six members that kApWrite sends.
constexpr std::array kApRead{I("is_connect", &remote_ap_info::is_connect),
                             S("mac", &remote_ap_info::mac),
                             S("ssid", &remote_ap_info::ssid),
                             S("password", &remote_ap_info::password),
                             I("channel", &remote_ap_info::channel),
                             I("encrypt", &remote_ap_info::encrypt),
                             I("tkip_aes", &remote_ap_info::tkip_aes),
                             S("addr", &remote_ap_info::addr),
                             S("netmask", &remote_ap_info::netmask),
                             S("bcast", &remote_ap_info::bcast),
                             S("gateway", &remote_ap_info::gateway)};
constexpr std::array kApWrite{S("ssid", &remote_ap_info::ssid),         S("password", &remote_ap_info::password),
                              S("mac", &remote_ap_info::mac),           I("channel", &remote_ap_info::channel),
                              I("tkip_aes", &remote_ap_info::tkip_aes), I("encrypt", &remote_ap_info::encrypt)};
// Command 59 names the network to forget by the mac and ssid held in c.router.ap.
constexpr std::array kForget{S("mac", &remote_ap_info::mac), S("ssid", &remote_ap_info::ssid)};
// Command 69 sends only ssid and password from c.router.ap.
constexpr std::array kAddNetwork{S("ssid", &remote_ap_info::ssid), S("password", &remote_ap_info::password)};

// is_cable_in and mac appear only when reading; kWiredWrite leaves them out.
constexpr std::array kWiredRead{I("mode", &wired_settings::mode),       I("is_cable_in", &wired_settings::is_cable_in),
                                S("ip", &wired_settings::ip),           S("netmask", &wired_settings::netmask),
                                S("gateway", &wired_settings::gateway), S("dns1", &wired_settings::dns1),
                                S("dns2", &wired_settings::dns2),       S("mac", &wired_settings::mac)};
constexpr std::array kWiredWrite{I("mode", &wired_settings::mode),       S("ip", &wired_settings::ip),
                                 S("netmask", &wired_settings::netmask), S("gateway", &wired_settings::gateway),
                                 S("dns1", &wired_settings::dns1),       S("dns2", &wired_settings::dns2)};

int buildWired(client_info& c)
{
    TQ_LOG_M("mode=%d", c.router.wired.mode);
    return buildSub<&R::wired, kWiredWrite>(c);
}

// All seven members must be present in every entry; "password" is also required, but only when
// record is nonzero.
constexpr std::array kWlanRequired{S("ssid", &wlan_entry::ssid),         S("mac", &wlan_entry::mac),
                                   I("channel", &wlan_entry::channel),   I("encrypt", &wlan_entry::encrypt),
                                   I("tkip_aes", &wlan_entry::tkip_aes), I("wifi_signal", &wlan_entry::wifi_signal),
                                   I("record", &wlan_entry::record)};

// At most kWlanListMax entries are read. One bad entry clears c.router.wlanList and fails the
// whole answer, so the old list is not kept; an entry with record 1 but no "password", for
// example, makes the list empty.
int readWlanList(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    json_object* data = tqjson::member(root, "data");
    std::vector<wlan_entry> list;
    const size_t n = std::min(tqjson::arraySize(data), kWlanListMax);
    for (size_t i = 0; i < n; ++i) {
        json_object* e = tqjson::at(data, i);
        wlan_entry w;
        if (!readMembers(e, w, std::span(kWlanRequired)) ||
            (w.record != 0 && !tqjson::getText(e, "password", w.password))) {
            c.router.wlanList.clear();
            return TQ_ERR_JSON;
        }
        list.push_back(std::move(w));
    }
    c.router.wlanList = std::move(list);
    return 0;
}

int readAdminDisks(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    // "data" must be an array here; any other type, or no "data", is TQ_ERR_JSON.
    json_object* data = tqjson::memberOf(root, "data", json_type_array);
    if (!data) return TQ_ERR_JSON;
    // An empty array is success and means no disks: diskDir becomes 1 and the disk list is
    // emptied.
    if (tqjson::arraySize(data) == 0) {
        c.diskDir = 1;
        c.disks.clear();
        return 0;
    }
    json_object* e0 = firstElement(root);
    json_object* list = tqjson::memberOf(e0, "diskInfoList", json_type_array);
    // Element 0 must carry an integer diskDir and an array diskInfoList; getInt runs first, so
    // diskDir may already hold the new value when a missing list fails the answer.
    if (!tqjson::getInt(e0, "diskDir", c.diskDir) || !list) return TQ_ERR_JSON;
    return readDisks(c, list, true);
}

constexpr std::array kPower{I("power", &R::power), I("power_status", &R::power_status)};
// Each read-table entry passes true as a third argument, which the write tables below leave out.
constexpr std::array kFileShareRead{
    S("user", &share_service::user, true),     S("password", &share_service::password, true),
    I("port", &share_service::port, true),     S("path", &share_service::path, true),
    I("status", &share_service::status, true), I("anonymous_en", &share_service::anonymous_en, true),
    I("enable", &share_service::enable, true)};
constexpr std::array kFileShareWrite{
    S("user", &share_service::user),     S("password", &share_service::password),
    I("port", &share_service::port),     S("path", &share_service::path),
    I("status", &share_service::status), I("anonymous_en", &share_service::anonymous_en),
    I("enable", &share_service::enable)};
constexpr std::array kMediaShareRead{S("name", &share_service::name, true), S("path", &share_service::path, true),
                                     I("status", &share_service::status, true),
                                     I("enable", &share_service::enable, true)};
constexpr std::array kMediaShareWrite{S("name", &share_service::name), S("path", &share_service::path),
                                      I("status", &share_service::status), I("enable", &share_service::enable)};
constexpr std::array kDisable{I("disable", &R::disable)};
constexpr std::array kInternet{I("is_internet", &R::is_internet)};
constexpr std::array kClock{I("time_value", &R::time_value), I("time_zone", &R::time_zone)};
constexpr std::array kSyncFs{I("sync", &R::sync), I("clean_cache", &R::clean_cache)};
constexpr std::array kFwVersion{S("fw_version", &R::fw_version)};
constexpr std::array kVersionFlag{I("version_flag", &R::version_flag)};
constexpr std::array kDiskSt{I("disk_st", &R::disk_st)};
constexpr std::array kDiskDirection{I("detect_st", &R::detect_st), I("disk_st", &R::disk_st)};
constexpr std::array kWifiType{I("wifi_type", &R::wifi_type)};
constexpr std::array kSafeExit{I("safe_exit_flag", &R::safe_exit_flag)};
constexpr std::array kConMode{I("value", &R::wlanConMode)};
// These tables name fields of client_info, not router_info; they feed buildArgs and readClient.
constexpr std::array kPasswordArg{S("password", &C::password)};
constexpr std::array kChangePassword{S("password", &C::password), S("new_password", &C::new_password)};
constexpr std::array kStatus{I("status", &C::status)};
constexpr std::array kStatusPath{I("status", &C::status), S("path", &C::path)};
constexpr std::array kEnableArg{I("enable", &C::enable)};

int readOta(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    json_object* e0 = firstElement(root);
    ota_identity& o = c.router.ota;
    // customCode and versionCode are required and copied into fixed buffers, cut to one byte less
    // than each buffer holds.
    if (!tqjson::getText(e0, "customCode", o.customCode, sizeof o.customCode) ||
        !tqjson::getText(e0, "versionCode", o.versionCode, sizeof o.versionCode))
        return TQ_ERR_JSON;
    // mac, version_flag and time are optional; when one is missing or of the wrong type its
    // previous value stays.
    tqjson::getText(e0, "mac", o.mac, sizeof o.mac);
    tqjson::getInt(e0, "version_flag", o.version_flag);
    tqjson::getInt(e0, "time", o.time);
    return 0;
}

int readKeyedSwitch(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    // Reads from dataObject(root) rather than "data" element 0; "key" is required, while "enable"
    // is optional and goes into c.enable.
    json_object* d = dataObject(root);
    if (!tqjson::getText(d, "key", c.router.key)) return TQ_ERR_JSON;
    tqjson::getInt(d, "enable", c.enable);
    return 0;
}

int readRebootTime(client_info& c, json_object* root)
{
    if (c.error != 0) return c.error;
    if (!tqjson::getInt(firstElement(root), "reboot_time", c.router.reboot_time)) return TQ_ERR_JSON;
    TQ_LOG_M("reboot time = %d", c.router.reboot_time);
    return 0;
}

// Each row pairs a command number with its request builder and answer reader. The rows are not in
// numeric order (58 sits before 49), and 31 to 33, 38 to 45, 53 and 57 have no row.
constexpr Row kRouterRows[] = {
    {21, buildHeaderOnly<>, readWifi},
    {22, buildWifi, readNone},
    {23, buildHeaderOnly<>, readSub<&R::ap, kApRead>},
    {24, buildSub<&R::ap, kApWrite>, readNone},
    {25, buildHeaderOnly<>, readRouter<kConMode>},
    {26, buildHeaderOnly<>, readSub<&R::wired, kWiredRead>},
    {27, buildWired, readNone},
    {28, buildHeaderOnly<>, readWlanList},
    {29, buildHeaderOnly<>, readRouter<kPower>},
    {30, buildHeaderOnly<>, readAdminDisks},
    {34, buildHeaderOnly<>, readSub<&R::fileShare, kFileShareRead>},
    {35, buildSub<&R::fileShare, kFileShareWrite>, readNone},
    {36, buildHeaderOnly<>, readSub<&R::mediaShare, kMediaShareRead>},
    {37, buildSub<&R::mediaShare, kMediaShareWrite>, readNone},
    {46, buildHeaderOnly<>, readRouter<kDisable>},
    {47, buildRouter<kDisable>, readNone},
    {48, buildHeaderOnly<>, readNone},
    {58, buildHeaderOnly<>, readNone},
    {49, buildHeaderOnly<>, readRouter<kInternet>},
    {50, buildRouter<kClock>, readNone},
    {51, buildRouter<kSyncFs>, readNone},
    {52, buildHeaderOnly<>, readRouter<kFwVersion>},
    {54, buildHeaderOnly<>, readOta},
    {55, buildHeaderOnly<>, readRouter<kVersionFlag>},
    {56, buildRouter<kVersionFlag>, readNone},
    {59, buildSub<&R::ap, kForget>, readNone},
    {60, buildRouter<kDiskSt>, readNone},
    {61, buildHeaderOnly<>, readRouter<kDiskDirection>},
    {62, buildHeaderOnly<>, readRouter<kWifiType>},
    {63, buildRouter<kWifiType>, readNone},
    {64, buildHeaderOnly<>, readRouter<kSafeExit>},
    {65, buildRouter<kSafeExit>, readNone},
    {66, buildArgs<kPasswordArg>, readNone},
    {67, buildArgs<kChangePassword>, readNone},
    {68, buildHeaderOnly<>, readClient<kStatus>},
    {69, buildSub<&R::ap, kAddNetwork>, readNone},
    {70, buildArgs<kStatusPath>, readNone},
    {71, buildArgs<kStatusPath>, readNone},
    {72, buildHeaderOnly<>, readKeyedSwitch},
    {73, buildArgs<kEnableArg>, readNone},
    {74, buildEmptyObject<>, readNone},
    {75, buildEmptyObject<>, readRebootTime},
};
// Pins the row count, so adding or removing a command means updating this count too.
static_assert(std::size(kRouterRows) == 42);

int readRouterAnswer(client_info& c)
{
    json_object* header = nullptr;
    // parseAnswer returns the parsed tree and points header into it; header is only valid while
    // root is alive.
    tqjson::Ptr root = parseAnswer(c, header);
    if (!root) return TQ_ERR_JSON;
    // The answer's "cmd" replaces the request's; when the header lacks an integer "cmd", c.cmd
    // keeps the request's number.
    tqjson::getInt(header, "cmd", c.cmd);
    readHeaderCommon(c, header);
    // The row is chosen by the command the box answered with, not the one that was sent.
    const Row* row = findRow(kRouterRows, c.cmd);
    if (!row) return unknownCommand(c);
    return row->read(c, root.get());
}

}  // namespace

int router_process(client_info& c)
{
    // The administration exchange logs the command number before calling here.
    try {
        // Allocation failures anywhere in building, from strings, vectors or JSON trees, reach the
        // catch below and become TQ_ERR_NO_MEMORY instead of leaving the function as an exception.
        const int rc = dispatchBuild(c, kRouterRows);
        if (rc == TQ_ERR_UNKNOWN_CMD) TQ_LOG_E("%s", kUnknownCmdText);
        return rc;
    } catch (const std::bad_alloc&) {
        return TQ_ERR_NO_MEMORY;
    }
}

int router_parse(client_info& c)
{
    try {
        // Same allocation rule as router_process.
        return readRouterAnswer(c);
    } catch (const std::bad_alloc&) {
        return TQ_ERR_NO_MEMORY;
    }
}

// The command numbers this codec handles, taken from the row table.
std::vector<int> router_commands() { return rowCommands(kRouterRows); }
