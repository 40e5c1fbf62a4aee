// Client-side ordering of listed pages: pinyin sort keys, the comparison with
// its reversal and tie rules, folders first, hidden entries, and the
// preference files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tq_client/file_task/list_prefs.h"
#include "tq_client/file_task/pinyin_table.h"
#include "tq_client/file_task/sort_key.h"
#include "tq_client/file_task/sort_page.h"

using namespace filetask;

namespace {

file_entry entry(const std::string& name, bool folder, int32_t time = 0, int64_t size = 0,
                 bool hidden = false)
{
    file_entry e;
    e.name = name;
    e.sortKey = SortKey(name);
    e.isFolder = folder ? 1 : 0;
    e.time = time;
    e.size = folder ? 0 : size;
    e.hidden = hidden ? 1 : 0;
    e.path = "/disk1/" + name;
    return e;
}

std::vector<std::string> names(const file_list& l)
{
    std::vector<std::string> out;
    for (const auto& e : l.entries)
        out.push_back(e.name);
    return out;
}

file_list page(std::vector<file_entry> entries)
{
    file_list l;
    l.count = static_cast<int32_t>(entries.size());
    l.totalCount = l.count;
    l.totalPage = 1;
    l.entries = std::move(entries);
    return l;
}

}  // namespace

// Guards against a mistyped or reordered table: lookups take the last row not
// greater than the code, which only works on an ascending table.
TEST(PinyinTable, AscendingFromAToZuoThenZz)
{
    ASSERT_EQ(kPinyinRows, 398);
    EXPECT_EQ(kPinyinTable[0].code, -20319);
    EXPECT_STREQ(kPinyinTable[0].syllable, "a");
    EXPECT_EQ(kPinyinTable[396].code, -10254);
    EXPECT_STREQ(kPinyinTable[396].syllable, "zuo");
    EXPECT_EQ(kPinyinTable[397].code, -10247);
    EXPECT_STREQ(kPinyinTable[397].syllable, "zz");
    for (int i = 1; i < kPinyinRows; ++i)
        EXPECT_LT(kPinyinTable[i - 1].code, kPinyinTable[i].code) << i;
}

struct KeyCase {
    const char* name;
    const char* key;
};

class SortKeyCases : public ::testing::TestWithParam<KeyCase> {};

// A wrong key puts Chinese names in code order instead of reading order.
TEST_P(SortKeyCases, KeyIsPinyinOfTheName)
{
    EXPECT_EQ(SortKey(GetParam().name), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SortKeyCases,
    ::testing::Values(KeyCase{"\xe5\x95\x8a", "a"},                                 // first row
                      KeyCase{"\xe4\xb8\xad\xe6\x96\x87.txt", "zhongwen.txt"},      // two characters
                      KeyCase{"Zebra", "zebra"},                                     // first capital lowered
                      KeyCase{"ABC", "aBC"},                                         // only the first
                      KeyCase{"\xe9\xa9\xb4", "lv"},                                 // lü
                      KeyCase{"\xe5\xa5\xb3", "nv"},                                 // nü
                      KeyCase{"\xe4\xbd\x9b", "fo"},
                      KeyCase{"\xe6\x98\xa8", "zuo"},                                // last syllable row
                      KeyCase{"\xe5\xba\xa7", "zz"},                                 // last level-1 character
                      KeyCase{"\xe4\xba\x8d", ""},                                   // level 2: nothing
                      KeyCase{"\xe3\x80\x81x", "x"},                                 // punctuation row: nothing
                      KeyCase{"caf\xc3\xa9", "caf"},                                 // row 8 letter: nothing
                      KeyCase{"1\xe2\x82\xac", "1?"},                                // no GB2312 form
                      KeyCase{"", ""}));

// A name whose pinyin exceeds 511 bytes keeps the GB2312 text as its key
// rather than a cut transliteration.
TEST(SortKey, OverlongPinyinKeepsTheCodePageText)
{
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "\xe5\xba\x84";  // zhuang: 2 bytes in, 6 out
    std::string key = SortKey(name);
    EXPECT_EQ(key, ToGb2312(name));
    EXPECT_EQ(key.size(), 240u);
}

TEST(SortKey, CodePageTextIsCappedAt800Bytes)
{
    std::string name(1000, 'q');
    EXPECT_EQ(ToGb2312(name).size(), kSortAnsiMax);
}

// Ascending by name: folders A..Z first, then files A..Z, compared by keys.
TEST(SortPage, NameAscendingPutsFoldersFirstEachAToZ)
{
    file_list l = page({entry("b.txt", false), entry("Zeta", true), entry("a.txt", false),
                        entry("alpha", true), entry("\xe4\xb8\xad.doc", false)});
    SortPrefs p{2, 1};
    file_list s = SortPage(l, p, 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"alpha", "Zeta", "a.txt", "b.txt", "\xe4\xb8\xad.doc"}));
    EXPECT_EQ(s.folderCount, 2);
    EXPECT_EQ(s.totalPage, 1);
}

TEST(SortPage, NameDescendingReversesEachGroup)
{
    file_list l = page({entry("b", false), entry("a", false), entry("d2", true), entry("d1", true)});
    file_list s = SortPage(l, SortPrefs{2, 0}, 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"d2", "d1", "b", "a"}));
}

// A capital Z is keyed as z, so it follows a lower-case a (byte order alone
// would put 'Z' first).
TEST(SortPage, CapitalZSortsAfterLowerA)
{
    file_list s = SortPage(page({entry("Zoo", false), entry("apple", false)}), SortPrefs{2, 1}, 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"apple", "Zoo"}));
}

