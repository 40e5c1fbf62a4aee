// Guards the log files users send us with their reports: the file names,
// the line layout, the levels and the texts must be exactly as written, from
// any thread, and a long message must not break the line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <ctime>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/easy_log.h"
#include "tests/support/test_support.h"

namespace {

// Fixture that shares one temporary folder and one Init call across every test in the suite, so
// all tests append to the same lib_log.txt. Each test therefore finds its own lines by a marker
// text used nowhere else, never by line position.
class EasyLogTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The folder must exist before Init, because
    // both log paths point into it.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<testsupport::TempDir>();
        CEasyLog::Init(libLog(), appLog());
    }
    // Dropping the TempDir after the last test removes the folder the logger was writing into.
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string libLog() { return s_dir->file("lib_log.txt"); }
    static std::string appLog() { return s_dir->file("app_log.txt"); }

    // Lines of lib_log.txt that contain `marker`.
    static std::vector<std::string> linesWith(const std::string& marker)
    {
        // Reads the whole file on each call, so lines written by earlier tests are included too. A
        // marker that also occurs in another test's lines would be found more than once.
        std::istringstream in(testsupport::readFile(libLog()));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.find(marker) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // The single line holding `marker`, without the date, time and level.
    static std::string lineWith(const std::string& marker)
    {
        const std::vector<std::string> found = linesWith(marker);
        // Requiring exactly one match catches a lost line and a duplicated line alike. With no
        // match an empty string comes back, so messageOf reports a layout mismatch instead of
        // reading past an empty vector. The whole line is returned, date and level included.
        EXPECT_EQ(found.size(), 1u) << marker;
        return found.empty() ? std::string() : found.front();
    }

    static std::unique_ptr<testsupport::TempDir> s_dir;
};

std::unique_ptr<testsupport::TempDir> EasyLogTest::s_dir;

// The date is checked below against the "%d/%m/%Y" form. The time runs to milliseconds, and the
// level is padded to five characters, so INFO is followed by two spaces. After the fixed
// "[trivial]" tag, the message is captured as group 1.
const std::regex kInfoLine(R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3} INFO  \[trivial\] (.*)$)");
const std::regex kErrorLine(R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3} ERROR \[trivial\] (.*)$)");

// On a match, returns only the captured message. Otherwise it returns the whole line wrapped in a
// mismatch note, so a failing EXPECT_EQ prints the line that broke the layout.
std::string messageOf(const std::string& line, const std::regex& layout)
{
    std::smatch m;
    return std::regex_match(line, m, layout) ? m[1].str() : std::string("<layout mismatch: ") + line + ">";
}

TEST_F(EasyLogTest, InfoAndErrorLinesHaveTheLayoutAndTodaysDate)
{
    CEasyLog::LogInfoMsg("layout-info");
    CEasyLog::LogErrMsg("layout-error");
    const std::string info = lineWith("layout-info");
    const std::string error = lineWith("layout-error");
    EXPECT_EQ(messageOf(info, kInfoLine), "layout-info");
    EXPECT_EQ(messageOf(error, kErrorLine), "layout-error");

    char today[16];
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    strftime(today, sizeof today, "%d/%m/%Y", &local);
    // The first ten characters of the line are its date, in the same dd/mm/yyyy form strftime
    // builds above.
    const std::string date = info.substr(0, 10);
    // A run across midnight may see yesterday's date on the line.
    if (date != today) {
        const time_t before = now - 60;
        localtime_r(&before, &local);
        strftime(today, sizeof today, "%d/%m/%Y", &local);
    }
    EXPECT_EQ(date, today);
}

// One parameter row. name becomes the test-name suffix and write makes the log call. error picks
// which layout the line must match. message is the exact text expected after the tag: the logged
// text with the code appended in decimal and no separator.
struct CodeCase {
    const char* name;
    void (*write)();
    bool error;
    const char* message;
};

// Lets gtest show a failing case by its name instead of dumping the struct's raw bytes, function
// pointer included.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogCodeTest : public EasyLogTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(LogCodeTest, CodeIsAppendedInDecimalAtTheRightLevel)
{
    GetParam().write();
    // The expected message already contains the code, so a missing or wrongly formatted code gives
    // no match and lineWith fails.
    const std::string line = lineWith(GetParam().message);
    EXPECT_EQ(messageOf(line, GetParam().error ? kErrorLine : kInfoLine), GetParam().message);
}

