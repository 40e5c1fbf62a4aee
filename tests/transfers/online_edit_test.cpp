// Online editing against zelvik-boxsim: a box file is fetched into the
// editing cache, handed to the opener (a stand-in script that edits it the
// way an editor would), and the save comes back to the box through the
// upload manager. The cache knows which box a copy came from and whether
// the box's file changed since. Addresses 127.0.0.241 to .243 and .247 to .249.
#include "transfers/online_edit/online_edit.h"

#include <sys/stat.h>

#include <filesystem>
#include <ostream>

#include "tests/transfers/manager_box.h"

using namespace managertest;

namespace {

struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }
    const char* m_name;
};

class EditBox : public ManagerBox {
protected:
    void fillBox() override
    {
        makeDirs(real("/disk1/docs"));
        testsupport::writeFile(real("/disk1/docs/note.txt"), "first version\n");
        testsupport::writeFile(real("/disk1/docs/two words; $(touch pwned).txt"), "first version\n");
    }

    // The opener: records the argument it got, then runs `body` ("$1" is the file).
    std::string makeOpener(const std::string& body)
    {
        const std::string path = m_scripts.file("opener.sh");
        testsupport::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openerLog() + "'\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string openerLog() const { return m_scripts.file("opened.log"); }
    void startEditing(transfers::OnlineEdit& edit)
    {
        m_upload.start(kAccount, kDeviceId);
        edit.setUploadManager(&m_upload);
    }
    // Opens `remote` and waits until the opener got it.
    bool openAndWait(transfers::OnlineEdit& edit, const std::string& remote, int64_t size)
    {
        const int before = edit.opens();
        return edit.openFile(boxFile(remote, size)) > 0 &&
               testsupport::waitUntil([&] { return edit.opens() == before + 1; }, 20s);
    }
    // Streams that carried bytes of `path` (size queries, [0, 0), left out).
    size_t dataStreams(const std::string& path) const
    {
        return countLog("stream 106 " + path + " [") - countLog("stream 106 " + path + " [0, 0)");
    }

    static ZelFile boxFile(const std::string& path, int64_t size)
    {
        ZelFile f;
        f.path = path;
        f.name = path.substr(path.find_last_of('/') + 1);
        f.size = size;
        return f;
    }

    bool waitBoxContent(const std::string& boxPath, const std::string& content)
    {
        return testsupport::waitUntil([&] { return testsupport::readFile(real(boxPath)) == content; }, 30s);
    }

    testsupport::TempDir m_scripts;
};

struct SaveCase {
    const char* name;
    const char* fileName;
    const char* editor;  // shell body of the stand-in
    const char* edited = "edited on this computer\nsecond line\n";
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class EditSave : public EditBox, public ::testing::WithParamInterface<SaveCase> {
protected:
    const char* boxAddress() override { return "127.0.0.241"; }
};

// Guards against an edit that never reaches the box, a copy uploaded under
// another name, or a file name that reaches a shell.
TEST_P(EditSave, SavedDocumentReplacesTheBoxCopy)
{
    const SaveCase& c = GetParam();
    const std::string edited = c.edited;
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener(c.editor));
    ScopedEnv text("EDITED_TEXT", edited);
    m_upload.start(kAccount, kDeviceId);
    transfers::OnlineEdit edit;
    edit.setUploadManager(&m_upload);

    const std::string remote = std::string("/disk1/docs/") + c.fileName;
    ASSERT_GT(edit.openFile(boxFile(remote, 14)), 0);
    ASSERT_TRUE(waitBoxContent(remote, edited)) << m_box.output();

    const std::string local = transfers::OnlineEdit::OpenFolderOf(remote) + "/" + c.fileName;
    EXPECT_EQ(local, transfers::OnlineEdit::RootFolder() + "/open/" + transfers::EditKey(kDeviceId, remote) + "/" +
                         c.fileName);
    EXPECT_EQ(testsupport::readFile(openerLog()), local + "\n");  // one argument, the whole path
    EXPECT_EQ(testsupport::readFile(local), edited);
    EXPECT_EQ(edit.downloads(), 1);
    EXPECT_EQ(edit.opens(), 1);
    struct stat st {};
    EXPECT_NE(stat("pwned", &st), 0);  // no shell ran the name
    EXPECT_NE(stat((transfers::OnlineEdit::OpenFolderOf(remote) + "/pwned").c_str(), &st), 0);
    // The upload went to the document's own name: no "_0" file on the box.
    EXPECT_NE(stat(real(remote + "_0").c_str(), &st), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.sentBack() >= 1; }, 10s));
    EXPECT_EQ(edit.sentBack(), 1);  // the fetch itself sent nothing back
}

