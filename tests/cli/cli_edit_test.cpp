// ombrix-cli edit, logout and cache clean against zelvik-boxsim: the saved
// file reaches the box, the markers go only with --forget, and the cache
// clean-up reports what it freed. Address 127.0.0.239.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/cli/cli_box.h"

using namespace clitest;

namespace {

class CliEdit : public CliBox {
protected:
    const char* address() const override { return "127.0.0.239"; }

    std::string makeEditor(const std::string& body)
    {
        const std::string path = m_logs.file("editor.sh");
        testsupport::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_logs.file("opened.log") + "'\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string cache() const { return m_data.path() + "/Ombrix/cache"; }
    static bool exists(const std::string& p)
    {
        struct stat st {};
        return stat(p.c_str(), &st) == 0;
    }
};

// Guards against an edit whose save never reaches the box, or a command that
// ends before the last upload landed.
TEST_F(CliEdit, SaveGoesBackWhenTheProgramExits)
{
    ScopedVar editor("OMBRIX_OPEN_COMMAND",
                     makeEditor("sleep 0.3; printf 'edited by the stand-in\\n' > \"$1\"; sleep 0.3"));
    CliResult r = cli({"edit", "/disk1/docs/readme.txt", "--until-exit"});
    ASSERT_EQ(r.status, 0) << r.err << r.out << boxLog();
    EXPECT_EQ(testsupport::readFile(real("/disk1/docs/readme.txt")), "edited by the stand-in\n");
    EXPECT_NE(r.out.find("sent back 1 save"), std::string::npos) << r.out;
    const std::string opened = testsupport::readFile(m_logs.file("opened.log"));
    EXPECT_EQ(opened.rfind(cache() + "/onlinedit/open/", 0), 0u) << opened;
    EXPECT_NE(opened.find("/readme.txt\n"), std::string::npos) << opened;
}

// Fault: a save made while the box's file changed under the editor replaced
// that newer file. It goes beside it as a conflict copy, and the command
// says so.
TEST_F(CliEdit, SaveAfterTheBoxFileChangedBecomesAConflictCopy)
{
    const std::string onBox = real("/disk1/docs/readme.txt");
    ScopedVar editor("OMBRIX_OPEN_COMMAND", makeEditor("printf 'changed on the box meanwhile\\n' > '" + onBox +
                                                       "'; sleep 0.3; printf 'edited here\\n' > \"$1\"; sleep 0.3"));
    CliResult r = cli({"edit", "/disk1/docs/readme.txt", "--until-exit"});
    ASSERT_EQ(r.status, 0) << r.err << r.out << boxLog();
    EXPECT_EQ(testsupport::readFile(onBox), "changed on the box meanwhile\n");
    int copies = 0;
    for (const auto& f : std::filesystem::directory_iterator(real("/disk1/docs"))) {
        const std::string name = f.path().filename().string();
        if (name.rfind("readme (conflict ", 0) == 0) {
            ++copies;
            EXPECT_EQ(testsupport::readFile(f.path().string()), "edited here\n") << name;
        }
    }
    EXPECT_EQ(copies, 1) << boxLog();
    EXPECT_NE(r.out.find("1 of them went beside the box's file as conflict copies"), std::string::npos) << r.out;
}

// Fault: the program started for editing inherited the client's log files
// (and could inherit its database, sockets and partial files). It holds
// standard input, output and error only.
TEST_F(CliEdit, EditorInheritsNoDescriptorOfTheClient)
{
    const std::string listing = m_logs.file("editor-fds");
    ScopedVar editor("OMBRIX_OPEN_COMMAND", makeEditor("ls -l /proc/self/fd > '" + listing + "'"));
    CliResult r = cli({"edit", "/disk1/docs/readme.txt", "--until-exit"});
    ASSERT_EQ(r.status, 0) << r.err << r.out << boxLog();
    const std::string fds = testsupport::readFile(listing);
    ASSERT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
    EXPECT_EQ(fds.find(m_data.path()), std::string::npos) << "a file of the data folder is open:\n" << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    int held = 0;
    std::istringstream lines(fds);
    for (std::string line; std::getline(lines, line);)
        // ls reads the list through one descriptor of its own.
        if (line.find(" -> ") != std::string::npos && line.find(" -> /proc/") == std::string::npos) ++held;
    EXPECT_EQ(held, 3) << fds;
}

// Guards against a launcher-style opener (it ends at once) ending the edit:
// saves keep going back until Ctrl-C, and the command then ends cleanly.
TEST_F(CliEdit, SavesGoBackUntilInterrupted)
{
    ScopedVar editor("OMBRIX_OPEN_COMMAND",
                     makeEditor("d=$(dirname \"$1\"); (sleep 0.5; printf 'saved by rename\\n' > \"$d/x.tmp\"; "
                                "mv \"$d/x.tmp\" \"$1\") >/dev/null 2>&1 &"));
    testsupport::ChildProcess cliProcess;
    std::vector<std::string> args = global(true);
    args.insert(args.end(), {"edit", "/disk1/docs/readme.txt"});
    ScopedVar port("OMBRIX_DISCOVERY_PORT", std::to_string(m_discoveryPort));
    ScopedVar broadcast("OMBRIX_BROADCAST_ADDRESS", "127.255.255.255");
    ASSERT_TRUE(cliProcess.start(testsupport::binPath("ombrix-cli"), args, m_logs.file("cli.log")));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(real("/disk1/docs/readme.txt")) == "saved by rename\n"; }, 30s))
        << cliProcess.output() << boxLog();
    EXPECT_TRUE(cliProcess.running());  // the launcher's end did not end the edit
    ::kill(cliProcess.pid(), SIGINT);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !cliProcess.running(); }, 30s));
    EXPECT_EQ(cliProcess.stop(), 0) << cliProcess.output();
    Json doc(cliProcess.output().substr(cliProcess.output().find('{')));
    ASSERT_NE(doc.get("saves_sent"), nullptr) << cliProcess.output();
    EXPECT_EQ(json_object_get_int(doc.get("saves_sent")), 1);
}

