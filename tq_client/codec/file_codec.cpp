// File codec: the file command table. Rows sharing request keys share one
// builder; rows sharing result keys share one reader.
#include <new>

#include "tq_client/codec/codec.h"
#include "tq_client/codec/codec_common.h"
#include "tq_client/tq_errors.h"

using namespace tqcodec;

namespace {

using C = client_info;

// Request keys.
constexpr std::array kFileSize{L("fileSize", &C::fileSize)};
// Used by rows 102, 104, 105 and 200. These rows share one builder but not one reader.
constexpr std::array kPath{S("path", &C::path)};
// The single path field goes out under "srcPath", and desPath goes out under "desPath".
constexpr std::array kRename{S("srcPath", &C::path), S("desPath", &C::desPath)};
constexpr std::array kRange{S("path", &C::path), L("offset", &C::offset), L("length", &C::length)};
constexpr std::array kUpload{S("path", &C::path), L("fileSize", &C::fileSize), L("modifyTime", &C::modifyTime),
                             L("offset", &C::offset), L("length", &C::length)};
constexpr std::array kCheckUpload{S("path", &C::path), L("modifyTime", &C::modifyTime), L("fileSize", &C::fileSize)};
// kTaskSeq writes "seq" only when c.task is set and c.seq is non-zero. desPath is left out when it
// is empty, so one table serves rows 109, 111, 115 and 139 with or without a destination.
constexpr std::array kTaskPaths{kTaskSeq, S("path", &C::path), SW("desPath", &C::desPath)};
// Unlike kTaskSeq, this "seq" is a plain Int member, so row 110 writes c.seq even when it is 0 or
// no task is attached.
constexpr std::array kCopy{I("seq", &C::seq), S("path", &C::path), S("desPath", &C::desPath)};
// Both search strings are dropped when empty, but "currentOnly" is always written.
constexpr std::array kSearch{kTaskSeq, SW("searchString", &C::searchString), SW("searchPath", &C::searchPath),
                             I("currentOnly", &C::currentOnly)};
constexpr std::array kTypePage{I("fileType", &C::fileType), I("sortType", &C::sortType), L("offset", &C::offset),
                               L("length", &C::length)};
constexpr std::array kTypeUnder{I("fileType", &C::fileType), S("path", &C::path), I("fileNum", &C::fileNum)};
constexpr std::array kTypePath{I("fileType", &C::fileType), S("path", &C::path)};
// Same page keys as kTypePage plus a path that is left out when empty. Rows 129 and 142 can
// therefore send a request with or without a path.
constexpr std::array kTypePathPage{I("fileType", &C::fileType), I("sortType", &C::sortType), SW("path", &C::path),
                                   L("offset", &C::offset), L("length", &C::length)};
constexpr std::array kFileTypeOnly{I("fileType", &C::fileType)};
constexpr std::array kDiskName{S("diskName", &C::diskName)};
// Key order here sets the member order in the written object, so these tables differ in order as
// well as in content.
constexpr std::array kBackupRange{S("fileUuid", &C::fileUuid),    S("dirName", &C::dirName), S("path", &C::path),
                                  L("fileSize", &C::fileSize),    L("offset", &C::offset),   L("length", &C::length),
                                  L("modifyTime", &C::modifyTime)};
constexpr std::array kBackupCheck{S("fileUuid", &C::fileUuid), S("path", &C::path), L("modifyTime", &C::modifyTime),
                                  L("fileSize", &C::fileSize)};
constexpr std::array kBackupRegister{S("fileUuid", &C::fileUuid), S("dirName", &C::dirName), S("path", &C::path),
                                     L("fileSize", &C::fileSize), L("modifyTime", &C::modifyTime)};
// Shared by rows 140, 141 and 216; their readers differ only in whether "seq" is read back.
constexpr std::array kMulti{I("contentLen", &C::contentLen), I("count", &C::count)};
// Vault rows send the task seq the same way as kTaskPaths. The request key "des_path" reads into
// the same desPath field as "desPath" elsewhere.
constexpr std::array kEncrypt{kTaskSeq, SW("encrypt_file_path", &C::encrypt_file_path)};
constexpr std::array kDecrypt{kTaskSeq, SW("encrypt_file_path", &C::encrypt_file_path), SW("des_path", &C::desPath)};
constexpr std::array kVaultDelete{kTaskSeq, SW("path", &C::path)};
constexpr std::array kPassword{S("password", &C::password)};
constexpr std::array kPasswordTips{S("password", &C::password), S("tips", &C::tips)};
constexpr std::array kChangePassword{S("password", &C::password), S("new_password", &C::new_password),
                                     S("tips", &C::tips)};
constexpr std::array kSafeCode{S("safecode", &C::safecode)};
constexpr std::array kStatusArg{I("status", &C::status)};
constexpr std::array kEnableArg{I("enable", &C::enable)};
constexpr std::array kLanguage{S("language", &C::language)};

// Writes the page keys from the table, then adds "sortType" unless bit 0x40 of c.funcMask is set.
bool fillListing(json_object* o, const client_info& c)
{
    static constexpr std::array kKeys{S("path", &C::path), I("pageNum", &C::pageNum), L("offset", &C::offset),
                                      L("length", &C::length)};
    if (!writeMembers<C>(o, c, c, std::span(kKeys))) return false;
    // With the bit set, the || short-circuits to true, so the request is still built, just without
    // a "sortType" member.
    return (c.funcMask & 0x40) || tqjson::addInt(o, "sortType", c.sortType);
}

// Rows 101 and 203 use the Listing header order, which has no "error" member.
int buildListing(client_info& c) { return buildEnvelope(c, Header::Listing, Data::Args, fillListing); }

// Row 227 takes device_id and access_token from the nested c.binding record. A Member table over
// client_info cannot point into that record, so the keys are written by hand.
int buildBindingWrite(client_info& c)
{
    return buildEnvelope(c, Header::Standard, Data::Args, [](json_object* o, const client_info& ci) {
        return tqjson::addInt(o, "status", ci.status) && tqjson::addText(o, "device_id", ci.binding.device_id) &&
               tqjson::addText(o, "access_token", ci.binding.access_token);
    });
}

// Row 138 sends "backupFileListInfo" as an array with one object per entry of backupUuids, in
// vector order. An empty vector sends an empty array.
int buildBackupBatch(client_info& c)
{
    return buildEnvelope(c, Header::Standard, Data::Args, [](json_object* o, const client_info& ci) {
        // list stays owned by the Ptr until addObj takes it. If building an item fails partway,
        // the return frees the whole array.
        tqjson::Ptr list(json_object_new_array());
        if (!list) return false;
        for (const std::string& uuid : ci.backupUuids) {
            tqjson::Ptr item(json_object_new_object());
            // item is released into append, which frees it itself if attaching fails, so no item
            // leaks on either path.
            if (!item || !tqjson::addText(item.get(), "fileUuid", uuid) || !tqjson::append(list.get(), item.release()))
                return false;
        }
        return tqjson::addObj(o, "backupFileListInfo", list.release());
    });
}

// Result keys.
constexpr std::array kStatus{I("status", &C::status)};
constexpr std::array kEnable{I("enable", &C::enable)};
constexpr std::array kTips{S("tips", &C::tips)};
constexpr std::array kPathResult{S("path", &C::path)};
// "data" here is the entry's time, stored in fileTime, not a payload.
constexpr std::array kAttributes{L("fileSize", &C::fileSize), I("isFolder", &C::isFolder), I("data", &C::fileTime)};
constexpr std::array kDownloadHead{L("contentLength", &C::contentLength), L("modifyTime", &C::modifyTime)};
// The answer's "seq" goes into taskSeq, so c.seq, the value the request sent, is left as it was.
constexpr std::array kProgressSeq{I("seq", &C::taskSeq), I("status", &C::status), S("curName", &C::curName),
                                  I("curCount", &C::curCount), I("fileCount", &C::fileCount)};
constexpr std::array kProgress{I("status", &C::status), S("curName", &C::curName), I("curCount", &C::curCount),
                               I("fileCount", &C::fileCount)};
constexpr std::array kVaultProgress{
    I("seq", &C::taskSeq),           I("status", &C::status),       L("finished_size", &C::finished_size),
    L("total_size", &C::total_size), I("total_num", &C::total_num), I("finished_num", &C::finished_num)};
constexpr std::array kTypeCount{I("totalCount", &C::totalCount), L("totalSize", &C::totalSize)};
// This table and the two below bind fields of nested records rather than client_info. Their
// readers therefore call readMembers with those record types.
constexpr std::array kUpgrade{I("process", &upgrade_progress::process), I("total", &upgrade_progress::total),
                              S("deviceId", &upgrade_progress::deviceId),
                              S("target_ver", &upgrade_progress::target_ver),
                              S("current_ver", &upgrade_progress::current_ver)};
constexpr std::array kOffer{S("productId", &soft_version_info::product), S("version", &soft_version_info::version),
                            S("description", &soft_version_info::description), L("size", &soft_version_info::size)};
constexpr std::array kBinding{S("device_id", &account_binding::device_id),
                              S("access_token", &account_binding::access_token), S("path", &account_binding::path),
                              L("total", &account_binding::total), L("used", &account_binding::used)};

// Used where the answer carries nothing to read. It only runs after readFileAnswer has seen a
// header error of 0, so reaching it means success.
int readNone(client_info&, json_object*) { return 0; }

// Flat result members from "data" element 0.
template <const auto& Keys>
int readFlat(client_info& c, json_object* root)
{
    // If "data" element 0 is missing or not an object, firstElement gives null. The first required
    // key is then not found, and the result is TQ_ERR_JSON.
    return readMembers<C>(firstElement(root), c, std::span(Keys)) ? 0 : TQ_ERR_JSON;
}

// As readFlat, for results the operation itself does not use (it returns
// only 0 or the header's error): an answer with the header alone is whole.
template <const auto& Keys>
int readFlatUnlessHeaderOnly(client_info& c, json_object* root)
{
    json_object* data = tqjson::member(root, "data");
    // A missing "data" member or an empty array counts as a whole answer, and the result fields
    // keep their old values. Any other "data", including a non-array, goes to readFlat and must
    // carry every key.
    if (!data || (json_object_is_type(data, json_type_array) && tqjson::arraySize(data) == 0)) return 0;
    return readFlat<Keys>(c, root);
}

// Flat result members from "data" as one object.
template <const auto& Keys>
int readObjectFlat(client_info& c, json_object* root)
{
    // Unlike readFlat, "data" itself must be the object; an array there fails.
    return readMembers<C>(dataObject(root), c, std::span(Keys)) ? 0 : TQ_ERR_JSON;
}

// Two answer shapes are accepted, told apart by whether element 0 carries an integer "diskDir".
int readStorage(client_info& c, json_object* root)
{
    json_object* e0 = firstElement(root);
    if (!e0) return TQ_ERR_JSON;
    // Absent status keys fall back to fixed values (4 and 0) instead of failing the answer.
    if (!tqjson::getInt(e0, "diskStatus", c.diskStatus)) c.diskStatus = 4;
    if (!tqjson::getInt(e0, "diskRepairStatus", c.diskRepairStatus)) c.diskRepairStatus = 0;
    // With "diskDir" present, the disks must come from element 0's "diskInfoList" array. A missing
    // or non-array list is TQ_ERR_JSON.
    if (tqjson::getInt(e0, "diskDir", c.diskDir)) {
        json_object* list = tqjson::memberOf(e0, "diskInfoList", json_type_array);
        if (!list) return TQ_ERR_JSON;
        return readDisks(c, list, false);
    }
    // Without "diskDir", diskDir is forced to 1, and every element of "data" is read as a disk
    // entry.
    c.diskDir = 1;
    return readDisks(c, tqjson::member(root, "data"), false);
}

int readListing(client_info& c, json_object* root) { return readPage(c, dataObject(root)); }

// All three of "status", "count" and the "incompleteInfo" array are required. The loop runs over
// the array's own length, not over "count".
int readMissingRanges(client_info& c, json_object* root)
{
    json_object* d = dataObject(root);
    json_object* list = tqjson::memberOf(d, "incompleteInfo", json_type_array);
    if (!tqjson::getInt(d, "status", c.status) || !tqjson::getInt(d, "count", c.count) || !list) return TQ_ERR_JSON;
    // Ranges collect in a local vector and replace c.incomplete only once every entry has parsed.
    // A bad entry leaves the old ranges in place, though status and count are already overwritten.
    // For example, [{"start":0,"end":99},{"start":200,"end":299}] gives two ranges.
    std::vector<incomplete_range> ranges;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        incomplete_range r;
        // A non-object entry also fails here, since a lookup on it finds no key.
        if (!tqjson::getInt64(tqjson::at(list, i), "start", r.start) ||
            !tqjson::getInt64(tqjson::at(list, i), "end", r.end))
            return TQ_ERR_JSON;
        ranges.push_back(r);
    }
    c.incomplete = std::move(ranges);
    return 0;
}

