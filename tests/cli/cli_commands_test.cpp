// ombrix-cli against zelvik-boxsim: every command in text and JSON form,
// checked on what the user sees (exit status, output, the box's files).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_box.h"

using clitest::CliBox;
using clitest::CliResult;
using clitest::Json;

namespace {

namespace fs = std::filesystem;

class CommandBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.211"; }
    void mkdirMvCpRmChangeTheBoxFiles();
    void vaultGetAndRmMoveAndDeleteVaultEntries();
};

// A box that leaves out every member the client may do without (listing
// "needSort", "file_uuid" and "attr", the storage's status and disk details,
// the login's device id and protocol version, the exists and delete results),
// and numbers its push headers itself (a copy's task number is in "data").
class LeanBox : public CommandBox {
protected:
    const char* address() const override { return "127.0.0.219"; }
    std::vector<std::string> boxArgs() const override { return {"--lean-answers", "--push-seq-counter"}; }
};

// Read-only commands: the same box answers both forms.
struct ReadCase {
    const char* label;
    std::vector<std::string> args;
    const char* textHas;  // in the text output
    const char* jsonKey;  // member of the JSON document
    const char* jsonHas;  // in the JSON text
};

template <class Box>
class ReadCommandOn : public Box, public ::testing::WithParamInterface<ReadCase> {
protected:
    void answersInBothForms();
};

using ReadCommand = ReadCommandOn<CommandBox>;
using LeanReadCommand = ReadCommandOn<LeanBox>;

template <class Box>
void ReadCommandOn<Box>::answersInBothForms()
{
    const ReadCase& c = this->GetParam();
    auto cli = [this](const std::vector<std::string>& args, bool json = false) { return this->cli(args, json); };
    auto boxLog = [this] { return this->boxLog(); };
    const CliResult text = cli(c.args);
    EXPECT_EQ(text.status, 0) << text.err << boxLog();
    EXPECT_NE(text.out.find(c.textHas), std::string::npos) << text.out;
    EXPECT_TRUE(text.err.empty()) << text.err;

    const CliResult js = cli(c.args, true);
    EXPECT_EQ(js.status, 0) << js.err;
    Json doc(js.out);
    ASSERT_NE(doc.root, nullptr) << js.out;
    EXPECT_TRUE(json_object_get_boolean(doc.get("ok")));
    EXPECT_NE(doc.get(c.jsonKey), nullptr) << js.out;
    EXPECT_NE(js.out.find(c.jsonHas), std::string::npos) << js.out;
    EXPECT_EQ(js.out.find('\n'), js.out.size() - 1) << "one document on one line";
}

const ReadCase kReadCases[] = {
    {"info", {"info"}, "V7.1.2-cli", "firmware", "\"vault\":true"},
    {"df", {"df"}, "disk1", "storages", "\"name\":\"disk1\""},
    {"ls_root", {"ls", "/"}, "disk1/", "entries", "\"path\":\"/disk1\""},
    {"ls_folder", {"ls", "/disk1/docs"}, "readme.txt", "entries", "\"name\":\"readme.txt\""},
    {"ls_paged", {"ls", "/disk1", "--page", "1", "--size", "1", "--sort", "1"}, "of 2 entries", "page", "\"total\":2"},
    {"ls_all_by_size", {"ls", "/disk1/pics", "--all", "--sort", "5"}, "a.jpg", "entries", "\"size\":70000"},
    {"stat_file", {"stat", "/disk1/pics/a.jpg"}, "size: 70000", "entry", "\"folder\":false"},
    {"stat_folder", {"stat", "/disk1/docs"}, "type: folder", "entry", "\"folder\":true"},
    {"find", {"find", "nested"}, "/disk1/docs/deep/er/nested.txt", "matches", "nested.txt"},
    {"find_in", {"find", "read", "--in", "/disk1/docs", "--here"}, "/disk1/docs/readme.txt", "matches", "readme"},
    {"vault_status", {"vault", "status"}, "vault: set up", "exists", "\"hint\":\"the usual\""},
    {"vault_ls", {"vault", "ls", "--vault-password", clitest::kVaultPassword}, "secret/", "entries", "secret"},
    {"queue_list", {"queue", "list"}, "", "tasks", "\"tasks\":[]"},
};

// Fault: a command that answers in one form only, or with nothing the user
// can check against the box.
TEST_P(ReadCommand, AnswersInBothForms) { answersInBothForms(); }

// Fault: a client that needs members a box may leave out.
TEST_P(LeanReadCommand, AnswersInBothForms) { answersInBothForms(); }

