// Online editing against zelvik-boxsim: a box file is fetched into the
// editing cache, handed to the opener (a stand-in script that edits it the
// way an editor would), and the save comes back to the box through the
// upload manager. Addresses 127.0.0.241 to .243.
#include <sys/stat.h>

#include <ostream>

#include "tests/transfers/manager_box.h"
#include "transfers/online_edit/online_edit.h"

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
    EXPECT_EQ(local, transfers::OnlineEdit::RootFolder() + "/open/" + transfers::Md5Hex(remote) + "/" + c.fileName);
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
// overwriting edits not yet sent): the second open opens the cached copy.
TEST_F(EditCache, SecondOpenUsesTheCachedCopy)
{
    ScopedEnv opener("OMBRIX_OPEN_COMMAND", makeOpener("true"));
    m_upload.start(kAccount, kDeviceId);
    transfers::OnlineEdit edit;
    edit.setUploadManager(&m_upload);
    const std::string remote = "/disk1/docs/note.txt";
    ASSERT_GT(edit.openFile(boxFile(remote, 14)), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.opens() == 1; }, 20s)) << m_box.output();
    const size_t fetches = countLog("stream 106");
    EXPECT_GE(fetches, 1u);

    testsupport::writeFile(real(remote), "changed on the box meanwhile\n");
    ASSERT_GT(edit.openFile(boxFile(remote, 29)), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.opens() == 2; }, 20s));
    EXPECT_EQ(edit.downloads(), 1);
    EXPECT_EQ(countLog("stream 106"), fetches);
    const std::string local = transfers::OnlineEdit::OpenFolderOf(remote) + "/note.txt";
    EXPECT_EQ(testsupport::readFile(local), "first version\n");
    // The opener runs on its own; wait for its second record.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(openerLog()) == local + "\n" + local + "\n"; }, 10s))
        << testsupport::readFile(openerLog());
    EXPECT_EQ(edit.find(remote)->status, kTaskFinished);
    EXPECT_EQ(edit.sentBack(), 0);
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
}

}  // namespace
