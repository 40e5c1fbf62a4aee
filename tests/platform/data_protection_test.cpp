// Guards the secrets kept on disk (session token, saved passwords): they
// must come back exactly, never open when altered or under another key, and
// the key itself must stay private to the user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/data_protection.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

class DataProtectionTest : public ::testing::Test {
protected:
    // Each test gets a fresh key folder, so its first ProtectData creates the key. TearDown
    // restores the default folder.
    void SetUp() override { platform::SetDataProtectionKeyFolder(m_keys.path()); }
    void TearDown() override { platform::SetDataProtectionKeyFolder({}); }
    std::string keyFile() const { return m_keys.file("protect.key"); }

    TempDir m_keys;
};

class RoundTripTest : public DataProtectionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RoundTripTest, SealedTextOpensToTheSameBytes)
{
    const std::string plain = GetParam();
    std::string sealed;
    ASSERT_EQ(platform::ProtectData(plain, sealed), 0);
    // Random bytes hold a short text by chance (a "p" in about one run of
    // six), so only texts long enough to mean something are looked for.
    if (plain.size() >= 8) {
        EXPECT_EQ(sealed.find(plain), std::string::npos) << "plain text visible in the sealed bytes";
    }
    // Prefilled so that an opening which leaves the output untouched would be caught; for the
    // empty text this checks the output really is overwritten.
    std::string opened = "left over";
    ASSERT_EQ(platform::UnprotectData(sealed, opened), 0);
    EXPECT_EQ(opened, plain);
}

// Covers an empty text, one byte, embedded NUL and 0xFF bytes (length 12 given explicitly so the
// NULs are kept), UTF-8, and a 100000-byte text.
INSTANTIATE_TEST_SUITE_P(Texts, RoundTripTest,
                         ::testing::Values(std::string(), std::string("p"), std::string("correct horse battery"),
                                           std::string("\0\x01\xff binary\0", 12), std::string("密码"),
                                           std::string(100000, 'x')));

TEST_F(DataProtectionTest, SameTextSealsDifferentlyEachTime)
{
    std::string a;
    std::string b;
    ASSERT_EQ(platform::ProtectData("token", a), 0);
    ASSERT_EQ(platform::ProtectData("token", b), 0);
    EXPECT_NE(a, b) << "a reused nonce would leak equal secrets";
}

// Offsets into the sealed bytes: magic, version, nonce, ciphertext, tag.
class TamperTest : public DataProtectionTest, public ::testing::WithParamInterface<int> {};

TEST_P(TamperTest, AnyAlteredByteIsRefused)
{
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("session-token-1234", sealed), 0);
    const int offset = GetParam();
    // Negative offsets count from the end: -1 is the last byte and -16 the sixteenth from last, so
    // for a 60-byte seal -16 becomes index 44.
    const size_t at = offset >= 0 ? static_cast<size_t>(offset) : sealed.size() + offset;
    sealed[at] = static_cast<char>(sealed[at] ^ 0x01);
    std::string opened = "unchanged";
    // Flipping the lowest bit of any one byte must fail with -1 and leave the output string as it
    // was.
    EXPECT_EQ(platform::UnprotectData(sealed, opened), -1);
    EXPECT_EQ(opened, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Offsets, TamperTest, ::testing::Values(0, 3, 4, 5, 16, 17, 20, -16, -1));

TEST_F(DataProtectionTest, TruncatedOrExtendedSealIsRefused)
{
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("abc", sealed), 0);
    std::string opened;
    // A seal one byte short, one byte long, or cut to 10 bytes must all be refused.
    EXPECT_EQ(platform::UnprotectData(sealed.substr(0, sealed.size() - 1), opened), -1);
    EXPECT_EQ(platform::UnprotectData(sealed + "x", opened), -1);
    EXPECT_EQ(platform::UnprotectData(sealed.substr(0, 10), opened), -1);
}

class PlainTextTest : public DataProtectionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PlainTextTest, PlainTextFromAnOlderFileIsRefused)
{
    std::string sealed;
    // Sealing first makes the key exist, so the refusal below comes from the input's form and not
    // from a missing key.
    ASSERT_EQ(platform::ProtectData("make the key", sealed), 0);
    std::string opened;
    EXPECT_EQ(platform::UnprotectData(GetParam(), opened), -1);
}

// Besides plain texts, two inputs begin with OXDP: one bare, one followed by another byte and
// padding.
INSTANTIATE_TEST_SUITE_P(Texts, PlainTextTest,
                         ::testing::Values(std::string(), std::string("123456"),
                                           std::string("a saved password that is quite long indeed"),
                                           std::string("OXDP"), std::string("OXDP\x02") + std::string(40, 'a')));