struct OrderCase {
    const char* what;
    SortPrefs prefs;
    std::vector<std::string> expected;
};

class SortPageOrders : public ::testing::TestWithParam<OrderCase> {};

// Ascending lists go old-to-new and small-to-large; equal values fall back to
// the names' bytes.
TEST_P(SortPageOrders, FilesInExpectedOrder)
{
    file_list l = page({entry("c", false, 200, 30), entry("b", false, 100, 10), entry("a", false, 200, 20),
                        entry("d", false, 300, 10)});
    EXPECT_EQ(names(SortPage(l, GetParam().prefs, 0)), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SortPageOrders,
    ::testing::Values(OrderCase{"time ascending, tie by name", {0, 1}, {"b", "a", "c", "d"}},
                      OrderCase{"time descending", {0, 0}, {"d", "c", "a", "b"}},
                      OrderCase{"size ascending, tie by name", {1, 1}, {"b", "d", "a", "c"}},
                      OrderCase{"size descending", {1, 0}, {"c", "a", "d", "b"}},
                      OrderCase{"unknown type: names only", {7, 1}, {"a", "b", "c", "d"}}));

// Names with no first-level characters get equal empty keys; the tie rule
// must still order them.
TEST(SortPage, EmptyKeysFallBackToNameBytes)
{
    file_list l = page({entry("\xe4\xb8\x8c", false), entry("\xe4\xba\x8d", false)});
    ASSERT_EQ(l.entries[0].sortKey, "");
    file_list s = SortPage(l, SortPrefs{2, 1}, 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"\xe4\xb8\x8c", "\xe4\xba\x8d"}));
}

TEST(SortPage, HiddenEntriesOnlyWithHideTypeOne)
{
    file_list l = page({entry(".secret", false, 0, 0, true), entry("open", false), entry(".d", true, 0, 0, true)});
    EXPECT_EQ(names(SortPage(l, SortPrefs{2, 1}, 0)), (std::vector<std::string>{"open"}));
    EXPECT_EQ(names(SortPage(l, SortPrefs{2, 1}, 1)), (std::vector<std::string>{".d", ".secret", "open"}));
}

TEST(SortPage, EmptyPageGivesEmptyList)
{
    file_list l;
    l.totalCount = 0;
    EXPECT_TRUE(SortPage(l, SortPrefs{2, 1}, 1).entries.empty());
}

struct PrefCase {
    int order;
    int type;
    int reverse;
};

class SortOrderPrefs : public ::testing::TestWithParam<PrefCase> {};

TEST_P(SortOrderPrefs, OrderMapsToTypeAndDirection)
{
    SortPrefs p = PrefsFromSortOrder(GetParam().order, SortPrefs{9, 9});
    EXPECT_EQ(p.sortType, GetParam().type);
    EXPECT_EQ(p.sortReverse, GetParam().reverse);
}

INSTANTIATE_TEST_SUITE_P(Orders, SortOrderPrefs,
                         ::testing::Values(PrefCase{0, 2, 1}, PrefCase{1, 2, 0}, PrefCase{2, 0, 1},
                                           PrefCase{3, 0, 0}, PrefCase{4, 1, 1}, PrefCase{5, 1, 0},
                                           PrefCase{6, 9, 1}, PrefCase{-1, 9, 0}));

// The files are created with their defaults on first start and read back on
// the next; a broken file fails the load without touching the preferences.
TEST(ListPrefs, FilesCreatedReadAndBrokenOnesRejected)
{
    testsupport::ScopedAppData app;
    testsupport::TempDir dir;
    SetSortPrefs(SortPrefs{1, 1});
    ASSERT_EQ(LoadListPrefs(dir.path()), 0);
    EXPECT_EQ(CurrentSortPrefs().sortType, 0);
    EXPECT_EQ(testsupport::readFile(dir.file("hide.json")).find("\"hide_type\":0") != std::string::npos, true);
    std::string sortText = testsupport::readFile(dir.file("sort.json"));
    EXPECT_NE(sortText.find("\"sort_type\":0"), std::string::npos);
    EXPECT_NE(sortText.find("\"sort_reverse\":0"), std::string::npos);

    // Values other than the defaults, so a read-back that keeps the memory's
    // values or the defaults is caught.
    ASSERT_EQ(SaveSortPrefs(PrefsFromSortOrder(4, CurrentSortPrefs())), 0);
    testsupport::writeFile(dir.file("hide.json"), "{\"hide_type\":1}");
    SetSortPrefs(SortPrefs{});
    ASSERT_EQ(LoadListPrefs(dir.path()), 0);
    EXPECT_EQ(CurrentSortPrefs().sortType, 1);
    EXPECT_EQ(CurrentSortPrefs().sortReverse, 1);
    EXPECT_EQ(HideType(), 1);

    testsupport::writeFile(dir.file("sort.json"), "{not json");
    SetSortPrefs(SortPrefs{2, 1});
    EXPECT_EQ(LoadListPrefs(dir.path()), -1);
    EXPECT_EQ(CurrentSortPrefs().sortType, 2);
    EXPECT_EQ(CurrentSortPrefs().sortReverse, 1);
}

TEST(ListPrefs, UnwritableFolderKeepsPrefsInMemory)
{
    testsupport::ScopedAppData app;
    ASSERT_EQ(LoadListPrefs("/nonexistent-ombrix-dir/x"), -1);
    EXPECT_EQ(SaveSortPrefs(SortPrefs{1, 0}), -1);
    EXPECT_EQ(CurrentSortPrefs().sortType, 1);
}