const SaveCase kSaveCases[] = {
    {"WrittenInPlace", "note.txt", "printf '%s' \"$EDITED_TEXT\" > \"$1\""},
    {"TempFileRenamedOver", "note.txt",
     "d=$(dirname \"$1\"); printf '%s' \"$EDITED_TEXT\" > \"$d/x.tmp\"; mv \"$d/x.tmp\" \"$1\""},
    {"NameWithShellCharacters", "two words; $(touch pwned).txt", "printf '%s' \"$EDITED_TEXT\" > \"$1\""},
    {"ShorterThanTheBoxCopy", "note.txt", "printf '%s' \"$EDITED_TEXT\" > \"$1\"", "cut\n"},
};
INSTANTIATE_TEST_SUITE_P(Edit, EditSave, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EditCache : public EditBox {
protected:
    const char* boxAddress() override { return "127.0.0.242"; }
};

// Guards against fetching a file again that is already in the cache (and so
// overwriting edits not yet sent): the second open opens the cached copy
// while the box's file is unchanged. Guards against a stale copy: once the
// box's file changed behind the cached copy, the next open fetches it anew.
TEST_F(EditCache, CachedCopyIsOpenedWhileTheBoxFileIsUnchanged)
{
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener("true"));
    transfers::OnlineEdit edit;
    startEditing(edit);
    const std::string remote = "/disk1/docs/note.txt";
    ASSERT_TRUE(openAndWait(edit, remote, 14)) << m_box.output();
    EXPECT_EQ(dataStreams(remote), 1u);

    ASSERT_TRUE(openAndWait(edit, remote, 14));
    EXPECT_EQ(edit.downloads(), 1);
    EXPECT_EQ(dataStreams(remote), 1u);
    const std::string local = transfers::OnlineEdit::OpenFolderOf(remote) + "/note.txt";
    EXPECT_EQ(testsupport::readFile(local), "first version\n");

    // Changed on the box: another size, a later time.
    testsupport::writeFile(real(remote), "changed on the box meanwhile\n");
    ASSERT_TRUE(openAndWait(edit, remote, 29));
    EXPECT_EQ(edit.downloads(), 2);
    EXPECT_EQ(dataStreams(remote), 2u);
    EXPECT_EQ(testsupport::readFile(local), "changed on the box meanwhile\n");
    // The opener runs on its own; wait for its third record.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(openerLog()) == local + "\n" + local + "\n" + local + "\n"; }, 10s))
        << testsupport::readFile(openerLog());
    EXPECT_EQ(edit.find(remote)->status, kTaskFinished);
    EXPECT_EQ(edit.sentBack(), 0);
    EXPECT_EQ(testsupport::readFile(real(remote)), "changed on the box meanwhile\n");
}

class EditConflict : public EditBox {
protected:
    const char* boxAddress() override { return "127.0.0.247"; }
};

// Fault: a save made from a copy older than the box's file replaced that
// file. It goes beside it as a conflict copy; the box's file stays.
TEST_F(EditConflict, SaveFromAStaleCopyGoesBesideTheBoxFile)
{
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener("true"));
    transfers::OnlineEdit edit;
    startEditing(edit);
    const std::string remote = "/disk1/docs/note.txt";
    ASSERT_TRUE(openAndWait(edit, remote, 14)) << m_box.output();

    testsupport::writeFile(real(remote), "changed on the box meanwhile\n");
    const std::string local = transfers::OnlineEdit::OpenFolderOf(remote) + "/note.txt";
    testsupport::writeFile(local, "saved from the old copy\n");

    std::string conflict;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::error_code ec;
            for (const auto& f : std::filesystem::directory_iterator(real("/disk1/docs"), ec)) {
                const std::string name = f.path().filename().string();
                if (name.rfind("note (conflict ", 0) == 0 &&
                    testsupport::readFile(f.path().string()) == "saved from the old copy\n")
                    conflict = name;
            }
            return !conflict.empty();
        },
        30s))
        << m_box.output();
    EXPECT_EQ(conflict.size(), std::string("note (conflict 2026-12-14 101500).txt").size()) << conflict;
    EXPECT_EQ(testsupport::readFile(real(remote)), "changed on the box meanwhile\n");
    EXPECT_EQ(edit.conflicts(), 1);
}

// Fault: the cache was keyed by the path alone, so a file opened on one box
// was served for the same path on another and overwrote it there.
class EditTwoBoxes : public EditBox {
protected:
    const char* boxAddress() override { return "127.0.0.248"; }
    void fillBox() override
    {
        makeDirs(real("/disk1/docs"));
        testsupport::writeFile(real("/disk1/docs/doc.txt"), "box A version\n");
    }
    // Starts the second box and makes it the connected one.
    bool switchToSecondBox()
    {
        makeDirs(m_rootB.path() + "/disk1/docs");
        testsupport::writeFile(m_rootB.path() + "/disk1/docs/doc.txt", "box B version\n");
        const std::vector<std::string> args = {
            "--address",   "127.0.0.249",  "--port",           "0",
            "--root",      m_rootB.path(), "--password",       kPassword,
            "--device-id", "box-mgr-2",    "--discovery-port", std::to_string(testsupport::freeUdpPort())};
        if (!m_boxB.start(testsupport::binPath("zelvik-boxsim"), args, m_logs.file("boxB.log"))) return false;
        const int port = m_boxB.waitForPort("zelvik-boxsim listening on 127.0.0.249:", 10s);
        if (port <= 0) return false;
        setenv("OMBRIX_BOX_PORT", std::to_string(port).c_str(), 1);
        return connectTo(testDevice("box-mgr-2", "127.0.0.249", port)) == 0;
    }
    void TearDown() override
    {
        EditBox::TearDown();
        m_boxB.stop();
    }
    testsupport::TempDir m_rootB;
    testsupport::ChildProcess m_boxB;
};