// Only "data" (time) and "path" are required. The three parent and count keys keep their defaults
// when absent. finishEntry with 1 treats every entry as a folder of size 0.
bool readFolderEntry(json_object* e, file_entry& fe)
{
    if (!tqjson::getInt(e, "data", fe.time) || !tqjson::getText(e, "path", fe.path)) return false;
    tqjson::getInt(e, "parent_id", fe.parent_id);
    tqjson::getInt(e, "parent_attr", fe.parent_attr);
    tqjson::getInt(e, "count", fe.count);
    finishEntry(e, fe, 1);
    return true;
}

// Type listings: (object) "count", "totalCount", "totalPage", "pageSize"
// (+ "totalSize" when withTotal) and "filelist" read by readEntry.
template <bool (*readEntry)(json_object*, file_entry&), bool withTotal>
int readTypeListing(client_info& c, json_object* root)
{
    // A null or non-object "data" fails at "count". totalSize is required only for the
    // instantiations with withTotal true.
    json_object* d = dataObject(root);
    file_list fl;
    if (!tqjson::getInt(d, "count", fl.count) || !tqjson::getInt(d, "totalCount", fl.totalCount) ||
        !tqjson::getInt(d, "totalPage", fl.totalPage) || !tqjson::getInt(d, "pageSize", fl.pageSize) ||
        (withTotal && !tqjson::getInt64(d, "totalSize", fl.totalSize)))
        return TQ_ERR_JSON;
    // A missing or non-array "filelist" gives size 0, so the listing is accepted with no entries.
    json_object* list = tqjson::member(d, "filelist");
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        file_entry fe;
        if (!readEntry(tqjson::at(list, i), fe)) return TQ_ERR_JSON;
        // folderCount adds up each entry's isFolder value as finishEntry left it.
        fl.folderCount += fe.isFolder;
        fl.entries.push_back(std::move(fe));
    }
    // c.fileList is replaced only when every entry parsed; any failure leaves the previous list.
    c.fileList = std::move(fl);
    return 0;
}

