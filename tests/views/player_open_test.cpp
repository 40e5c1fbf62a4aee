// The folder browser opens audio and video files in the player, which
// streams them from the logged-in box's web port; log-out stops it. Offscreen
// platform, mpv's null outputs, zelvik-boxsim with its web port.
#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "facade/tunnel/web_link.h"
#include "media/player/play_view.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"
#include "tests/support/test_support.h"
#include "tests/views/web_port_box.h"

namespace {

using namespace std::chrono_literals;
using viewstest::pump;

class PlayerOpenBox : public viewstest::WebPortBox {
protected:
    const char* boxAddress() override { return "127.0.0.199"; }
    void fillBox() override
    {
        WebPortBox::fillBox();
        std::filesystem::create_directories(real("/disk1/media"));
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=3:size=160x120:rate=25 "
                                          "-f lavfi -i sine=duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac "
                                          "-movflags +faststart -shortest '" +
                                          real("/disk1/media/clip #1.mp4") + "'"),
                  0);
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=3 -c:a libmp3lame '" +
                                          real("/disk1/media/tone.mp3") + "'"),
                  0);
    }
    void TearDown() override
    {
        StopPlayer();
        WebPortBox::TearDown();
    }
    int indexOf(const std::string& name)
    {
        const auto& files = m_main->Folder().Files();
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i]->name == name) return static_cast<int>(i);
        return -1;
    }
};

// Fault: a video or song that only shows "comes later", a link that misses
// the box's web port or the file, or a player still streaming after log-out.
TEST_F(PlayerOpenBox, VideoAndMusicPlayFromTheBrowserAndLogOutStopsThem)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/media"));
    const int clip = indexOf("clip #1.mp4");
    ASSERT_GE(clip, 0);
    m_main->Folder().Activate(clip);
    PlayView* player = PlayView::Instance();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->isVisible());
    VideoUI* video = player->View().Video();
    EXPECT_EQ(video->Url(), MakeWebLink(boxAddress(), true, m_webPort, "/disk1/media/clip #1.mp4", ""));
    EXPECT_EQ(player->View().Find<QLabel>("player_name")->text(), QStringLiteral("clip #1.mp4"));
    ASSERT_TRUE(pump([&] { return video->State() == kPlayerPlaying; })) << m_box.output();

    m_main->Folder().Activate(indexOf("tone.mp3"));
    EXPECT_EQ(PlayView::Instance(), player);
    EXPECT_EQ(player->View().Find<QLabel>("player_name")->text(), QStringLiteral("tone.mp3"));
    ASSERT_TRUE(pump([&] { return video->State() == kPlayerPlaying && video->Duration() > 2000; })) << m_box.output();

    m_main->PrepareLogout();
    EXPECT_FALSE(player->isVisible());
    EXPECT_FALSE(player->HasTimer(kTimerPlayer));
    EXPECT_NE(video->State(), kPlayerPlaying);
}

}  // namespace
