// The main window's picture and player overlays against zelvik-boxsim's web
// port, on the offscreen platform with mpv's null outputs: hidden after the
// login, sized with the window below its top bar, the picture overlay
// browses, enlarges and closes, the player overlay plays and log-out stops
// both.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <filesystem>

#include "media/player/play_ui.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"
#include "tests/media/exif_jpeg.h"
#include "tests/support/test_support.h"
#include "tests/views/web_port_box.h"

namespace {

using namespace std::chrono_literals;
using viewstest::pump;

std::string jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

std::string photo(int seed)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QRandomGenerator gen(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, gen.generate() | 0xFF000000u);
    QImage thumb(160, 120, QImage::Format_RGB32);
    thumb.fill(QColor::fromHsv((seed * 47) % 360, 200, 200));
    return exiftest::withExifThumbnail(jpeg(image), jpeg(thumb));
}

class OverlaysBox : public viewstest::WebPortBox {
protected:
    const char* boxAddress() override { return "127.0.0.237"; }
    void fillBox() override
    {
        WebPortBox::fillBox();
        std::filesystem::create_directories(real("/disk1/photos"));
        for (int i = 0; i < 4; ++i)
            testsupport::writeFile(real("/disk1/photos/o" + std::to_string(i) + ".jpg"), photo(i + 1));
        testsupport::writeFile(real("/disk1/photos/readme.txt"), "not a picture");
        std::filesystem::create_directories(real("/disk1/media"));
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=3:size=160x120:rate=25 "
                                          "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
                                          real("/disk1/media/clip.mp4") + "'"),
                  0);
    }
    void TearDown() override
    {
        if (m_main && m_main->PlayerOverlay()) m_main->PlayerOverlay()->ClosePlayer();
        WebPortBox::TearDown();
    }
    // Below the top bar, the window's width.
    QRect below() const { return QRect(0, 70, m_main->width(), m_main->height() - 70); }
    QRect whole() const { return QRect(0, 0, m_main->width(), m_main->height()); }
    std::string shownName()
    {
        const PicViewer* v = m_main->PictureOverlay().Viewer();
        return v->Files()[size_t(v->SelectedIndex())]->name;
    }
    void click(ui::CustomBaseView& view, const char* name)
    {
        auto* b = view.Find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

// Fault: an overlay over the files after login, or one that keeps its old
// size when the window changes size.
TEST_F(OverlaysBox, HiddenAfterLoginAndSizedWithTheWindow)
{
    PicView& pictures = m_main->PictureOverlay();
    ASSERT_NE(pictures.root(), nullptr);
    EXPECT_FALSE(pictures.IsVisible());
    // No player exists before one is asked for.
    EXPECT_EQ(m_main->PlayerOverlay(), nullptr);

    for (const QSize size : {QSize(1100, 800), QSize(1300, 900)}) {
        m_main->resize(size);
        ASSERT_TRUE(pump([&] { return m_main->size() == size; })) << size.width();
        EXPECT_EQ(pictures.root()->geometry(), below()) << size.width();
        EXPECT_FALSE(pictures.IsVisible());
    }
}

// Fault: an overlay that shows no picture, prev/next that do not move,
// enlargement that does not fill the window or come back to where it was,
// or a close that leaves it over the files.
TEST_F(OverlaysBox, PictureOverlayBrowsesEnlargesAndCloses)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/photos"));
    m_main->resize(1100, 800);
    ASSERT_TRUE(pump([&] { return m_main->size() == QSize(1100, 800); }));
    PicView& view = m_main->PictureOverlay();
    const ZelFileList& files = m_main->Folder().Files();
    int at = -1;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i]->name == "o1.jpg") at = int(i);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(m_main->ShowPictureOverlay(files, at));
    EXPECT_TRUE(view.IsVisible());
    EXPECT_EQ(view.root()->geometry(), below());
    const PicViewer* viewer = view.Viewer();
    EXPECT_EQ(viewer->Count(), 4);  // the text file is left out
    EXPECT_EQ(shownName(), "o1.jpg");
    ASSERT_TRUE(pump([&] { return viewer->WholeShown(); }, 30s)) << m_box.output();
    EXPECT_FALSE(viewer->Content()->pixmap().isNull());
    EXPECT_NE(viewer->CurrentFile().find("o1.jpg"), std::string::npos) << viewer->CurrentFile();
    EXPECT_EQ(view.Find<QLabel>("pic_title")->text(), QStringLiteral("o1.jpg"));

    click(view, "pic_after");
    EXPECT_EQ(shownName(), "o2.jpg");
    ASSERT_TRUE(pump([&] { return viewer->WholeShown(); }, 30s)) << m_box.output();
    EXPECT_NE(viewer->CurrentFile().find("o2.jpg"), std::string::npos) << viewer->CurrentFile();
    click(view, "pic_before");
    click(view, "pic_before");
    EXPECT_EQ(shownName(), "o0.jpg");
    click(view, "pic_before");  // at the first one it stays
    EXPECT_EQ(shownName(), "o0.jpg");

    click(view, "pic_big");
    EXPECT_TRUE(view.Enlarged());
    EXPECT_EQ(view.root()->geometry(), whole());
    EXPECT_TRUE(view.Find("pic_holder3")->isHidden());
    click(view, "pic_big");
    EXPECT_FALSE(view.Enlarged());
    EXPECT_EQ(view.root()->geometry(), below());
    EXPECT_FALSE(view.Find("pic_holder3")->isHidden());

    click(view, "pic_view_close");
    EXPECT_FALSE(view.IsVisible());

    // Closed while enlarged, it comes back below the top bar.
    ASSERT_TRUE(m_main->ShowPictureOverlay(files, at));
    click(view, "pic_big");
    click(view, "pic_view_close");
    EXPECT_FALSE(view.IsVisible());
    ASSERT_TRUE(m_main->ShowPictureOverlay(files, at));
    EXPECT_EQ(view.root()->geometry(), below());
    EXPECT_FALSE(view.Enlarged());
}

// Fault: a player overlay that does not stream the box file, is not sized
// with the window, or still plays after log-out.
TEST_F(OverlaysBox, PlayerOverlayPlaysAndLogOutStopsIt)
{
    m_main->resize(1100, 800);
    ASSERT_TRUE(pump([&] { return m_main->size() == QSize(1100, 800); }));
    ASSERT_TRUE(m_main->ShowPlayerOverlay("/disk1/media/clip.mp4"));
    PlayUI* player = m_main->PlayerOverlay();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->IsVisible());
    EXPECT_EQ(player->root()->geometry(), below());
    EXPECT_EQ(player->Find<QLabel>("player_name")->text(), QStringLiteral("clip.mp4"));
    VideoUI* video = player->Video();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(pump([&] { return video->State() == kPlayerPlaying; }, 30s)) << m_box.output();
    EXPECT_TRUE(m_main->HasTimer(kTimerPlayer));

    m_main->resize(1300, 900);
    ASSERT_TRUE(pump([&] { return m_main->size() == QSize(1300, 900); }));
    EXPECT_EQ(player->root()->geometry(), below());
    player->ToggleEnlarge();
    EXPECT_EQ(player->root()->geometry(), whole());
    player->ToggleEnlarge();
    EXPECT_EQ(player->root()->geometry(), below());

    m_main->PrepareLogout();
    EXPECT_FALSE(player->IsVisible());
    EXPECT_FALSE(m_main->HasTimer(kTimerPlayer));
    EXPECT_NE(video->State(), kPlayerPlaying);
}

}  // namespace