int readSearch(client_info& c, json_object* root)
{
    json_object* e0 = firstElement(root);
    if (!tqjson::getInt(e0, "seq", c.taskSeq) || !tqjson::getInt(e0, "status", c.status)) return TQ_ERR_JSON;
    if (c.status != 1) return 0;
    if (!tqjson::getInt(e0, "statusCode", c.statusCode) || !tqjson::getInt(e0, "curCount", c.curCount) ||
        !tqjson::getInt(e0, "listCount", c.listCount))
        return TQ_ERR_JSON;
    // A listCount of 0 or less is a finished answer with no list to read, and the previous
    // c.fileList stays.
    if (c.listCount <= 0) return 0;
    json_object* list = tqjson::memberOf(e0, "fileList", json_type_array);
    if (!list) return TQ_ERR_JSON;
    file_list fl;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        json_object* e = tqjson::at(list, i);
        file_entry fe;
        int32_t isFolder = 0;
        if (!tqjson::getInt(e, "isFolder", isFolder) || !tqjson::getText(e, "filePath", fe.path) ||
            !tqjson::getText(e, "fileName", fe.name) || !tqjson::getInt64(e, "fileSize", fe.size) ||
            !tqjson::getInt(e, "fileData", fe.time))
            return TQ_ERR_JSON;
        finishEntry(e, fe, isFolder);
        // Hidden entries are dropped unless c.hidePref is 1. count and totalCount still come from
        // the answer, so with listCount 3, one hidden entry and hidePref 0, the list holds 2
        // entries but count is 3.
        if (fe.hidden && c.hidePref != 1) continue;
        fl.folderCount += fe.isFolder;
        fl.entries.push_back(std::move(fe));
    }
    fl.count = c.listCount;
    fl.totalCount = c.curCount;
    c.fileList = std::move(fl);
    return 0;
}

