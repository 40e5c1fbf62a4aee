// The firmware information file json.txt: one entry per box name, damaged
// files replaced, files of any length kept.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqota/tqota.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Builds an FWInfo from C strings; each copy is bounded to one byte less than its array.
FWInfo info(const char* name, const char* version, int flag)
{
    FWInfo i;
    std::strncpy(i.name, name, sizeof i.name - 1);
    std::strncpy(i.version, version, sizeof i.version - 1);
    i.versionFlag = flag;
    return i;
}

struct Entry {
    std::string name, version;
    int flag;
};

// Reads the file back through tqotaReadFile and collects the "Connected" array's entries in file
// order. It returns an empty vector when tqotaReadFile gives null, as it does for a missing file.
std::vector<Entry> connected(const std::string& path)
{
    std::vector<Entry> out;
    cJSON* doc = tqotaReadFile(path.c_str());
    if (!doc) return out;
    cJSON* e = nullptr;
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(doc, "Connected"))
    {
        out.push_back({cJSON_GetObjectItem(e, "name")->valuestring, cJSON_GetObjectItem(e, "version")->valuestring,
                       cJSON_GetObjectItem(e, "versionFlag")->valueint});
    }
    // The tree is freed only after every valuestring has been copied into an std::string, because
    // those pointers belong to the tree.
    cJSON_Delete(doc);
    return out;
}

// The path does not exist yet, so the first save must create both arrays. The "\t" after the colon
// and the newline show that the text is written in formatted style, not compact.
TEST(FwInfoFile, FirstSaveCreatesBothArraysFormatted)
{
    TempDir dir;
    std::string path = dir.file("json.txt");
    FWInfo a = info("ZV-1", "100", 0);
    ASSERT_EQ(tqotaSaveFWInfo(&a, path.c_str()), 0);
    std::string text = readFile(path);
    EXPECT_NE(text.find("\"Connected\""), std::string::npos);
    EXPECT_NE(text.find("\"FWFileInfoArray\":\t[]"), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "formatted style";
}

TEST(FwInfoFile, SameNameIsReplacedWithTheLatestVersion)
{
    TempDir dir;
    std::string path = dir.file("json.txt");
    FWInfo a = info("ZV-1", "100", 0), b = info("ZV-2", "300", 1), a2 = info("ZV-1", "101", 2);
    ASSERT_EQ(tqotaSaveFWInfo(&a, path.c_str()), 0);
    ASSERT_EQ(tqotaSaveFWInfo(&b, path.c_str()), 0);
    ASSERT_EQ(tqotaSaveFWInfo(&a2, path.c_str()), 0);
    // Trace: the saves ZV-1/100, ZV-2/300 and ZV-1/101 leave [ZV-2, ZV-1/101/flag 2]. Saving a
    // known name drops its old entry and appends the new one at the end.
    auto entries = connected(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ZV-2");
    EXPECT_EQ(entries[1].name, "ZV-1");
    EXPECT_EQ(entries[1].version, "101");
    EXPECT_EQ(entries[1].flag, 2);
}

struct DamagedCase {
    const char* name;
    std::string content;
};

// Makes failure messages show the case name instead of the struct's raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class FwInfoDamaged : public ::testing::TestWithParam<DamagedCase> {};

// Unparseable text, an empty file and an array root are all treated as no document. The save
// succeeds and leaves just the new entry.
TEST_P(FwInfoDamaged, IsReplacedByAFreshDocument)
{
    TempDir dir;
    std::string path = dir.file("json.txt");
    writeFile(path, GetParam().content);
    FWInfo a = info("ZV-9", "9", 9);
    ASSERT_EQ(tqotaSaveFWInfo(&a, path.c_str()), 0);
    auto entries = connected(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "ZV-9");
}

// The suffix generator turns each case name into the test name, so the names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, FwInfoDamaged,
                         ::testing::Values(DamagedCase{"not_json", "{{{ broken"}, DamagedCase{"empty", ""},
                                           DamagedCase{"array_root", "[1,2,3]"}),
                         [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

// An object root without "Connected" is refused with -3 rather than replaced, and the file's bytes
// stay unchanged.
TEST(FwInfoFile, DocumentWithoutConnectedIsRefused)
{
    TempDir dir;
    std::string path = dir.file("json.txt");
    writeFile(path, "{\"FWFileInfoArray\":[]}");
    FWInfo a = info("ZV-1", "1", 0);
    EXPECT_EQ(tqotaSaveFWInfo(&a, path.c_str()), -3);
    EXPECT_EQ(readFile(path), "{\"FWFileInfoArray\":[]}") << "file left as it was";
}

// Many boxes make the file longer than a small read buffer; none may be lost.
TEST(FwInfoFile, LongFileKeepsEveryEntry)
{
    // Sixty distinct names push the file past 2000 bytes.
    TempDir dir;
    std::string path = dir.file("json.txt");
    for (int i = 0; i < 60; ++i) {
        std::string name = "ZV-MODEL-" + std::to_string(i);
        FWInfo a = info(name.c_str(), "1.2.3.4", i);
        ASSERT_EQ(tqotaSaveFWInfo(&a, path.c_str()), 0);
    }
    EXPECT_GT(readFile(path).size(), 2000u);
    EXPECT_EQ(connected(path).size(), 60u);
}

// A null info or path gives -5, and an uncreatable path gives -1.
TEST(FwInfoFile, MissingArgumentsAndUnwritablePath)
{
    TempDir dir;
    FWInfo a = info("ZV-1", "1", 0);
    EXPECT_EQ(tqotaSaveFWInfo(nullptr, dir.file("json.txt").c_str()), -5);
    EXPECT_EQ(tqotaSaveFWInfo(&a, nullptr), -5);
    EXPECT_EQ(tqotaSaveFWInfo(&a, dir.file("no/such/dir/json.txt").c_str()), -1);
    EXPECT_EQ(tqotaReadFile(dir.file("missing.txt").c_str()), nullptr);
}

}  // namespace