INSTANTIATE_TEST_SUITE_P(Commands, ReadCommand, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(LeanAnswers, LeanReadCommand, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Fault: a search limited to one folder that still reports entries below it.
TEST_F(CommandBox, FindHereKeepsOnlyDirectEntries)
{
    const CliResult r = cli({"find", "e", "--in", "/disk1/docs", "--here"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/disk1/docs/readme.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nested.txt"), std::string::npos) << r.out;
}

// Fault: a whole listing read in pages that drops or repeats entries at the
// page edges.
TEST_F(CommandBox, WholeListingOfManyPagesHasEveryEntryOnce)
{
    fs::create_directories(real("/disk1/many"));
    for (int i = 0; i < 2500; ++i)
        testsupport::writeFile(real("/disk1/many/f" + std::to_string(10000 + i) + ".txt"), "");
    const CliResult r = cli({"ls", "/disk1/many", "--all"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc(r.out);
    ASSERT_NE(doc.get("entries"), nullptr);
    std::set<std::string> names;
    for (size_t i = 0; i < json_object_array_length(doc.get("entries")); ++i) {
        json_object* name = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(doc.get("entries"), i), "name", &name);
        names.insert(json_object_get_string(name));
    }
    EXPECT_EQ(json_object_array_length(doc.get("entries")), 2500u);
    EXPECT_EQ(names.size(), 2500u);
    EXPECT_EQ(*names.begin(), "f10000.txt");
    EXPECT_EQ(*names.rbegin(), "f12499.txt");
    EXPECT_EQ(json_object_get_int(doc.get("total")), 2500);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one document on one line";
    const CliResult text = cli({"ls", "/disk1/many", "--all"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2500);
}

std::vector<std::string> entryNames(const std::string& jsonText)
{
    Json doc(jsonText);
    std::vector<std::string> names;
    json_object* arr = doc.get("entries");
    for (size_t i = 0; arr && i < json_object_array_length(arr); ++i) {
        json_object* name = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(arr, i), "name", &name);
        names.push_back(json_object_get_string(name));
    }
    return names;
}

// Fault: pages counted as indexes where the box takes an entry offset, so
// pages 1, 2 and 3 overlap and most entries never show.
TEST_F(CommandBox, PagesOneToThreeShowEachEntryOnce)
{
    fs::create_directories(real("/disk1/paged"));
    for (int i = 0; i < 250; ++i)
        testsupport::writeFile(real("/disk1/paged/p" + std::to_string(1000 + i) + ".txt"), "");
    std::vector<std::string> all;
    for (int page = 1; page <= 3; ++page) {
        const CliResult r = cli({"ls", "/disk1/paged", "--page", std::to_string(page), "--size", "100"}, true);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = entryNames(r.out);
        EXPECT_EQ(names.size(), page < 3 ? 100u : 50u) << "page " << page;
        all.insert(all.end(), names.begin(), names.end());
    }
    const std::set<std::string> distinct(all.begin(), all.end());
    EXPECT_EQ(all.size(), 250u);
    EXPECT_EQ(distinct.size(), 250u);
    EXPECT_NE(boxLog().find("offset=200 length=100"), std::string::npos);

    const CliResult zero = cli({"ls", "/disk1/paged", "--page", "0", "--size", "100"});
    EXPECT_EQ(zero.status, 2) << "pages count from 1";
    const CliResult help = cli({"ls", "--help"});
    EXPECT_NE(help.out.find("--page counts from 1"), std::string::npos) << help.out;
}

// Mutating commands: each one's effect on the box's disk.
TEST_F(CommandBox, MkdirMvCpRmChangeTheBoxFiles) { mkdirMvCpRmChangeTheBoxFiles(); }
TEST_F(LeanBox, MkdirMvCpRmChangeTheBoxFiles) { mkdirMvCpRmChangeTheBoxFiles(); }

void CommandBox::mkdirMvCpRmChangeTheBoxFiles()
{
    for (bool json : {false, true}) {
        const std::string tag = json ? "j" : "t";
        CliResult r = cli({"mkdir", "/disk1/new-" + tag}, json);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_directory(real("/disk1/new-" + tag)));

        r = cli({"cp", "/disk1/docs/readme.txt", "/disk1/new-" + tag}, json);
        ASSERT_EQ(r.status, 0) << r.err << boxLog();
        EXPECT_EQ(testsupport::readFile(real("/disk1/new-" + tag + "/readme.txt")), "hello from the box\n");

        r = cli({"mv", "/disk1/new-" + tag + "/readme.txt", "/disk1/new-" + tag + "/moved.txt"}, json);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(real("/disk1/new-" + tag + "/moved.txt")));
        EXPECT_FALSE(fs::exists(real("/disk1/new-" + tag + "/readme.txt")));

        r = cli({"rm", "/disk1/new-" + tag + "/moved.txt", "/disk1/new-" + tag}, json);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(real("/disk1/new-" + tag)));
        if (json) {
            Json doc(r.out);
            ASSERT_NE(doc.get("removed"), nullptr) << r.out;
            EXPECT_EQ(json_object_array_length(doc.get("removed")), 2u);
        }
    }
}

// Fault: a move onto an existing folder that replaces it instead of going in.
TEST_F(CommandBox, MvIntoAFolderKeepsTheName)
{
    const CliResult r = cli({"mv", "/disk1/pics/a.jpg", "/disk1/docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(real("/disk1/docs/a.jpg")));
    EXPECT_TRUE(fs::is_directory(real("/disk1/docs/deep")));
}

TEST_F(CommandBox, VaultGetAndRmMoveAndDeleteVaultEntries) { vaultGetAndRmMoveAndDeleteVaultEntries(); }
TEST_F(LeanBox, VaultGetAndRmMoveAndDeleteVaultEntries) { vaultGetAndRmMoveAndDeleteVaultEntries(); }

void CommandBox::vaultGetAndRmMoveAndDeleteVaultEntries()
{
    CliResult r = cli({"vault", "unlock", "--vault-password", clitest::kVaultPassword});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(clitest::kVaultPassword), std::string::npos) << "the password is never printed";

    r = cli({"vault", "get", "/.vault/secret/plan.txt", "/disk1/docs", "--vault-password", clitest::kVaultPassword},
            true);
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    EXPECT_EQ(testsupport::readFile(real("/disk1/docs/plan.txt")), "vault content\n");
    EXPECT_NE(boxLog().find("vault: moved /.vault/secret/plan.txt out"), std::string::npos) << boxLog();

    // An entry of that name in the folder is never replaced.
    testsupport::writeFile(real("/.vault/secret/readme.txt"), "vault readme\n");
    r = cli({"vault", "get", "/.vault/secret/readme.txt", "/disk1/docs", "--vault-password", clitest::kVaultPassword});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("10303"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::readFile(real("/disk1/docs/readme.txt")), "hello from the box\n");

    r = cli({"vault", "rm", "/.vault/secret", "--vault-password", clitest::kVaultPassword});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(real("/.vault/secret")));
}

// A box without a vault answers its vault state with 0 (and a box may use
// other values): only 1 means a vault is set up.
TEST_F(LeanBox, VaultStateOtherThanOneIsNoVault)
{
    for (const char* state : {"0", "2"}) {
        SCOPED_TRACE(state);
        restartBox({"--vault-state", state});
        const CliResult r = cli({"vault", "status"}, true);
        ASSERT_EQ(r.status, 0) << r.err;
        Json doc(r.out);
        ASSERT_NE(doc.get("exists"), nullptr) << r.out;
        EXPECT_FALSE(json_object_get_boolean(doc.get("exists"))) << r.out;
        const CliResult text = cli({"vault", "status"});
        EXPECT_NE(text.out.find("vault: not set up"), std::string::npos) << text.out;
    }
}

// Fault: vault commands that act on a locked vault, or a wrong vault
// password that looks like success.
TEST_F(CommandBox, LockedVaultAndWrongVaultPasswordFail)
{
    CliResult r = cli({"vault", "ls"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("vault locked"), std::string::npos) << r.err;
    r = cli({"vault", "unlock", "--vault-password", "not-it"}, true);
    EXPECT_NE(r.status, 0);
    Json doc(r.out);
    ASSERT_NE(doc.root, nullptr) << r.out;
    EXPECT_FALSE(json_object_get_boolean(doc.get("ok")));
    EXPECT_EQ(r.err.find("not-it"), std::string::npos);
}

// Fault: discovery that reaches no box on loopback, or broadcasts beyond it.
TEST_F(CommandBox, DiscoverListsTheBoxOnLoopback)
{
    const CliResult r = cliWith({"--json", "--data-dir", m_data.path()},
                                {"discover", "--seconds", "2", "--broadcast", "127.255.255.255"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"host\":\"127.0.0.211\""), std::string::npos) << r.out;
    const CliResult text =
        cliWith({"--data-dir", m_data.path()}, {"discover", "--seconds", "2", "--broadcast", "127.255.255.255"});
    EXPECT_NE(text.out.find("127.0.0.211"), std::string::npos) << text.out;
}

}  // namespace
