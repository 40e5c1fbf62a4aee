// Guards the automatic-login memory: the markers and the `dev` file decide
// whether and to which box the next start logs in by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/app_files.h"
#include "tests/support/test_support.h"

namespace {

using settings::Marker;

// Each test runs against its own app data folder from ScopedAppData, and cache files live under
// "Ombrix/cache" inside it.
class AppFilesTest : public ::testing::Test {
protected:
    std::string cacheFile(const std::string& name) const { return m_appData.path() + "/Ombrix/cache/" + name; }
    testsupport::ScopedAppData m_appData;
};

class MarkerTest : public AppFilesTest, public ::testing::WithParamInterface<Marker> {};

// This test runs once for each marker and checks the whole cycle: the marker starts absent,
// setting it twice succeeds, clearing it deletes the file, and clearing again is allowed.
TEST_P(MarkerTest, SetCreatesEmptyFileAndClearRemovesIt)
{
    const std::string file = cacheFile(GetParam() == Marker::Auto ? "auto" : "pass");
    EXPECT_FALSE(settings::MarkerPresent(GetParam()));
    ASSERT_TRUE(settings::SetMarker(GetParam()));
    EXPECT_TRUE(settings::MarkerPresent(GetParam()));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A marker is an empty file, and only its presence counts.
    EXPECT_EQ(st.st_size, 0);
    // Setting again keeps the marker (and does not fail).
    EXPECT_TRUE(settings::SetMarker(GetParam()));
    settings::ClearMarker(GetParam());
    EXPECT_FALSE(settings::MarkerPresent(GetParam()));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    settings::ClearMarker(GetParam());  // clearing an absent marker is harmless
}

// The name generator gives the instances readable names instead of numbers.
INSTANTIATE_TEST_SUITE_P(Markers, MarkerTest, ::testing::Values(Marker::Auto, Marker::Pass),
                         [](const ::testing::TestParamInfo<Marker>& info) {
                             return info.param == Marker::Auto ? std::string("auto") : std::string("pass");
                         });

// Clearing one marker must leave the other one's file alone.
TEST_F(AppFilesTest, MarkersAreIndependent)
{
    ASSERT_TRUE(settings::SetMarker(Marker::Auto));
    EXPECT_FALSE(settings::MarkerPresent(Marker::Pass));
    ASSERT_TRUE(settings::SetMarker(Marker::Pass));
    settings::ClearMarker(Marker::Auto);
    EXPECT_TRUE(settings::MarkerPresent(Marker::Pass));
}

// After the shorter id is written, the file must hold exactly "ZLVK-42". Any bytes left over from
// the longer id would mean the file was rewritten in place without being truncated.
TEST_F(AppFilesTest, ShorterDeviceIdAfterLongerReadsBackExactly)
{
    ASSERT_TRUE(settings::WriteDeviceMarker("ZLVK-0123456789-ABCDEFGH"));
    EXPECT_EQ(settings::ReadDeviceMarker(), "ZLVK-0123456789-ABCDEFGH");
    ASSERT_TRUE(settings::WriteDeviceMarker("ZLVK-42"));
    EXPECT_EQ(settings::ReadDeviceMarker(), "ZLVK-42");
    EXPECT_EQ(testsupport::readFile(cacheFile("dev")), "ZLVK-42");
}

// The limit is inclusive: 100 bytes are stored, and 101 are refused before the existing file is
// touched.
TEST_F(AppFilesTest, DeviceIdOfHundredBytesIsKeptAndLongerIsRefused)
{
    const std::string hundred(100, 'd');
    ASSERT_TRUE(settings::WriteDeviceMarker(hundred));
    EXPECT_EQ(settings::ReadDeviceMarker(), hundred);
    EXPECT_FALSE(settings::WriteDeviceMarker(std::string(101, 'e')));
    EXPECT_EQ(settings::ReadDeviceMarker(), hundred) << "a refused id must not damage the stored one";
}

// A missing file reads as empty. An oversized file written from outside is cut to its first 100
// bytes when read.
TEST_F(AppFilesTest, OverlongDevFileReadsAsFirstHundredBytes)
{
    ASSERT_EQ(settings::ReadDeviceMarker(), "");
    ASSERT_TRUE(testsupport::writeFile(cacheFile("dev"), std::string(150, 'z')));
    EXPECT_EQ(settings::ReadDeviceMarker(), std::string(100, 'z'));
}

TEST_F(AppFilesTest, DeleteRemovesTheDevFile)
{
    ASSERT_TRUE(settings::WriteDeviceMarker("box-1"));
    settings::DeleteDeviceMarker();
    EXPECT_EQ(settings::ReadDeviceMarker(), "");
    EXPECT_NE(access(cacheFile("dev").c_str(), F_OK), 0);
}

}  // namespace