// The LogMsgByCode rows show the level follows the code: 0 logs INFO, while 10223 and -1 log
// ERROR. INT_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit in an int.
// The wide rows expect the wide text to land in the file as the same characters in UTF-8. The last
// argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Entries, LogCodeTest,
    ::testing::Values(CodeCase{"ErrMinusOne", [] { CEasyLog::LogErrMsg("codecase-err", -1); }, true, "codecase-err-1"},
                      CodeCase{"InfoZero", [] { CEasyLog::LogInfoMsg("codecase close end", 0); }, false,
                               "codecase close end0"},
                      CodeCase{"InfoLarge", [] { CEasyLog::LogInfoMsg("codecase-big", 2147483647); }, false,
                               "codecase-big2147483647"},
                      CodeCase{"ErrMin", [] { CEasyLog::LogErrMsg("codecase-min", -2147483647 - 1); }, true,
                               "codecase-min-2147483648"},
                      CodeCase{"WideInfo", [] { CEasyLog::LogInfoMsg(L"codecase-宽字符 ✓", 7); }, false,
                               "codecase-宽字符 ✓7"},
                      CodeCase{"WidePlain", [] { CEasyLog::LogInfoMsg(std::wstring(L"codecase-wide-plain")); }, false,
                               "codecase-wide-plain"},
                      CodeCase{"WideErr", [] { CEasyLog::LogErrMsg(L"codecase-wide-err", -10003); }, true,
                               "codecase-wide-err-10003"},
                      CodeCase{"ByCodeNonZero", [] { CEasyLog::LogMsgByCode("codecase-bycode-a", 10223); }, true,
                               "codecase-bycode-a10223"},
                      CodeCase{"ByCodeZero", [] { CEasyLog::LogMsgByCode("codecase-bycode-b", 0); }, false,
                               "codecase-bycode-b0"},
                      CodeCase{"ByCodeWide", [] { CEasyLog::LogMsgByCode(L"codecase-bycode-c", -1); }, true,
                               "codecase-bycode-c-1"}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// file is the source path handed to LOG_E. shown is what must appear between "[" and ":77]".
struct BaseNameCase {
    const char* file;
    const char* shown;
};

void PrintTo(const BaseNameCase& c, std::ostream* os)
{
    *os << '"' << c.file << '"';
}

class LogBaseNameTest : public EasyLogTest, public ::testing::WithParamInterface<BaseNameCase> {};

TEST_P(LogBaseNameTest, OnlyTheBaseNameOfTheSourceIsShown)
{
    // Every instance writes to the same shared log, so each needs its own marker. The static
    // counter gives basename-case-1, basename-case-2 and so on, in run order.
    static int serial = 0;
    const std::string marker = "basename-case-" + std::to_string(++serial);
    // LOG_E takes the file name and line number as arguments, so any path string can be fed in,
    // not only a real __FILE__.
    CEasyLog::LOG_E(GetParam().file, 77, "%s", marker.c_str());
    const std::string expected = std::string("[") + GetParam().shown + ":77] " + marker;
    EXPECT_EQ(messageOf(lineWith(marker), kErrorLine), expected);
}

// The rows pin the rule. The shown name is what follows the last backslash, or the last slash when
// there is no backslash. From the first '?' on, everything is dropped, so "/a/b/c.cpp?x=1?y" shows
// "c.cpp". An empty path, or one ending in a slash, shows an empty name, that is "[:77]".
INSTANTIATE_TEST_SUITE_P(Files, LogBaseNameTest,
                         ::testing::Values(BaseNameCase{"C:\\work\\tq_client\\file_task\\tq_file.cpp", "tq_file.cpp"},
                                           BaseNameCase{"/work/main/facade/zel_api.cpp", "zel_api.cpp"},
                                           BaseNameCase{"main.cpp", "main.cpp"},
                                           // The last backslash wins over any slash.
                                           BaseNameCase{"D:\\src\\shell/entry.cpp", "shell/entry.cpp"},
                                           BaseNameCase{"/a/b/c.cpp?x=1?y", "c.cpp"},
                                           BaseNameCase{"x\\y.cpp?", "y.cpp"}, BaseNameCase{"", ""},
                                           BaseNameCase{"trailing/", ""}));

TEST_F(EasyLogTest, MacrosCarryThisFileAndLine)
{
    TQ_LOG_M("macro-line %d", 5);
    // Only correct while the macro call sits on the line directly above. This proves TQ_LOG_M
    // records the caller's own __FILE__ and __LINE__.
    const int line = __LINE__ - 1;
    EXPECT_EQ(messageOf(lineWith("macro-line 5"), kInfoLine),
              "[easy_log_test.cpp:" + std::to_string(line) + "] macro-line 5");
    TQ_LOG_E("%s ret = %d", "zel_getFiles", -10005);
    // The line number of this call is not computed, so only the tail after "] " is compared.
    EXPECT_NE(messageOf(lineWith("zel_getFiles ret = -10005"), kErrorLine).find("] zel_getFiles ret = -10005"),
              std::string::npos);
}

TEST_F(EasyLogTest, MessageLongerThan1023CharactersIsCut)
{
    // The text is 10 + 3000 = 3010 characters. Only its first 1023 are kept, and the "[f.cpp:1] "
    // prefix comes on top, so the prefix does not count against that limit.
    const std::string longText = "cut-marker" + std::string(3000, 'a');
    CEasyLog::LOG_M("f.cpp", 1, "%s", longText.c_str());
    EXPECT_EQ(messageOf(lineWith("cut-marker"), kInfoLine), "[f.cpp:1] " + longText.substr(0, 1023));
}

TEST_F(EasyLogTest, WholeLineIsCutAt2047Characters)
{
    // The prefix "[" + 1504-character name + ":12] " is 1510 characters, and the message is 14 +
    // 2000 = 2014. Together they far exceed 2047, so the whole message part, prefix included, must
    // come out at exactly 2047 and still begin with the prefix and marker.
    const std::string longFile = std::string(1500, 'p') + ".cpp";
    CEasyLog::LOG_E(longFile.c_str(), 12, "linecut-marker%s", std::string(2000, 'b').c_str());
    const std::string message = messageOf(lineWith("linecut-marker"), kErrorLine);
    EXPECT_EQ(message.size(), 2047u);
    EXPECT_EQ(message.rfind("[" + longFile + ":12] linecut-marker", 0), 0u);
}

TEST_F(EasyLogTest, CutNeverSplitsAMultiByteCharacter)
{
    std::string text = "utf8cut";
    for (int i = 0; i < 600; ++i) {
        // Each "中" is three bytes in UTF-8. A plain byte cut at 1023 would keep 1016 bytes after
        // the ASCII part, that is 338 whole characters plus 2 stray bytes of the next one.
        text += "中";
    }
    CEasyLog::LOG_M("g.cpp", 2, "%s", text.c_str());
    const std::string message = messageOf(lineWith("utf8cut"), kInfoLine);
    // 7 ASCII bytes + 338 characters of 3 bytes = 1021 bytes, the longest
    // whole-character prefix within 1023.
    EXPECT_EQ(message, "[g.cpp:2] " + text.substr(0, 1021));
}

TEST_F(EasyLogTest, ApplicationLogExistsAndStaysEmpty)
{
    // Init creates app_log.txt, yet logging goes to lib_log.txt only. A successful stat proves the
    // file exists, and a size of 0 proves nothing was written to it.
    CEasyLog::LogInfoMsg("goes to lib log only");
    struct stat st{};
    ASSERT_EQ(stat(appLog().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(EasyLogTest, LinesFromManyThreadsStayWhole)
{
    // 8 threads × 200 lines = 1600 lines: even i through LogInfoMsg, odd i through TQ_LOG_E.
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 2 == 0) {
                        CEasyLog::LogInfoMsg("threaded-" + std::to_string(t) + "-" + std::to_string(i) + "-end");
                    } else {
                        TQ_LOG_E("threaded-%d-%d-end", t, i);
                    }
                }
            });
        }
    }
    const std::vector<std::string> lines = linesWith("threaded-");
    // The count is 1600 only if no line was lost or merged into another. The two patterns below
    // then reject any line whose text was interleaved with another write.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex info(R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3} INFO  \[trivial\] threaded-\d+-\d+-end$)");
    const std::regex error(
        R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3} ERROR \[trivial\] \[easy_log_test\.cpp:\d+\] threaded-\d+-\d+-end$)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, info) || std::regex_match(line, error)) << line;
    }
}

TEST_F(EasyLogTest, NonChineseSystemKeepsTheCLocale)
{
    const char* lang = std::getenv("LANG");
    const std::string savedLang = lang != nullptr ? lang : "";
    // Forces an English locale through LANG, and removes LC_ALL so that it cannot override LANG. A
    // second Init under these settings must leave the process locale as it was.
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    // Passing nullptr only queries the current locale; it changes nothing.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    CEasyLog::Init(libLog(), appLog());
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    if (lang != nullptr) {
        setenv("LANG", savedLang.c_str(), 1);
    } else {
        unsetenv("LANG");
    }
    CEasyLog::LogInfoMsg("after-reinit");
    // Checks that after the second Init on the same paths, lines still reach lib_log.txt, exactly
    // once each.
    EXPECT_EQ(linesWith("after-reinit").size(), 1u);
}

}  // namespace