TEST_F(EditTwoBoxes, SamePathOnTwoBoxesHasTwoCopies)
{
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener("printf 'added here\\n' >> \"$1\""));
    transfers::OnlineEdit edit;
    startEditing(edit);
    const std::string remote = "/disk1/docs/doc.txt";
    ASSERT_GT(edit.openFile(boxFile(remote, 14)), 0);
    ASSERT_TRUE(waitBoxContent(remote, "box A version\nadded here\n")) << m_box.output();
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.sentBack() == 1; }, 10s));
    const std::string copyA = transfers::OnlineEdit::OpenFolderOf(remote) + "/doc.txt";

    ASSERT_TRUE(switchToSecondBox()) << m_boxB.output();
    ASSERT_GT(edit.openFile(boxFile(remote, 14)), 0);
    const std::string onB = m_rootB.path() + remote;
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return testsupport::readFile(onB) == "box B version\nadded here\n"; }, 30s))
        << testsupport::readFile(onB) << m_boxB.output();
    EXPECT_EQ(edit.downloads(), 2);
    const std::string copyB = transfers::OnlineEdit::OpenFolderOf(remote) + "/doc.txt";
    EXPECT_NE(copyA, copyB);
    EXPECT_EQ(copyB, transfers::OnlineEdit::OpenFolderOf("box-mgr-2", remote) + "/doc.txt");
    EXPECT_EQ(testsupport::readFile(real(remote)), "box A version\nadded here\n") << "box A is left alone";
}

class EditCancel : public EditBox {
protected:
    const char* boxAddress() override { return "127.0.0.243"; }
    // Every stream request is answered late, so the cancel finds the fetch running.
    std::vector<std::string> boxArgs() override { return {"--delay-ms", "3000", "--delay-cmd", "106"}; }
};

// Guards against a cancelled open that still pops up the program.
TEST_F(EditCancel, CancelledOpenOpensNothing)
{
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener("true"));
    transfers::OnlineEdit edit;
    edit.setUploadManager(&m_upload);
    const std::string remote = "/disk1/docs/note.txt";
    ASSERT_GT(edit.openFile(boxFile(remote, 14)), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.find(remote)->status == kTaskRunning; }, 20s));
    EXPECT_TRUE(edit.cancelOpen(remote));
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.openJobsEnded() == 1; }, 20s));
    EXPECT_EQ(edit.find(remote)->status, kTaskPaused);
    EXPECT_EQ(edit.opens(), 0);
    struct stat st {};
    EXPECT_NE(stat(openerLog().c_str(), &st), 0);
    EXPECT_NE(stat((transfers::OnlineEdit::OpenFolderOf(remote) + "/note.txt").c_str(), &st), 0);
    EXPECT_FALSE(edit.cancelOpen("/disk1/docs/never-opened.txt"));
}

TEST(EditNames, TextDocumentsAndKeys)
{
    struct Case {
        const char* name;
        bool text;
    };
    for (Case c : {Case{"a.txt", true}, Case{"B.TXT", true}, Case{"setup.ini", true}, Case{"a.docx", false},
                   Case{"README", false}, Case{"x.tmp", false}, Case{"txt", false}})
        EXPECT_EQ(transfers::IsTextDocument(c.name), c.text) << c.name;
    // MD5 of the remote path text, 32 lower-case hex digits.
    EXPECT_EQ(transfers::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(transfers::Md5Hex("/disk1/docs/note.txt").size(), 32u);
    // The cache key: MD5 of the box id, a NUL and the path.
    EXPECT_EQ(transfers::EditKey("box-1", "/a.txt"), transfers::Md5Hex(std::string("box-1\0/a.txt", 12)));
    EXPECT_NE(transfers::EditKey("box-1", "/a.txt"), transfers::EditKey("box-2", "/a.txt"));
}

TEST(EditNames, ConflictCopiesKeepTheExtension)
{
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    EXPECT_EQ(transfers::ConflictName("note.txt", when), "note (conflict 2026-12-14 101507).txt");
    EXPECT_EQ(transfers::ConflictName("README", when), "README (conflict 2026-12-14 101507)");
    EXPECT_EQ(transfers::ConflictName(".profile", when), ".profile (conflict 2026-12-14 101507)");
    EXPECT_EQ(transfers::ConflictName("a.tar.gz", when), "a.tar (conflict 2026-12-14 101507).gz");
}

}  // namespace
