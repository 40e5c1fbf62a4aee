// Local side of downloads: the 40-byte record layout, reading record files,
// the local name taken from the remote path and the unique-name rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"
#include "tq_client/file_task/download_record.h"
#include "tq_client/file_task/local_name.h"

using namespace filetask;

// A record written by an earlier run must read back field for field; the
// offsets are the on-disk format.
TEST(DownloadRecordFile, LayoutIsFortyLittleEndianBytes)
{
    unsigned char b[kRecordSize];
    EncodeRecord(DownloadRecord{3, 0x0102030405060708LL, 1000000, 3000000}, b);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[8], 0x08);
    EXPECT_EQ(b[15], 0x01);
    EXPECT_EQ(b[16] | (b[17] << 8) | (b[18] << 16), 1000000);
    EXPECT_EQ(b[24] | (b[25] << 8) | (b[26] << 16), 3000000);
    DownloadRecord r = DecodeRecord(b);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(r.start, 0x0102030405060708LL);
    EXPECT_EQ(r.current, 1000000);
    EXPECT_EQ(r.end, 3000000);
}

TEST(DownloadRecordFile, ReadsCompleteRecordsInReverseOrder)
{
    testsupport::TempDir dir;
    std::string bytes(2 * kRecordSize + 17, '\0');
    EncodeRecord(DownloadRecord{0, 0, 5, 10}, reinterpret_cast<unsigned char*>(bytes.data()));
    EncodeRecord(DownloadRecord{1, 10, 15, 20}, reinterpret_cast<unsigned char*>(bytes.data() + kRecordSize));
    testsupport::writeFile(dir.file("r.cfg"), bytes);
    auto records = ReadRecordFile(dir.file("r.cfg"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].index, 1);
    EXPECT_EQ(records[1].current, 5);
    testsupport::writeFile(dir.file("short.cfg"), std::string(39, '\1'));
    EXPECT_TRUE(ReadRecordFile(dir.file("short.cfg")).empty());
    EXPECT_TRUE(ReadRecordFile(dir.file("missing.cfg")).empty());
}

struct NameCase {
    const char* remote;
    bool ok;
    const char* local;  // relative to the folder
};

class LocalNames : public ::testing::TestWithParam<NameCase> {};

// Only the last component is used; names that would leave the folder are
// refused instead of written elsewhere.
TEST_P(LocalNames, StaysInsideTheFolder)
{
    std::string out;
    bool ok = LocalNameFor("/dl", GetParam().remote, out);
    ASSERT_EQ(ok, GetParam().ok) << GetParam().remote;
    if (ok) {
        EXPECT_EQ(out, std::string("/dl/") + GetParam().local);
    }
}

INSTANTIATE_TEST_SUITE_P(Remote, LocalNames,
                         ::testing::Values(NameCase{"/disk1/a/b.txt", true, "b.txt"},
                                           NameCase{"b.txt", true, "b.txt"},
                                           NameCase{"/disk1/a\\..\\evil.txt", true, "evil.txt"},
                                           NameCase{"/disk1/..", false, ""},
                                           NameCase{"/disk1/.", false, ""},
                                           NameCase{"/disk1/", false, ""},
                                           NameCase{"", false, ""},
                                           NameCase{"/disk1/x\\..", false, ""}));

struct CheckCase {
    std::string name;
    bool ok;
};

class LocalNameCheck : public ::testing::TestWithParam<CheckCase> {};

// The one check of names from the box: a name that passes is saved as it
// is; one that would be cut or moved by a separator is refused.
TEST_P(LocalNameCheck, NameIsUsableAsItIs)
{
    EXPECT_EQ(IsLocalName(GetParam().name), GetParam().ok) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, LocalNameCheck,
                         ::testing::Values(CheckCase{"holiday.jpg", true}, CheckCase{".bash_profile", true},
                                           CheckCase{"<b>x", true}, CheckCase{"...", true}, CheckCase{"", false},
                                           CheckCase{".", false}, CheckCase{"..", false}, CheckCase{"a/b", false},
                                           CheckCase{"a\\.bashrc", false}, CheckCase{std::string("a\0b", 3), false}));

TEST(LocalNames, FolderWithTrailingSlashGetsNoSecondOne)
{
    std::string out;
    ASSERT_TRUE(LocalNameFor("/dl/", "/d/x", out));
    EXPECT_EQ(out, "/dl/x");
}

struct UniqueCase {
    std::vector<std::string> present;
    const char* name;
    const char* expected;
};

class UniqueNames : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(UniqueNames, FirstFreeCounter)
{
    testsupport::TempDir dir;
    ::mkdir(dir.file("my.dir").c_str(), 0755);
    for (const std::string& p : GetParam().present)
        testsupport::writeFile(dir.file(p), "x");
    EXPECT_EQ(UniqueLocalName(dir.file(GetParam().name)), dir.file(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UniqueNames,
    ::testing::Values(UniqueCase{{}, "b.txt", "b.txt"}, UniqueCase{{"b.txt"}, "b.txt", "b(1).txt"},
                      UniqueCase{{"b.txt", "b(1).txt"}, "b.txt", "b(2).txt"},
                      UniqueCase{{"README"}, "README", "README(1)"},
                      UniqueCase{{"a.tar.gz"}, "a.tar.gz", "a.tar(1).gz"},
                      // A dot in the folder name must not take the counter.
                      UniqueCase{{"my.dir/README"}, "my.dir/README", "my.dir/README(1)"}));