TEST_F(DataProtectionTest, KeyFileIsPrivateAndHoldsThirtyTwoBytes)
{
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("x", sealed), 0);
    struct stat st{};
    ASSERT_EQ(stat(keyFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the owner's read and write bits may be set, and the key is exactly 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(DataProtectionTest, AnotherKeyCannotOpenTheSeal)
{
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("secret", sealed), 0);
    TempDir otherUser;
    // Switching folders makes ProtectData create a second key there, and the first seal must not
    // open under it.
    platform::SetDataProtectionKeyFolder(otherUser.path());
    std::string other;
    ASSERT_EQ(platform::ProtectData("their own", other), 0);
    std::string opened;
    EXPECT_EQ(platform::UnprotectData(sealed, opened), -1);
}

TEST_F(DataProtectionTest, OpeningWithoutAnyKeyFailsAndMakesNoKey)
{
    std::string opened;
    // A seal-shaped input opened with no key present must fail, and the failed opening must not
    // create a key file.
    EXPECT_EQ(platform::UnprotectData(std::string("OXDP\x01") + std::string(40, 'a'), opened), -1);
    EXPECT_NE(access(keyFile().c_str(), F_OK), 0);
}

TEST_F(DataProtectionTest, CorruptKeyFileIsNotUsed)
{
    // A 5-byte key file must not be replaced: sealing fails with -1 and the file keeps its
    // content.
    ASSERT_TRUE(testsupport::writeFile(keyFile(), "short"));
    std::string sealed;
    EXPECT_EQ(platform::ProtectData("x", sealed), -1);
    EXPECT_EQ(readFile(keyFile()), "short") << "an unexpected key file must not be replaced";
}

TEST_F(DataProtectionTest, ThreadsRacingOnFirstUseShareOneKey)
{
    constexpr int kThreads = 8;
    std::vector<std::string> sealed(kThreads);
    // -2 marks a thread that never stored its result.
    std::vector<int> rc(kThreads, -2);
    {
        // The jthreads join at the end of this block, so every result is written before it is
        // checked.
        std::vector<std::jthread> workers;
        for (int i = 0; i < kThreads; ++i) {
            workers.emplace_back([&, i] { rc[i] = platform::ProtectData("t" + std::to_string(i), sealed[i]); });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(rc[i], 0);
        std::string opened;
        ASSERT_EQ(platform::UnprotectData(sealed[i], opened), 0) << "sealed under a key that lost the race";
        EXPECT_EQ(opened, "t" + std::to_string(i));
    }
}

TEST_F(DataProtectionTest, ProcessesRacingOnFirstUseShareOneKey)
{
    constexpr int kChildren = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        // Each child seals its own text and writes the seal into the key folder. It leaves through
        // _exit, so gtest's state and exit handlers never run in the child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string s;
            const int rc = platform::ProtectData("child" + std::to_string(i), s);
            const bool written = rc == 0 && testsupport::writeFile(m_keys.file("sealed" + std::to_string(i)), s);
            _exit(written ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        std::string opened;
        ASSERT_EQ(platform::UnprotectData(readFile(m_keys.file("sealed" + std::to_string(i))), opened), 0);
        EXPECT_EQ(opened, "child" + std::to_string(i));
    }
    // No temporary key files left behind.
    std::string listing;
    testsupport::runCommand("ls -A " + m_keys.path(), &listing);
    // A name containing .protect.key. in the listing would be a temporary key file left behind by
    // one of the racing processes.
    EXPECT_EQ(listing.find(".protect.key."), std::string::npos) << listing;
}

TEST(DataProtectionDefaultFolderTest, KeyLivesInTheApplicationDataFolder)
{
    testsupport::ScopedAppData appData;
    // An empty folder selects the default location inside the application data folder that
    // ScopedAppData provides.
    platform::SetDataProtectionKeyFolder({});
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("x", sealed), 0);
    struct stat st{};
    // The key must be created in the application's subfolder of that data folder with mode 0600.
    ASSERT_EQ(stat((appData.path() + "/Ombrix/protect.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

// Fault: a key file others may read (or one another user planted) used as if
// it were private; sealing and opening refuse it, and it is not replaced.
class ExposedKeyTest : public DataProtectionTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ExposedKeyTest, KeyReadableByOthersIsRefused)
{
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("secret", sealed), 0);
    const std::string before = readFile(keyFile());
    // Each mode adds group or other bits. While they are set, both opening and sealing fail with
    // -1, and the key file keeps its bytes.
    ASSERT_EQ(chmod(keyFile().c_str(), GetParam()), 0);
    std::string opened;
    EXPECT_EQ(platform::UnprotectData(sealed, opened), -1);
    std::string again;
    EXPECT_EQ(platform::ProtectData("more", again), -1);
    EXPECT_EQ(readFile(keyFile()), before) << "the exposed key is left for the user to look at";
    // Restoring 0600 lets the same seal open again, which shows the key was refused, not replaced.
    ASSERT_EQ(chmod(keyFile().c_str(), 0600), 0);
    EXPECT_EQ(platform::UnprotectData(sealed, opened), 0);
    EXPECT_EQ(opened, "secret");
}

INSTANTIATE_TEST_SUITE_P(Modes, ExposedKeyTest, ::testing::Values(0644, 0640, 0604, 0660, 0606));

// Fault: a key owned by another user taken as ours. Needs root to hand the
// file to another uid.
TEST_F(DataProtectionTest, KeyOwnedByAnotherUserIsRefused)
{
    // Handing the file to another uid needs root, so the test is skipped without it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the key file to another uid";
    }
    std::string sealed;
    ASSERT_EQ(platform::ProtectData("secret", sealed), 0);
    // With the key file owned by a different uid and gid, opening must fail.
    ASSERT_EQ(chown(keyFile().c_str(), 65534, 65534), 0);
    std::string opened;
    EXPECT_EQ(platform::UnprotectData(sealed, opened), -1);
}

}  // namespace