// "BindStatus" and the "BindDiskInfo" array are both required. Each disk entry needs all four
// keys, or the whole answer fails and c.bindDisks keeps its old value.
int readDiskBinding(client_info& c, json_object* root)
{
    json_object* d = dataObject(root);
    json_object* list = tqjson::memberOf(d, "BindDiskInfo", json_type_array);
    if (!tqjson::getInt(d, "BindStatus", c.bindStatus) || !list) return TQ_ERR_JSON;
    static constexpr std::array kDisk{S("disk_name", &bind_disk::disk_name), I("diskSize", &bind_disk::diskSize),
                                      I("diskAvSize", &bind_disk::diskAvSize), I("deviceSize", &bind_disk::deviceSize)};
    std::vector<bind_disk> disks;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        bind_disk b;
        if (!readMembers<bind_disk>(tqjson::at(list, i), b, kDisk)) return TQ_ERR_JSON;
        disks.push_back(std::move(b));
    }
    c.bindDisks = std::move(disks);
    return 0;
}

int readBackupBatch(client_info& c, json_object* root)
{
    // The answer's entries use the key "file_uuid", while the request built by buildBackupBatch
    // uses "fileUuid".
    json_object* list = tqjson::memberOf(dataObject(root), "backupFileListInfo", json_type_array);
    if (!list) return TQ_ERR_JSON;
    std::vector<std::string> uuids;
    const size_t n = tqjson::arraySize(list);
    for (size_t i = 0; i < n; ++i) {
        std::string uuid;
        if (!tqjson::getText(tqjson::at(list, i), "file_uuid", uuid)) return TQ_ERR_JSON;
        uuids.push_back(std::move(uuid));
    }
    c.backupResult = std::move(uuids);
    return 0;
}

