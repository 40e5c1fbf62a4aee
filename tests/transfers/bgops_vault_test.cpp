// Vault listing, delete and decrypt against the emulator's vault.
#include <atomic>
#include <filesystem>

#include "tests/transfers/bgops_box.h"

namespace bgopstest {
namespace {

class NamesProgress : public bgops::DecryptProgress {
public:
    void currentName(const std::string& name) override { names.push_back(name); }
    void finished(int result) override { results.push_back(result); }
    std::vector<std::string> names;
    std::vector<int> results;
};

class VaultBox : public BgBox {
protected:
    const char* boxAddress() override { return "127.0.0.193"; }
    void fillRoot() override
    {
        boxFile("/.vault/secret.txt", "s");
        boxFile("/.vault/plan.doc", "pp");
        boxFolder("/out");
    }
    void unlock()
    {
        std::string token;
        ASSERT_EQ(zel_tqVaultLogin(kVaultPassword, token), 0);
    }
    static ZelFilePtr inVault(const std::string& name) { return fileRecord("/.vault/" + name); }

    Completion list(uint64_t stamp = 0)
    {
        return runOnce([&](bgops::BgRunner& runner) { return runner.vaultListing(request("/.vault", stamp)); });
    }
    Completion remove(ZelFileList files)
    {
        auto r = request("");
        r.files = std::move(files);
        return runOnce([&](bgops::BgRunner& runner) { return runner.vaultDelete(std::move(r)); });
    }
    // Out of the vault into "/out".
    Completion decrypt(ZelFileList files, NamesProgress& progress)
    {
        auto r = request("");
        r.text = "/out";
        r.files = std::move(files);
        r.decryptProgress = &progress;
        return runOnce([&](bgops::BgRunner& runner) { return runner.vaultDecrypt(std::move(r)); });
    }
};

// Retrying a locked vault would only delay the password prompt.
TEST_F(VaultBox, LockedVaultReports1142AtTheFirstAttempt)
{
    Completion c = list(5);
    EXPECT_EQ(c.msg, 1142u);
    EXPECT_FALSE(c.hasList);
    EXPECT_EQ(c.stamp, 5u);
    EXPECT_EQ(requestsOf(203), 1);
}

TEST_F(VaultBox, OpenVaultListsItsPage)
{
    unlock();
    Completion c = list();
    EXPECT_EQ(c.msg, 1080u);
    EXPECT_EQ(c.list.size(), 2u);
}

class FailingVaultBox : public VaultBox {
protected:
    std::vector<std::string> boxArgs() override { return {"--error-cmd", "203", "--error-code", "10001"}; }
};

TEST_F(FailingVaultBox, ThreeFailuresReport1081Once)
{
    Completion c = list();
    EXPECT_EQ(c.msg, 1081u);
    EXPECT_EQ(requestsOf(203), 3);
}

TEST_F(VaultBox, DeleteRemovesTheVaultFiles)
{
    unlock();
    Completion c = remove({inVault("secret.txt"), inVault("plan.doc")});
    EXPECT_EQ(c.msg, 1115u);
    EXPECT_FALSE(std::filesystem::exists(real("/.vault/secret.txt")));
    EXPECT_FALSE(std::filesystem::exists(real("/.vault/plan.doc")));
}

TEST_F(VaultBox, DeleteInALockedVaultReports1034)
{
    Completion c = remove({inVault("secret.txt")});
    EXPECT_EQ(c.msg, 1034u);
    EXPECT_EQ(c.result, 13016);
    EXPECT_TRUE(std::filesystem::exists(real("/.vault/secret.txt")));
}

// Whether the client deletes the vault copy after the move depends on the
// box's feature bit 22.
struct DecryptCase {
    const char* name;
    const char* mask;
    int deletes;
};

class DecryptBox : public VaultBox, public ::testing::WithParamInterface<DecryptCase> {
protected:
    std::vector<std::string> boxArgs() override { return {"--func-mask", GetParam().mask}; }
};

TEST_P(DecryptBox, MovesOutThenDeletesTheCopyUnlessTheBoxDoes)
{
    unlock();
    NamesProgress progress;
    Completion c = decrypt({inVault("secret.txt")}, progress);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(progress.names, (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(progress.results, (std::vector<int>{0}));
    // The box is told the target file, not the folder.
    EXPECT_NE(m_box.output().find(R"("des_path":"\/out\/secret.txt")"), std::string::npos) << m_box.output();
    EXPECT_FALSE(std::filesystem::exists(real("/.vault/secret.txt")));
    EXPECT_TRUE(std::filesystem::is_regular_file(real("/out/secret.txt")));
    EXPECT_EQ(requestsOf(205), 1);
    EXPECT_EQ(requestsOf(206), GetParam().deletes);
}

INSTANTIATE_TEST_SUITE_P(Masks, DecryptBox,
                         ::testing::Values(DecryptCase{"ClientDeletes", "0", 1},
                                           DecryptCase{"BoxRemoves", "4194304", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed move must stop the operation: going on would delete vault copies
// of files that never left the vault.
TEST_F(VaultBox, FailedDecryptEndsTheOperationAndKeepsTheVaultCopies)
{
    unlock();
    NamesProgress progress;
    Completion c = decrypt({inVault("missing.txt"), inVault("plan.doc")}, progress);
    EXPECT_NE(c.result, 0);
    EXPECT_EQ(progress.names, (std::vector<std::string>{"missing.txt"}));
    ASSERT_EQ(progress.results.size(), 1u);
    EXPECT_NE(progress.results[0], 0);
    EXPECT_EQ(requestsOf(205), 1);
    EXPECT_EQ(requestsOf(206), 0);
    EXPECT_TRUE(std::filesystem::exists(real("/.vault/plan.doc")));
}

}  // namespace
}  // namespace bgopstest

namespace bgopstest {
namespace {

class SlowDecryptBox : public VaultBox {
protected:
    std::vector<std::string> boxArgs() override { return {"--copy-delay-ms", "1500"}; }
};

// A cancelled decrypt stops before the next record and does not tell the
// window it finished (the window is already closing).
TEST_F(SlowDecryptBox, CancelStopsBeforeTheNextRecord)
{
    unlock();
    NamesProgress progress;
    auto r = request("");
    r.text = "/out";
    r.files = {inVault("secret.txt"), inVault("plan.doc")};
    r.decryptProgress = &progress;
    bgops::BgRunner runner;
    ASSERT_EQ(runner.vaultDecrypt(std::move(r)), bgops::kBgOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsOf(205) == 1; }, 10s));
    bgops::CancelDecrypt();
    ASSERT_TRUE(m_recorder.waitFor(1));
    runner.join();
    EXPECT_EQ(m_recorder.seen()[0].result, 160);
    EXPECT_TRUE(progress.results.empty());
    EXPECT_EQ(progress.names, (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(requestsOf(205), 1);
    EXPECT_TRUE(std::filesystem::exists(real("/.vault/plan.doc")));
}

class SlowFolderDecryptBox : public VaultBox {
protected:
    std::vector<std::string> boxArgs() override { return {"--copy-delay-ms", "400"}; }
    void fillRoot() override
    {
        VaultBox::fillRoot();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
            boxFile(std::string("/.vault/photos/") + name, "jpg");
    }
};

// The window's cancel stops the running move on the box; the move call then
// ends with 0 all the same. The vault copy may be the only one left (the box
// stops before moving the folder), so it must not be deleted.
TEST_F(SlowFolderDecryptBox, CancelledMoveKeepsItsVaultCopy)
{
    unlock();
    std::atomic<uint32_t> seq{0};
    zel_setVaultProgressHook([&](const ZelVaultProgress& p) { seq = p.seq; });
    NamesProgress progress;
    auto r = request("");
    r.text = "/out";
    r.files = {fileRecord("/.vault/photos", true)};
    r.decryptProgress = &progress;
    bgops::BgRunner runner;
    ASSERT_EQ(runner.vaultDecrypt(std::move(r)), bgops::kBgOk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return seq.load() != 0; }, 10s));
    bgops::CancelDecrypt();
    EXPECT_TRUE(zel_tqFEncryptTaskCancelN(seq.load()));
    ASSERT_TRUE(m_recorder.waitFor(1));
    runner.join();
    zel_setVaultProgressHook(nullptr);
    EXPECT_EQ(m_recorder.seen()[0].result, 160);
    EXPECT_EQ(requestsOf(206), 0);
    EXPECT_TRUE(std::filesystem::exists(real("/.vault/photos/e.jpg")));
}
}  // namespace
}  // namespace bgopstest
