// Names from the box on the user's terminal: a hostile box names files with
// escape sequences, line breaks and direction overrides; text output shows
// them as visible escapes, JSON output keeps them exactly. The progress line
// of a put on a terminal of a given width.
#include <json-c/json.h>
#include <sys/stat.h>

#include <regex>

#include "tests/cli/cli_box.h"

namespace clitest {
namespace {

// ESC [2J clears the screen, the line break fakes an extra entry, U+202E
// turns the rest of the line around, 0x9b is the one-byte C1 CSI.
const std::string kEvilName = std::string("evil\x1b[2J\nfake.txt\xe2\x80\xae") + "gpj.exe\x7f\x07" + "\xc2\x9b" + "1m";

class TerminalBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.217"; }
    void SetUp() override
    {
        CliBox::SetUp();
        ASSERT_TRUE(testsupport::writeFile(m_root.path() + "/disk1/docs/" + kEvilName, "x"));
    }
};

// Guards against a file name on the box moving the cursor, clearing the
// screen or printing a fake line in `ls`.
TEST_F(TerminalBox, TextOutputEscapesControlAndBidiCharacters)
{
    CliResult r = cli({"ls", "/disk1/docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& raw : {std::string("\x1b"), std::string("\xe2\x80\xae"), std::string("\x7f"),
                                   std::string("\x07"), std::string("\xc2\x9b")}) {
        EXPECT_EQ(r.out.find(raw), std::string::npos) << "raw control bytes reached the terminal";
    }
    EXPECT_NE(r.out.find("evil\\x1b[2J\\x0afake.txt\\u{202e}gpj.exe\\x7f\\x07\\u{009b}1m"), std::string::npos)
        << r.out;
    // Every output line is a whole entry: none starts with the faked name.
    EXPECT_EQ(r.out.find("\nfake.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos);
}

// One name on the box and how `ls` must show it.
struct EscapeCase {
    const char* what;
    std::string name;
    std::string shown;
};

// Names that look alike or hide a character on a terminal. Each is shown
// distinctly, and a backslash is escaped too, so a name written as an
// escape cannot pass for the character it names.
const EscapeCase kEscapeCases[] = {
    {"backslash", "back\\slash.txt", "back\\\\slash.txt"},
    {"written_escape", "lit\\x1b.txt", "lit\\\\x1b.txt"},
    {"real_escape", "lit\x1b.txt", "lit\\x1b.txt"},
    {"written_bidi_escape", "rtl\\u{202e}.txt", "rtl\\\\u{202e}.txt"},
    {"zero_width_space", "zw\xe2\x80\x8bsp.txt", "zw\\u{200b}sp.txt"},
    {"zero_width_non_joiner", "zw\xe2\x80\x8cnj.txt", "zw\\u{200c}nj.txt"},
    {"zero_width_joiner", "zw\xe2\x80\x8dj.txt", "zw\\u{200d}j.txt"},
    {"word_joiner", "word\xe2\x81\xa0joiner.txt", "word\\u{2060}joiner.txt"},
    {"invisible_times", "inv\xe2\x81\xa2times.txt", "inv\\u{2062}times.txt"},
    {"mongolian_vowel_separator", "mvs\xe1\xa0\x8e.txt", "mvs\\u{180e}.txt"},
    {"byte_order_mark",
     "\xef\xbb\xbf"
     "bom.txt",
     "\\u{feff}bom.txt"},
    {"line_separator", "line\xe2\x80\xa8sep.txt", "line\\u{2028}sep.txt"},
    {"paragraph_separator", "para\xe2\x80\xa9sep.txt", "para\\u{2029}sep.txt"},
    {"left_to_right_mark", "ltr\xe2\x80\x8emark.txt", "ltr\\u{200e}mark.txt"},
    {"arabic_letter_mark", "alm\xd8\x9c.txt", "alm\\u{061c}.txt"},
    {"first_strong_isolate", "fsi\xe2\x81\xa8.txt", "fsi\\u{2068}.txt"},
    {"plain_accents_and_cjk", "caf\xc3\xa9 \xe7\x85\xa7\xe7\x89\x87.jpg", "caf\xc3\xa9 \xe7\x85\xa7\xe7\x89\x87.jpg"},
};

class EscapeBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.226"; }
    void SetUp() override
    {
        CliBox::SetUp();
        std::filesystem::create_directories(m_root.path() + "/disk1/names");
        for (const EscapeCase& c : kEscapeCases)
            ASSERT_TRUE(testsupport::writeFile(m_root.path() + "/disk1/names/" + c.name, "x")) << c.what;
    }
};

// Guards against names that read the same on a terminal (a written
// "\x1b" and a real escape character) or that hide a character: every name
// has exactly one line, showing it escaped and in no other form.
TEST_F(EscapeBox, EveryNameIsShownDistinctlyAndVisibly)
{
    CliResult r = cli({"ls", "/disk1/names"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.what);
        size_t shown = 0;
        for (const std::string& l : lines) {
            // The name ends the line, after the size and date columns.
            if (l.size() >= c.shown.size() + 1 &&
                l.compare(l.size() - c.shown.size() - 1, std::string::npos, " " + c.shown) == 0)
                ++shown;
        }
        EXPECT_EQ(shown, 1u) << r.out;
    }
    for (const char* raw :
         {"\x1b", "\xe2\x80\x8b", "\xe2\x80\x8c", "\xe2\x80\x8d", "\xe2\x81\xa0", "\xe2\x81\xa2", "\xe1\xa0\x8e",
          "\xef\xbb\xbf", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x8e", "\xd8\x9c", "\xe2\x81\xa8"}) {
        EXPECT_EQ(r.out.find(raw), std::string::npos) << "a hidden character reached the terminal";
    }
}

// Guards against the escaping leaking into --json, whose names must stay exact.
TEST_F(TerminalBox, JsonOutputKeepsTheExactName)
{
    CliResult r = cli({"ls", "/disk1/docs"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    json_object* doc = json_tokener_parse(r.out.c_str());
    ASSERT_NE(doc, nullptr) << r.out;
    const std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
    bool found = false;
    json_object_object_foreach(doc, key, value)
    {
        (void)key;
        if (!json_object_is_type(value, json_type_array)) continue;
        for (size_t i = 0; i < json_object_array_length(value); ++i) {
            json_object* name = nullptr;
            if (json_object_object_get_ex(json_object_array_get_idx(value, i), "name", &name) &&
                json_object_get_string(name) == kEvilName) {
                found = true;
            }
        }
    }
    json_object_put(doc);
    EXPECT_TRUE(found) << text;
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// Guards against a password file others can read going unnoticed.
TEST_F(TerminalBox, PasswordFileReadableByOthersIsWarnedAbout)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("pw");
    ASSERT_TRUE(testsupport::writeFile(file, std::string(kPassword) + "\n"));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    CliResult r = cliWith({"--host", address(), "--port", std::to_string(m_port), "--password-file", file,
                           "--data-dir", m_data.path()},
                          {"ls", "/disk1/docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("readable by other users"), std::string::npos) << r.err;
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    r = cliWith({"--host", address(), "--port", std::to_string(m_port), "--password-file", file, "--data-dir",
                 m_data.path()},
                {"ls", "/disk1/docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("readable by other users"), std::string::npos) << r.err;
}

// Guards against a password having to be typed on the command line (where
// other users see it in the process list): on a terminal it is asked for.
TEST_F(TerminalBox, PasswordIsAskedForOnTheTerminal)
{
    // script(1) gives the program a terminal; the password comes after the
    // prompt appeared.
    const std::string inner = shellQuote(testsupport::binPath("ombrix-cli")) + " --host " + address() + " --port " +
                              std::to_string(m_port) + " --data-dir " + shellQuote(m_data.path()) + " ls /disk1/docs";
    const std::string cmd = "cd " + shellQuote(m_work.path()) + " && (sleep 3; printf '%s\\n' " +
                            shellQuote(kPassword) + "; sleep 8) | OMBRIX_DISCOVERY_PORT=" +
                            std::to_string(m_discoveryPort) +
                            " OMBRIX_BROADCAST_ADDRESS=127.255.255.255 timeout -s KILL 60 script -qec " +
                            shellQuote(inner) + " /dev/null";
    std::string out;
    const int status = testsupport::runCommand(cmd, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Box password:"), std::string::npos) << out;
    EXPECT_NE(out.find("readme.txt"), std::string::npos) << out;
}

// What a terminal `cols` wide shows of the progress writes in `out`, frame
// by frame: each frame is the text written after a carriage return, and
// `shown` what the line holds once that frame was drawn (stale characters of
// a longer line before it included). A line reaching the right edge wraps.
struct Frame {
    std::string written;
    std::string shown;
    bool wrapped = false;
};

std::vector<Frame> progressFrames(const std::string& out, size_t cols)
{
    std::vector<Frame> frames;
    std::string line, written;
    size_t col = 0;
    bool wrapped = false;
    auto endFrame = [&] {
        if (written.find('%') != std::string::npos) frames.push_back({written, line, wrapped});
        written.clear();
        wrapped = false;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        const char ch = out[i];
        if (ch == '\r') {
            endFrame();
            col = 0;
        } else if (ch == '\n') {
            endFrame();
            line.clear();
            col = 0;
        } else if (ch == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            size_t j = i + 2;
            while (j < out.size() && !(out[j] >= '@' && out[j] <= '~')) ++j;
            if (j < out.size() && out[j] == 'K') line.resize(std::min(line.size(), col));
            i = j;
        } else {
            if (col == cols) {
                wrapped = true;
                line.clear();
                col = 0;
            }
            if (col < line.size())
                line[col] = ch;
            else
                line.push_back(ch);
            ++col;
            written.push_back(ch);
        }
    }
    endFrame();
    return frames;
}

class ProgressBox : public CliBox, public ::testing::WithParamInterface<size_t> {
protected:
    const char* address() const override { return "127.0.0.233"; }
    // A box that stores 4 MiB a second, so a put of a few MiB draws many frames.
    std::vector<std::string> boxArgs() const override { return {"--upload-kib-per-s", "4096"}; }
};

// Guards against a progress line without speed or time left, one that
// leaves characters of a longer line behind ("filesles"), and one wider than
// the terminal (it wraps and scrolls). script(1) gives the put a terminal of
// the parameter's width.
TEST_P(ProgressBox, PutShowsSpeedAndTimeLeftWithinTheWidthAndNothingStale)
{
    const size_t cols = GetParam();
    ASSERT_TRUE(testsupport::writeFile(m_work.file("ten.bin"), std::string(10 * 1024 * 1024, 'p')));
    std::string inner =
        "stty cols " + std::to_string(cols) + " rows 24; " + shellQuote(testsupport::binPath("ombrix-cli"));
    for (const std::string& g : global()) inner += " " + shellQuote(g);
    inner += " put ten.bin /disk1/docs";
    const std::string cmd = "cd " + shellQuote(m_work.path()) +
                            " && OMBRIX_DISCOVERY_PORT=" + std::to_string(m_discoveryPort) +
                            " OMBRIX_BROADCAST_ADDRESS=127.255.255.255 timeout -s KILL 60 script -qec " +
                            shellQuote(inner) + " /dev/null < /dev/null";
    std::string out;
    ASSERT_EQ(testsupport::runCommand(cmd, &out), 0) << out;
    ASSERT_EQ(testsupport::sha256File(real("/disk1/docs/ten.bin")), testsupport::sha256File(m_work.file("ten.bin")));

    const std::vector<Frame> frames = progressFrames(out, cols);
    ASSERT_GE(frames.size(), 5u) << out;
    const std::regex speed(R"([0-9.]+ (B|KiB|MiB|GiB)/s)");
    const std::regex eta(R"(ETA [0-9]+:[0-9]{2})");
    bool sawSpeed = false, sawEta = false;
    for (const Frame& f : frames) {
        EXPECT_EQ(f.shown, f.written) << "stale characters after a shorter line";
        EXPECT_FALSE(f.wrapped) << "wider than " << cols << " columns: " << f.written;
        sawSpeed |= std::regex_search(f.written, speed);
        sawEta |= std::regex_search(f.written, eta);
    }
    EXPECT_TRUE(sawSpeed) << frames.back().written;
    EXPECT_TRUE(sawEta) << frames.back().written;
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressBox, ::testing::Values(40, 120));

}  // namespace
}  // namespace clitest