// Guards against forgetting the automatic login when not asked to (and
// keeping it, or the box session, when asked to). A remembered password
// stays remembered either way: only the automatic login ends.
TEST_F(CliEdit, LogoutForgetsOnlyWhenAsked)
{
    std::filesystem::create_directories(cache());
    for (bool forget : {false, true}) {
        for (const char* m : {"auto", "pass"})
            testsupport::writeFile(cache() + "/" + m, "");
        testsupport::writeFile(cache() + "/dev", "box-9");
        std::vector<std::string> args = {"logout"};
        if (forget)
            args.push_back("--forget");
        CliResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* m : {"auto", "dev"})
            EXPECT_EQ(exists(cache() + "/" + m), !forget) << m << " forget " << forget;
        EXPECT_TRUE(exists(cache() + "/pass")) << "forget " << forget;
    }
    EXPECT_NE(boxLog().find("logout: user"), std::string::npos) << boxLog();
}

// Guards against files left in the cache, folders removed, or a wrong figure.
TEST_F(CliEdit, CacheCleanReportsTheFreedSize)
{
    std::filesystem::create_directories(cache() + "/onlinedit/open/k");
    std::filesystem::create_directories(cache() + "/pics");
    testsupport::writeFile(cache() + "/onlinedit/open/k/a.txt", std::string(1000, 'a'));
    testsupport::writeFile(cache() + "/pics/p.jpg", std::string(3000, 'p'));
    testsupport::writeFile(cache() + "/auto", "");
    CliResult r = cli({"cache", "clean"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc(r.out);
    EXPECT_EQ(json_object_get_int(doc.get("files")), 3);
    EXPECT_EQ(json_object_get_int64(doc.get("freed_bytes")), 4000);
    EXPECT_FALSE(exists(cache() + "/onlinedit/open/k/a.txt"));
    EXPECT_FALSE(exists(cache() + "/pics/p.jpg"));
    EXPECT_TRUE(exists(cache() + "/onlinedit/open/k"));
    EXPECT_TRUE(exists(cache() + "/pics"));
    CliResult text = cli({"cache", "clean"});
    EXPECT_NE(text.out.find("deleted 0 files"), std::string::npos) << text.out;
}

}  // namespace
