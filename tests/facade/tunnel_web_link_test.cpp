// Web links to box files and service pages, on the LAN and through the
// tunnel, and copying a box path's address to the clipboard.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "facade/tunnel/web_link.h"

namespace {

struct LinkCase {
    const char* name;
    std::string host;
    bool remote;
    int webPort;
    std::string path;
    std::string token;
    std::string expected;
};

class WebLinkTest : public ::testing::TestWithParam<LinkCase> {};

// Fault: links pointing at the wrong port or file (a '#' or '?' in a name
// cutting the path, a missing or doubled '/', characters lost).
TEST_P(WebLinkTest, BuildsTheLinkTheBrowserNeeds)
{
    const LinkCase& c = GetParam();
    EXPECT_EQ(MakeWebLink(c.host, c.remote, c.webPort, c.path, c.token), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebLinkTest,
    ::testing::Values(
        LinkCase{"LanNoPort", "192.168.1.5", false, 13228, "/disk1/a.jpg", "", "http://192.168.1.5/disk1/a.jpg"},
        LinkCase{"RemoteMappedPort", "127.0.0.1", true, 13229, "/disk1/a.jpg", "",
                 "http://127.0.0.1:13229/disk1/a.jpg"},
        LinkCase{"SlashAdded", "127.0.0.1", true, 13228, "disk1/a.jpg", "", "http://127.0.0.1:13228/disk1/a.jpg"},
        LinkCase{"EmptyPath", "10.0.0.2", false, 80, "", "", "http://10.0.0.2/"},
        LinkCase{"Token", "127.0.0.1", true, 13228, "/vault/v.mp4", "ab12CD", "http://127.0.0.1:13228/vault/v.mp4?token=ab12CD"},
        LinkCase{"HashAndQuery", "10.0.0.2", false, 80, "/d/a#1?.txt", "", "http://10.0.0.2/d/a%231%3F.txt"},
        LinkCase{"SpaceAndPercent", "10.0.0.2", false, 80, "/d/50% off.txt", "", "http://10.0.0.2/d/50%25%20off.txt"},
        LinkCase{"NonAscii", "10.0.0.2", false, 80, "/disk1/\xE7\x85\xA7.jpg", "", "http://10.0.0.2/disk1/%E7%85%A7.jpg"},
        // Encoded exactly once: "%" of the name becomes %25, never %2525.
        LinkCase{"AllTogetherOnce", "127.0.0.1", true, 13228, "/d/50% #1 \xE7\x85\xA7.jpg", "",
                 "http://127.0.0.1:13228/d/50%25%20%231%20%E7%85%A7.jpg"},
        LinkCase{"SubDelimsKept", "10.0.0.2", false, 80, "/d/a(1)+b=c&d.txt", "", "http://10.0.0.2/d/a(1)+b=c&d.txt"},
        LinkCase{"TokenEncoded", "10.0.0.2", false, 80, "/v", "a+b/c=", "http://10.0.0.2/v?token=a%2Bb%2Fc%3D"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault: BT and sync pages opened on the box's port through the tunnel
// (where only the mapped local port leads to it).
TEST(ServicePageLinkTest, LanUsesBoxPortRemoteUsesMappedPort)
{
    EXPECT_EQ(MakeServicePageLink("192.168.1.5", false, 16800, 16801), "http://192.168.1.5:16800/");
    EXPECT_EQ(MakeServicePageLink("127.0.0.1", true, 8886, 13329), "http://127.0.0.1:13329/");
}

class RecordingClipboard : public ClipboardWriter {
public:
    explicit RecordingClipboard(bool accept) : m_accept(accept) {}
    bool SetText(const std::string& text) override
    {
        last = text;
        return m_accept;
    }
    std::string last;

private:
    bool m_accept;
};

// Fault: the copy reporting success with nothing on the clipboard, or a
// name that loses characters on the way.
TEST(CopyAddressTest, PutsTheLinkOnTheClipboard)
{
    SetClipboardWriter(nullptr);
    EXPECT_FALSE(CopyBoxPathAddress("127.0.0.1", true, 13228, "/disk1/a.jpg"));

    auto clip = std::make_shared<RecordingClipboard>(true);
    SetClipboardWriter(clip);
    EXPECT_TRUE(CopyBoxPathAddress("127.0.0.1", true, 13230, "/disk1/\xE7\x85\xA7 1.jpg"));
    EXPECT_EQ(clip->last, "http://127.0.0.1:13230/disk1/%E7%85%A7%201.jpg");

    auto refusing = std::make_shared<RecordingClipboard>(false);
    SetClipboardWriter(refusing);
    EXPECT_FALSE(CopyBoxPathAddress("192.168.1.5", false, 80, "/a"));
    SetClipboardWriter(nullptr);
}

}  // namespace
