// File answers: listings, storage, search batches, progress, vault and the
// rows no operation uses yet. Each case is what a box may send and what the
// file service must (or must not) take from it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tq_client/client_info.h"
#include "tq_client/codec/codec.h"
#include "tq_client/tq_errors.h"

namespace {

// cmd is set on the record before parsing, answer is the text the box sent, expected is
// file_parse's return, and check, when set, inspects the record afterwards.
struct ReadCase {
    const char* name;
    int cmd;
    const char* answer;
    int expected;
    std::function<void(const client_info&)> check;
};

class FileReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileReader, ReadsWhatTheBoxSent)
{
    const ReadCase& tc = GetParam();
    // A fresh record for each case; PagesAppendToOneList shows what happens when one record is
    // reused.
    client_info c;
    c.cmd = tc.cmd;
    c.recv_buf = tc.answer;
    // The row is chosen by c.cmd, unless the header's cmd is 115 or 139.
    EXPECT_EQ(file_parse(c), tc.expected);
    if (tc.check) tc.check(c);
}

// Header error forms: a number or numeric text counts as the error ("10309" gives
// TQ_PATH_NOT_EXIST, 5.0 gives 5), null or "0" count as no error, and true, an object or NaN give
// TQ_ERR_JSON. A negative count or size is read as its unsigned 32-bit value, 4294967296 plus the
// number.
const ReadCase kCases[] = {
    // Listing pages (object "data").
    {"ListPage", 101,
     R"({"data":{"count":3,"totalCount":40,"totalPage":2,"needSort":1,"filelist":[
        {"size":10,"data":1700000000,"isFolder":0,"name":"a.txt","path":"/a.txt","file_uuid":"u1","attr":0},
        {"size":99,"data":1,"isFolder":16,"name":"Dir","path":"/Dir"},
        {"size":-2,"data":2,"isFolder":0,"name":".h","path":"/.h","attr":true}]},
        "header":{"cmd":101,"session":"S2","seq":0,"error":0}})",
     0,
     [](const client_info& c) {
         const file_list& fl = c.fileList;
         // Counts come from the data object as sent; folderCount is the one entry with a nonzero
         // isFolder.
         EXPECT_EQ(fl.count, 3);
         EXPECT_EQ(fl.totalCount, 40);
         EXPECT_EQ(fl.totalPage, 2);
         EXPECT_EQ(fl.needSort, 1);
         EXPECT_EQ(fl.folderCount, 1);
         ASSERT_EQ(fl.entries.size(), 3u);
         EXPECT_EQ(fl.entries[0].name, "a.txt");  // answer order kept
         // The member named data holds the entry's time.
         EXPECT_EQ(fl.entries[0].time, 1700000000);
         EXPECT_EQ(fl.entries[0].file_uuid, "u1");
         // isFolder 16 is stored as 1.
         EXPECT_EQ(fl.entries[1].isFolder, 1);
         // A folder's size is 0, whatever the answer says (here 99).
         EXPECT_EQ(fl.entries[1].size, 0);
         // -2 read as unsigned 32-bit: 4294967296 - 2.
         EXPECT_EQ(fl.entries[2].size, 4294967294LL);
         // attr true marks the entry hidden; listings keep hidden entries, unlike the default
         // search.
         EXPECT_EQ(fl.entries[2].hidden, 1);
         // The header's session is copied into the record.
         EXPECT_STREQ(c.session, "S2");
     }},
    {"ListPageEntryWithoutSizeDiscardsList", 101,
     R"({"data":{"count":2,"totalCount":2,"totalPage":1,"filelist":[{"size":1,"data":1,"isFolder":0},{"data":1,"isFolder":0}]},"header":{"cmd":101,"error":0}})",
     TQ_ERR_JSON, [](const client_info& c) { EXPECT_TRUE(c.fileList.entries.empty()); }},
    {"ListPageMissingTotalPage", 101, R"({"data":{"count":0,"totalCount":0},"header":{"cmd":101,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"ListPageDataAsArray", 101,
     R"({"data":[{"count":0,"totalCount":0,"totalPage":0}],"header":{"cmd":101,"error":0}})", TQ_ERR_JSON, nullptr},
    {"ListPageSizeAsText", 101,
     R"({"data":{"count":1,"totalCount":1,"totalPage":1,"filelist":[{"size":"10","data":1,"isFolder":0}]},"header":{"cmd":101,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"VaultListPage", 203,
     R"({"data":{"count":1,"totalCount":1,"totalPage":1,"filelist":[{"size":5,"data":1,"isFolder":0,"name":"v"}]},"header":{"cmd":203,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.fileList.entries.at(0).name, "v"); }},
    {"ErrorLeavesFieldsUntouched", 101,
     R"({"data":{"count":1,"totalCount":1,"totalPage":1,"filelist":[{"size":5,"data":1,"isFolder":0}]},"header":{"cmd":101,"error":5}})",
     5,
     [](const client_info& c) {
         // With a header error, the data is not read, though the code itself is kept in c.error.
         EXPECT_EQ(c.fileList.count, 0);
         EXPECT_TRUE(c.fileList.entries.empty());
         EXPECT_EQ(c.error, 5);
     }},
    {"SessionExpired", 104, R"({"header":{"cmd":104,"error":10223}})", TQ_SESSION_EXPIRED, nullptr},
    // A failure sent in an unexpected form must not pass as success.
    {"ErrorAsText", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":"10309"}})", TQ_PATH_NOT_EXIST, nullptr},
    {"ErrorAsTrue", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":true}})", TQ_ERR_JSON, nullptr},
    {"ErrorAsObject", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":{"code":5}}})", TQ_ERR_JSON, nullptr},
    {"ErrorAsNaN", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":NaN}})", TQ_ERR_JSON, nullptr},
    {"ErrorAsWholeFloat", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":5.0}})", 5, nullptr},
    {"ErrorNullIsNoError", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":null}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 1); }},
    {"ErrorZeroText", 104, R"({"data":[{"status":1}],"header":{"cmd":104,"error":"0"}})", 0, nullptr},
    {"PathMissing", 104, R"({"header":{"cmd":104,"error":10309}})", TQ_PATH_NOT_EXIST, nullptr},

    // Storage.
    {"StorageWithDiskDir", 100,
     R"({"data":[{"diskStatus":0,"diskRepairStatus":2,"diskDir":3,"diskInfoList":[
        {"displayName":"One","path":"/mnt/sda1","size":976762584,"avSize":-100,"diskType":2,"rw":1,"auth":1,"fsType":"ntfs"},
        {"displayName":"Two","path":"/mnt/sdb1","size":1,"avSize":0}]}],"header":{"cmd":100,"error":0}})",
     0,
     [](const client_info& c) {
         EXPECT_EQ(c.diskStatus, 0);
         EXPECT_EQ(c.diskRepairStatus, 2);
         EXPECT_EQ(c.diskDir, 3);
         ASSERT_EQ(c.disks.size(), 2u);
         // The disks end up in reverse of the order sent: "Two" came second.
         EXPECT_EQ(c.disks[0].displayName, "Two");
         // A disk without fsType gets "UNKNOWN".
         EXPECT_EQ(c.disks[0].fsType, "UNKNOWN");
         // avSize -100 becomes 4294967296 - 100.
         EXPECT_EQ(c.disks[1].avSize, 4294967196LL);
         EXPECT_EQ(c.disks[1].fsType, "ntfs");
     }},
    {"StorageWithoutDiskDir", 100,
     R"({"data":[{"displayName":"A","path":"/a","size":10,"avSize":5},{"displayName":"B","path":"/b","size":20,"avSize":6}],"header":{"cmd":100,"error":0}})",
     0,
     [](const client_info& c) {
         // Without diskDir, the data array lists the disks directly, and diskDir and diskStatus
         // take 1 and 4, values not in the answer.
         EXPECT_EQ(c.diskDir, 1);
         EXPECT_EQ(c.diskStatus, 4);
         ASSERT_EQ(c.disks.size(), 2u);
         // Reversed here too: "/b" came last.
         EXPECT_EQ(c.disks[0].path, "/b");
     }},
    {"StorageDiskSizeZero", 100,
     R"({"data":[{"diskDir":1,"diskInfoList":[{"displayName":"A","path":"/a","size":0,"avSize":0}]}],"header":{"cmd":100,"error":0}})",
     TQ_DISK_SIZE_INVALID, [](const client_info& c) { EXPECT_TRUE(c.disks.empty()); }},
    {"StorageDiskWithoutPath", 100,
     R"({"data":[{"diskDir":1,"diskInfoList":[{"displayName":"A","size":3,"avSize":0}]}],"header":{"cmd":100,"error":0}})",
     TQ_ERR_JSON, [](const client_info& c) { EXPECT_TRUE(c.disks.empty()); }},
    {"StorageDiskDirWithoutList", 100, R"({"data":[{"diskDir":1}],"header":{"cmd":100,"error":0}})", TQ_ERR_JSON,
     nullptr},
    {"StorageNoData", 100, R"({"header":{"cmd":100,"error":0}})", TQ_ERR_JSON, nullptr},

    // Copy and delete answers; 115 and 139 are adopted from the header.
    {"CopyFinal", 110,
     R"({"data":[{"seq":12,"status":2,"curName":"x","curCount":4,"fileCount":4}],"header":{"cmd":110,"error":0}})", 0,
     [](const client_info& c) {
         // The data's seq is stored as taskSeq.
         EXPECT_EQ(c.taskSeq, 12);
         EXPECT_EQ(c.status, 2);
         EXPECT_EQ(c.curCount, 4);
     }},
    // 104 and 109 return only 0 or the header's error: the header alone is
    // a whole answer, while a data element still has to be complete.
    {"ExistsHeaderOnly", 104, R"({"header":{"cmd":104,"error":0}})", 0, nullptr},
    {"ExistsEmptyData", 104, R"({"data":[],"header":{"cmd":104,"error":0}})", 0, nullptr},
    {"DeleteHeaderOnly", 109, R"({"header":{"cmd":109,"error":0}})", 0, nullptr},
    {"DeleteIncompleteData", 109, R"({"data":[{"status":2}],"header":{"cmd":109,"error":0}})", TQ_ERR_JSON, nullptr},
    {"AnswerUnder115ReadByRow115", 109,
     R"({"data":[{"status":2,"curName":"x","curCount":1,"fileCount":1}],"header":{"cmd":115,"error":0}})", 0,
     [](const client_info& c) {
         // The header's 115 replaces the requested 109, and the data is read by row 115.
         EXPECT_EQ(c.cmd, 115);
         EXPECT_EQ(c.status, 2);
     }},
    {"AnswerUnder139NeedsSeq", 110,
     R"({"data":[{"status":2,"curName":"x","curCount":1,"fileCount":1}],"header":{"cmd":139,"error":0}})", TQ_ERR_JSON,
     [](const client_info& c) { EXPECT_EQ(c.cmd, 139); }},
    {"OtherHeaderCmdIgnored", 104, R"({"data":[{"status":1}],"header":{"cmd":57,"error":0}})", 0,
     [](const client_info& c) {
         // Header cmd 57 is not adopted, so the record keeps 104.
         EXPECT_EQ(c.cmd, 104);
         EXPECT_EQ(c.status, 1);
     }},

    // Search batches.
    {"SearchBatchDropsHidden", 113,
     R"({"data":[{"seq":3,"status":1,"statusCode":0,"curCount":9,"listCount":2,"fileList":[
        {"isFolder":0,"filePath":"/p/a.jpg","fileName":"a.jpg","fileSize":-5,"fileData":7,"attr":0},
        {"isFolder":1,"filePath":"/p/.x","fileName":".x","fileSize":0,"fileData":8,"attr":1}]}],"header":{"cmd":113,"error":0}})",
     0,
     [](const client_info& c) {
         // The entry with attr 1 is dropped because hidePref is left at its default.
         ASSERT_EQ(c.fileList.entries.size(), 1u);
         EXPECT_EQ(c.fileList.entries[0].name, "a.jpg");
         // -5 read as unsigned 32-bit.
         EXPECT_EQ(c.fileList.entries[0].size, 4294967291LL);
         // count is listCount as sent (2), not the number of entries kept; totalCount comes from
         // curCount.
         EXPECT_EQ(c.fileList.count, 2);
         EXPECT_EQ(c.fileList.totalCount, 9);
     }},
    {"SearchFinished", 113, R"({"data":[{"seq":3,"status":2}],"header":{"cmd":113,"error":0}})", 0,
     [](const client_info& c) {
         // A finished search may arrive without any file list.
         EXPECT_EQ(c.status, 2);
         EXPECT_TRUE(c.fileList.entries.empty());
     }},
    {"SearchEmptyBatch", 113,
     R"({"data":[{"seq":3,"status":1,"statusCode":0,"curCount":0,"listCount":0}],"header":{"cmd":113,"error":0}})", 0,
     [](const client_info& c) { EXPECT_TRUE(c.fileList.entries.empty()); }},
    {"SearchEntryWithoutName", 113,
     R"({"data":[{"seq":3,"status":1,"statusCode":0,"curCount":1,"listCount":1,"fileList":[{"isFolder":0,"filePath":"/a","fileSize":1,"fileData":1}]}],"header":{"cmd":113,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"SearchWithoutSeq", 113, R"({"data":[{"status":1}],"header":{"cmd":113,"error":0}})", TQ_ERR_JSON, nullptr},

    // Vault and switches.
    {"VaultMoveProgress", 205,
     R"({"data":[{"seq":9,"status":1,"finished_size":-1,"total_size":8589934592,"total_num":3,"finished_num":1}],"header":{"cmd":205,"error":0}})",
     0,
     [](const client_info& c) {
         // -1 becomes 4294967295, while 8589934592, which is 2^33 and above 32 bits, is kept
         // whole.
         EXPECT_EQ(c.finished_size, 4294967295LL);
         EXPECT_EQ(c.total_size, 8589934592LL);
         EXPECT_EQ(c.total_num, 3);
     }},
    {"VaultMoveMissingCounter", 205,
     R"({"data":[{"seq":9,"status":1,"finished_size":1,"total_size":2,"total_num":3}],"header":{"cmd":205,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"VaultState", 207, R"({"data":[{"status":1}],"header":{"cmd":207,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 1); }},
    {"VaultLocked", 214, R"({"header":{"cmd":214,"error":13016}})", TQ_VAULT_LOCKED, nullptr},
    {"VaultTips", 214, R"({"data":[{"tips":"cat/dog"}],"header":{"cmd":214,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.tips, "cat/dog"); }},
    {"VaultPath", 215, R"({"data":[{"path":"/mnt/sda1/.vault"}],"header":{"cmd":215,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.path, "/mnt/sda1/.vault"); }},
    {"VaultLoginSession", 210, R"({"header":{"cmd":210,"session":"VAULT","error":0}})", 0,
     [](const client_info& c) { EXPECT_STREQ(c.session, "VAULT"); }},
    {"BtSwitch", 220, R"({"data":[{"status":0}],"header":{"cmd":220,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 0); }},
    {"BtSwitchStatusAsBool", 220, R"({"data":[{"status":true}],"header":{"cmd":220,"error":0}})", TQ_ERR_JSON, nullptr},

    // Transfers.
    {"DownloadHead", 106, R"({"data":[{"contentLength":-1,"modifyTime":1700000000}],"header":{"cmd":106,"error":0}})",
     0,
     [](const client_info& c) {
         // contentLength -1 wraps the same way as sizes.
         EXPECT_EQ(c.contentLength, 4294967295LL);
         EXPECT_EQ(c.modifyTime, 1700000000);
     }},
    {"MissingRanges", 108,
     R"({"data":{"status":1,"count":2,"incompleteInfo":[{"start":0,"end":10},{"start":-2,"end":-1}]},"header":{"cmd":108,"error":0}})",
     0,
     [](const client_info& c) {
         ASSERT_EQ(c.incomplete.size(), 2u);
         // Range bounds wrap like sizes: -2 becomes 4294967294.
         EXPECT_EQ(c.incomplete[1].start, 4294967294LL);
         EXPECT_EQ(c.count, 2);
     }},
    {"MissingRangesBadEntry", 108,
     R"({"data":{"status":1,"count":1,"incompleteInfo":[{"start":0}]},"header":{"cmd":108,"error":0}})", TQ_ERR_JSON,
     [](const client_info& c) { EXPECT_TRUE(c.incomplete.empty()); }},
    {"Attributes", 105, R"({"data":[{"fileSize":77,"isFolder":0,"data":5}],"header":{"cmd":105,"error":0}})", 0,
     [](const client_info& c) {
         EXPECT_EQ(c.fileSize, 77);
         // The data member is stored as fileTime.
         EXPECT_EQ(c.fileTime, 5);
     }},

    // Rows without a caller in the client.
    {"TypeListing", 120,
     R"({"data":{"count":1,"totalCount":1,"totalPage":1,"pageSize":50,"filelist":[{"size":3,"data":1,"isFolder":0,"name":"m.mp3","path":"/m.mp3","count":0}]},"header":{"cmd":120,"error":0}})",
     0,
     [](const client_info& c) {
         EXPECT_EQ(c.fileList.pageSize, 50);
         EXPECT_EQ(c.fileList.entries.at(0).path, "/m.mp3");
     }},
    {"TypeListingWithTotal", 124,
     R"({"data":{"count":0,"totalCount":0,"totalPage":0,"pageSize":0,"totalSize":-3,"filelist":[]},"header":{"cmd":124,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.fileList.totalSize, 4294967293LL); }},
    {"TypeListingWithoutTotal", 129,
     R"({"data":{"count":0,"totalCount":0,"totalPage":0,"pageSize":0},"header":{"cmd":129,"error":0}})", TQ_ERR_JSON,
     nullptr},
    {"TypeFolders", 126,
     R"({"data":{"count":1,"totalCount":1,"totalPage":1,"pageSize":9,"filelist":[{"parent_id":4,"parent_attr":1,"data":2,"path":"/Music","attr":0,"count":12}]},"header":{"cmd":126,"error":0}})",
     0,
     [](const client_info& c) {
         // This row has no isFolder member, yet the entry is taken as a folder and counted as one.
         const file_entry& e = c.fileList.entries.at(0);
         EXPECT_EQ(e.parent_id, 4);
         EXPECT_EQ(e.count, 12);
         EXPECT_EQ(e.isFolder, 1);
         EXPECT_EQ(c.fileList.folderCount, 1);
     }},
    {"TypeCount", 121, R"({"data":{"totalCount":5,"totalSize":100},"header":{"cmd":121,"error":0}})", 0,
     [](const client_info& c) {
         EXPECT_EQ(c.totalCount, 5);
         EXPECT_EQ(c.totalSize, 100);
     }},
    {"DiskBinding", 130,
     R"({"data":{"BindStatus":1,"BindDiskInfo":[{"disk_name":"sda","diskSize":10,"diskAvSize":4,"deviceSize":10}]},"header":{"cmd":130,"error":0}})",
     0,
     [](const client_info& c) {
         EXPECT_EQ(c.bindStatus, 1);
         EXPECT_EQ(c.bindDisks.at(0).disk_name, "sda");
     }},
    {"BackupRegister", 134, R"({"data":{"status":3},"header":{"cmd":134,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.status, 3); }},
    {"BackupBatch", 138,
     R"({"data":{"backupFileListInfo":[{"file_uuid":"a"},{"file_uuid":"b"}]},"header":{"cmd":138,"error":0}})", 0,
     [](const client_info& c) {
         // The uuids are kept in the order sent.
         EXPECT_EQ(c.backupResult, (std::vector<std::string>{"a", "b"}));
     }},
    {"AccountBinding", 226,
     R"({"data":[{"status":1,"device_id":"d","access_token":"t","path":"/p","total":-1,"used":5}],"header":{"cmd":226,"error":0}})",
     0,
     [](const client_info& c) {
         EXPECT_EQ(c.binding.access_token, "t");
         // total -1 wraps to 4294967295.
         EXPECT_EQ(c.binding.total, 4294967295LL);
     }},
    {"FirmwareOffer", 163,
     R"({"data":{"status":1,"verinfo":{"productId":"R4","version":"2.0","description":"fixes","size":123},"delay":0,"force":1},"header":{"cmd":163,"error":0}})",
     0,
     [](const client_info& c) {
         // productId is stored as svi.product; verinfo must be present, as the case after this one
         // shows.
         EXPECT_EQ(c.svi.product, "R4");
         EXPECT_EQ(c.svi.size, 123);
         EXPECT_EQ(c.force, 1);
     }},
    {"FirmwareOfferWithoutVerinfo", 164, R"({"data":{"status":1,"delay":0,"force":1},"header":{"cmd":164,"error":0}})",
     TQ_ERR_JSON, nullptr},
    {"UpgradeProgress", 165,
     R"({"data":{"status":1,"process":50,"total":100,"deviceId":"D","target_ver":"2","current_ver":"1"},"header":{"cmd":165,"error":0}})",
     0, [](const client_info& c) { EXPECT_EQ(c.upgrade.process, 50); }},
    {"SwitchEnable", 222, R"({"data":[{"enable":1}],"header":{"cmd":222,"error":0}})", 0,
     [](const client_info& c) { EXPECT_EQ(c.enable, 1); }},
    {"UnknownCommand", 300, R"({"header":{"cmd":300,"error":0}})", TQ_ERR_UNKNOWN_CMD,
     [](const client_info& c) { EXPECT_EQ(c.retstr, "input cmd is not finished!"); }},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Answers, FileReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// A search that shows hidden entries keeps them.
TEST(FileReaderSearch, HiddenKeptWhenPreferenceShowsThem)
{
    client_info c;
    c.cmd = 113;
    // A nonzero hidePref keeps the hidden entries that the default drops.
    c.hidePref = 1;
    c.recv_buf =
        R"({"data":[{"seq":3,"status":1,"statusCode":0,"curCount":1,"listCount":1,"fileList":[{"isFolder":0,"filePath":"/.x","fileName":".x","fileSize":1,"fileData":1,"attr":"yes"}]}],"header":{"cmd":113,"error":0}})";
    ASSERT_EQ(file_parse(c), 0);
    ASSERT_EQ(c.fileList.entries.size(), 1u);
    // attr given as the text "yes" still marks the entry hidden.
    EXPECT_EQ(c.fileList.entries[0].hidden, 1);
}

// Pages read into one record add up, as a whole-folder listing needs.
TEST(FileReaderListing, PagesAppendToOneList)
{
    client_info c;
    c.cmd = 101;
    c.recv_buf =
        R"({"data":{"count":1,"totalCount":2,"totalPage":2,"filelist":[{"size":1,"data":1,"isFolder":0,"name":"one"}]},"header":{"cmd":101,"error":0}})";
    ASSERT_EQ(file_parse(c), 0);
    // The same record is parsed again without being cleared.
    c.recv_buf =
        R"({"data":{"count":1,"totalCount":2,"totalPage":2,"filelist":[{"size":1,"data":1,"isFolder":1,"name":"two"}]},"header":{"cmd":101,"error":0}})";
    ASSERT_EQ(file_parse(c), 0);
    // The second page is appended after the first instead of replacing it.
    ASSERT_EQ(c.fileList.entries.size(), 2u);
    EXPECT_EQ(c.fileList.entries[1].name, "two");
    // folderCount adds up as well: only the second page had a folder.
    EXPECT_EQ(c.fileList.folderCount, 1);
}

}  // namespace
