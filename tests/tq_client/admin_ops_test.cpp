// Administration reads (52, 54, 68) against zelvik-boxsim, including the
// box's error codes passed through.
#include "tests/tq_client/session_box.h"
#include "tq_client/router_task/router_ops.h"
#include "tq_client/tq_errors.h"

namespace {

using namespace sessiontest;

class AdminTest : public BoxFixture {
protected:
    // Firmware version, password status and MAC set here are read back by the tests below.
    std::vector<std::string> boxArgs() override
    {
        return {"--fw-version", "V3.2.1-test", "--admin-password-status", "1", "--mac", "AA:BB:CC:DD:EE:FF"};
    }
    // Each AdminTest test connects first, and the reads run on that connection.
    void connect()
    {
        tq_device dev = device();
        ASSERT_EQ(tqConnectDevice(&dev), 0);
    }
};

TEST_F(AdminTest, FirmwareVersionIsCopiedToTheCaller)
{
    connect();
    char version[64] = {};
    ASSERT_EQ(tqRGetFwVersion(version, sizeof version), 0);
    EXPECT_STREQ(version, "V3.2.1-test");
    char small[4] = {};
    // Four bytes hold three characters and the terminating zero, "V3.", and the call still returns
    // 0.
    ASSERT_EQ(tqRGetFwVersion(small, sizeof small), 0);
    EXPECT_STREQ(small, "V3.") << "cut to the caller's buffer, never past it";
}

TEST_F(AdminTest, UpdateIdentityIsRead)
{
    connect();
    // Of the expected values, only the MAC is set by boxArgs.
    ota_identity ota;
    ASSERT_EQ(tqRGetOtaInfo(&ota), 0);
    EXPECT_STREQ(ota.customCode, "ZV-TEST");
    EXPECT_STREQ(ota.versionCode, "207");
    EXPECT_STREQ(ota.mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(ota.version_flag, 3);
}

TEST_F(AdminTest, PasswordStatusIsTheAnswersStatus)
{
    connect();
    EXPECT_EQ(tqRGetPasswordStatus(), 1);
}

TEST_F(AdminTest, ExpiredSessionIsReported)
{
    connect();
    // A token the box does not know; both reads then return the box's 10223 as it is.
    tqSetBoxToken("ffffffffffffffffffffffffffffffff");
    char version[32] = {};
    EXPECT_EQ(tqRGetFwVersion(version, sizeof version), 10223);
    EXPECT_EQ(tqRGetPasswordStatus(), 10223);
}

class AdminErrorTest : public BoxFixture {
protected:
    // The error is forced on 68 only: connect still succeeds, and the password read returns 5
    // unchanged.
    std::vector<std::string> boxArgs() override { return {"--error-code", "5", "--error-cmd", "68"}; }
};

TEST_F(AdminErrorTest, BoxErrorIsPassedThrough)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    EXPECT_EQ(tqRGetPasswordStatus(), 5);
}

class AdminLateBoxTest : public BoxFixture {
protected:
    // The box closes before answering 52; the firmware read reports TQ_ERR_CLOSED and leaves the
    // caller's buffer empty.
    std::vector<std::string> boxArgs() override { return {"--close-before-prefix", "--fault-cmd", "52"}; }
};

TEST_F(AdminLateBoxTest, BoxClosingWithoutAnswerIsReported)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    char version[32] = {};
    EXPECT_EQ(tqRGetFwVersion(version, sizeof version), TQ_ERR_CLOSED);
    EXPECT_STREQ(version, "");
}

// Connect stops when the update identity cannot be read.
class AdminConnectTest : public BoxFixture {
protected:
    // Error 10001 on 54 makes connect itself return it, since connect reads the update identity.
    std::vector<std::string> boxArgs() override { return {"--error-code", "10001", "--error-cmd", "54"}; }
};

TEST_F(AdminConnectTest, ConnectFailsWithoutUpdateIdentity)
{
    tq_device dev = device();
    EXPECT_EQ(tqConnectDevice(&dev), 10001);
    // Waits up to 300 ms for a registration that should not come.
    EXPECT_FALSE(boxSaid("listener:", 300ms)) << "no listener registration after the failure";
}

}  // namespace