int readAccountBinding(client_info& c, json_object* root)
{
    json_object* e0 = firstElement(root);
    // "status" is read first. The && stops before the binding keys if it is missing.
    return tqjson::getInt(e0, "status", c.status) && readMembers<account_binding>(e0, c.binding, kBinding)
               ? 0
               : TQ_ERR_JSON;
}

int readFirmwareOffer(client_info& c, json_object* root)
{
    json_object* d = dataObject(root);
    // "verinfo" must be an object, or readMembers finds no keys and the answer fails. The checks
    // run left to right and stop at the first failure, so earlier fields may already be written.
    json_object* info = tqjson::memberOf(d, "verinfo", json_type_object);
    if (!tqjson::getInt(d, "status", c.status) || !readMembers<soft_version_info>(info, c.svi, kOffer) ||
        !tqjson::getInt(d, "delay", c.delay) || !tqjson::getInt(d, "force", c.force))
        return TQ_ERR_JSON;
    return 0;
}

int readUpgradeProgress(client_info& c, json_object* root)
{
    json_object* d = dataObject(root);
    return tqjson::getInt(d, "status", c.status) && readMembers<upgrade_progress>(d, c.upgrade, kUpgrade) ? 0
                                                                                                          : TQ_ERR_JSON;
}

// Names the three readTypeListing instantiations: which entry reader is used, and whether
// "totalSize" is required.
constexpr auto kTypeEntries = readTypeListing<readFileEntry, false>;
constexpr auto kTypeEntriesTotal = readTypeListing<readFileEntry, true>;
constexpr auto kTypeFolders = readTypeListing<readFolderEntry, false>;

// The rows are not in numeric order. Each number appears in exactly one row, so dispatchBuild runs
// one builder, and findRow has only one reader to choose. The same list feeds file_commands.
constexpr Row kFileRows[] = {
    {57, buildArgs<kFileSize>, readFlat<kStatus>},
    {100, buildHeaderOnly<>, readStorage},
    {101, buildListing, readListing},
    {102, buildArgs<kPath>, readNone},
    {103, buildArgs<kRename>, readNone},
    {104, buildArgs<kPath>, readFlatUnlessHeaderOnly<kStatus>},
    {105, buildArgs<kPath>, readFlat<kAttributes>},
    {106, buildArgs<kRange>, readFlat<kDownloadHead>},
    {107, buildArgs<kUpload>, readFlat<kStatus>},
    {108, buildArgs<kCheckUpload>, readMissingRanges},
    {109, buildArgs<kTaskPaths>, readFlatUnlessHeaderOnly<kProgressSeq>},
    {110, buildArgs<kCopy>, readFlat<kProgressSeq>},
    {111, buildArgs<kTaskPaths>, readNone},
    {113, buildArgs<kSearch>, readSearch},
    {115, buildArgs<kTaskPaths>, readFlat<kProgress>},
    {139, buildArgs<kTaskPaths>, readFlat<kProgressSeq>},
    {120, buildArgs<kTypePage>, kTypeEntries},
    {123, buildArgs<kTypePage>, kTypeEntries},
    {127, buildArgs<kTypePage>, kTypeEntries},
    {128, buildArgs<kTypePage>, kTypeEntries},
    {126, buildArgs<kTypePage>, kTypeFolders},
    {124, buildArgs<kTypeUnder>, kTypeEntriesTotal},
    {125, buildArgs<kTypePath>, readNone},
    {129, buildArgs<kTypePathPage>, kTypeEntriesTotal},
    {142, buildArgs<kTypePathPage>, kTypeFolders},
    {121, buildArgs<kFileTypeOnly>, readObjectFlat<kTypeCount>},
    {130, buildHeaderOnly<>, readDiskBinding},
    {131, buildArgs<kDiskName>, readNone},
    {132, buildArgs<kBackupRange>, readFlat<kStatus>},
    {133, buildArgs<kBackupCheck>, readMissingRanges},
    {134, buildArgs<kBackupRegister>, readObjectFlat<kStatus>},
    {138, buildBackupBatch, readBackupBatch},
    {140, buildArgs<kMulti>, readFlat<kProgressSeq>},
    {141, buildArgs<kMulti>, readFlat<kProgress>},
    {216, buildArgs<kMulti>, readFlat<kProgress>},
    {200, buildArgs<kPath>, readFlat<kStatus>},
    {201, buildArgs<kEncrypt>, readFlat<kVaultProgress>},
    {202, buildArgs<kEncrypt>, readFlat<kVaultProgress>},
    {203, buildListing, readListing},
    {205, buildArgs<kDecrypt>, readFlat<kVaultProgress>},
    {206, buildArgs<kVaultDelete>, readNone},
    {207, buildEmptyObject<>, readFlat<kStatus>},
    {208, buildArgs<kPasswordTips>, readNone},
    {209, buildArgs<kPassword>, readNone},
    {210, buildArgs<kPassword>, readNone},
    {211, buildEmptyObject<>, readNone},
    {212, buildEmptyObject<>, readFlat<kStatus>},
    {213, buildArgs<kChangePassword>, readNone},
    {214, buildEmptyObject<>, readFlat<kTips>},
    {215, buildEmptyObject<>, readFlat<kPathResult>},
    {217, buildArgs<kSafeCode>, readNone},
    {218, buildEmptyObject<>, readFlat<kStatus>},
    {220, buildHeaderOnly<>, readFlat<kStatus>},
    {221, buildArgs<kStatusArg>, readNone},
    {222, buildEmptyObject<>, readFlat<kEnable>},
    {223, buildArgs<kEnableArg>, readNone},
    {224, buildHeaderOnly<>, readFlat<kStatus>},
    {225, buildArgs<kStatusArg>, readNone},
    {226, buildHeaderOnly<>, readAccountBinding},
    {227, buildBindingWrite, readNone},
    {163, buildHeaderOnly<>, readFirmwareOffer},
    {164, buildArgs<kLanguage>, readFirmwareOffer},
    {165, buildHeaderOnly<>, readUpgradeProgress},
};

int readFileAnswer(client_info& c)
{
    json_object* header = nullptr;
    tqjson::Ptr root = parseAnswer(c, header);
    // An unparsable text, or a root without a "header" object, ends here before c.cmd or c.error
    // change.
    if (!root) return TQ_ERR_JSON;
    int32_t answerCmd = 0;
    // A copy or delete answer may come back under either progress number.
    if (tqjson::getInt(header, "cmd", answerCmd) && (answerCmd == 115 || answerCmd == 139)) c.cmd = answerCmd;
    readHeaderCommon(c, header);
    // A non-zero header error is returned as the result, and no row reader runs; readers can
    // therefore assume success.
    if (c.error != 0) return c.error;
    const Row* row = findRow(kFileRows, c.cmd);
    // A c.cmd with no row gives TQ_ERR_UNKNOWN_CMD, with a message in retstr.
    if (!row) return unknownCommand(c);
    return row->read(c, root.get());
}

}  // namespace

// Allocation failure while building is reported as TQ_ERR_JSON, whereas file_parse reports it as
// TQ_ERR_NO_MEMORY.
int file_process(client_info& c)
{
    try {
        return dispatchBuild(c, kFileRows);
    } catch (const std::bad_alloc&) {
        return TQ_ERR_JSON;
    }
}

int file_parse(client_info& c)
{
    try {
        return readFileAnswer(c);
    } catch (const std::bad_alloc&) {
        return TQ_ERR_NO_MEMORY;
    }
}

// Lists the numbers of kFileRows in table order.
std::vector<int> file_commands() { return rowCommands(kFileRows); }
