// The video player against zelvik-boxsim's web port, with mpv's null video
// and audio outputs: opening, play and pause through the state events, the
// seek bar, the volume edges, the title of a link, one window for every open,
// the stream ended by close, the vault's token, and enlargement in both hosts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <filesystem>
#include <regex>

#include "facade/tunnel/web_link.h"
#include "media/player/play_ui.h"
#include "media/player/play_view.h"
#include "media/player/player_messages.h"
#include "media/player/player_text.h"
#include "media/player/video_ui.h"
#include "media/player/volume_menu.h"
#include "shell/lang_strings.h"
#include "tests/support/test_support.h"
#include "tests/tools/boxsim_web_client.h"
#include "tests/ui/ui_test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAddress = "127.0.0.1";

bool pump(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s)
{
    return ombrix_test::Pump(pred, limit);
}

// ---- texts and pictures ------------------------------------------------

struct TitleCase {
    const char* name;
    std::string url;
    std::string title;
};

class PlayerTitle : public ::testing::TestWithParam<TitleCase> {};

// Fault: a title with the query, the folder, or raw escapes in it.
TEST_P(PlayerTitle, FollowsTheLinksLastPart) { EXPECT_EQ(PlayerTitleOfUrl(GetParam().url), GetParam().title); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerTitle,
    ::testing::Values(TitleCase{"BlankAndQuery", "http://h:81/v/My%20Film.mp4?token=abc", "My Film.mp4"},
                      TitleCase{"NoSlash", "clip.mp4?x=1", "clip.mp4"},
                      TitleCase{"BackslashBeforeSlash", "http://h/a\\b%2Fc/d.mkv", "b/c/d.mkv"},
                      TitleCase{"ChineseAndPercent", MakeWebLink("h", true, 81, "/视频/影片 100%.mp4", "t/k"),
                                "影片 100%.mp4"},
                      TitleCase{"BrokenPairDropped", "http://h/a%2!b.mp3", "ab.mp3"},
                      TitleCase{"PercentAtTheEnd", "http://h/ab%4", "ab4"},
                      TitleCase{"LonePercent", "http://h/ab%", "ab"},
                      TitleCase{"EmptyAfterSlash", "http://h/dir/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerTitleLength, IsAtMost1024Bytes)
{
    EXPECT_EQ(PlayerTitleOfUrl("http://h/" + std::string(3000, 'a')).size(), 1024u);
}

TEST(PlayerTexts, TimeLabelAndBar)
{
    EXPECT_EQ(PlayerTimeText(0, 0), "0:00:00/0:00:00");
    EXPECT_EQ(PlayerTimeText(65, 3725), "0:01:05/1:02:05");
    EXPECT_EQ(PlayerBarValue(1, 3, 1000), 333);
    EXPECT_EQ(PlayerBarValue(5, 0, 1000), 0) << "no duration yet";
    EXPECT_EQ(PlayerBarValue(5, 5, 1000), 1000);
}

TEST(PlayerTexts, VolumeIcons)
{
    const std::pair<int, const char*> cases[] = {
        {0, "drawable/vol0.png"},   {1, "drawable/vol1.png"},   {25, "drawable/vol1.png"}, {26, "drawable/vol2.png"},
        {50, "drawable/vol2.png"},  {51, "drawable/vol3.png"},  {75, "drawable/vol3.png"}, {76, "drawable/vol5.png"},
        {100, "drawable/vol5.png"}, {1000, "drawable/vol5.png"}};
    for (const auto& [v, icon] : cases) EXPECT_STREQ(PlayerVolumeIcon(v, true), icon) << v;
    EXPECT_STREQ(PlayerVolumeIcon(100, false), "drawable/vol0.png") << "no player";
}

// ---- the player against the box -----------------------------------------

class PlayerBox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(testsupport::sourcePath("values_bsd/strings_en_us.xml"));
        VideoUI::SetOutputs("null", "null");
        s_root = new testsupport::TempDir();
        fs::create_directories(s_root->path() + "/media");
        fs::create_directories(s_root->path() + "/.vault");
        // Five seconds of picture and sound, the index first so playing
        // starts from the first bytes.
        const std::string clip = s_root->file("media/clip.mp4");
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=5:size=320x240:rate=25 "
                                          "-f lavfi -i sine=duration=5 -c:v libx264 -pix_fmt yuv420p -c:a aac "
                                          "-movflags +faststart -shortest '" +
                                          clip + "'"),
                  0);
        // Thirty seconds for a stream still running when it is closed.
        ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=duration=30:size=640x360:rate=25 "
                                          "-f lavfi -i sine=duration=30 -c:v libx264 -pix_fmt yuv420p -c:a aac "
                                          "-movflags +faststart -shortest '" +
                                          s_root->file("media/long.mp4") + "'"),
                  0);
        fs::copy_file(clip, s_root->file("media/视频 100%.mp4"));
        fs::copy_file(clip, s_root->file(".vault/secret.mp4"));
    }
    static void TearDownTestSuite()
    {
        StopPlayer();
        delete s_root;
        s_root = nullptr;
    }

    void startBox(const std::vector<std::string>& extra = {})
    {
        m_webPort = boxsimweb::startWebBox(m_box, kAddress, s_root->path(), m_logs.file("box.log"), extra, m_port);
        ASSERT_NE(m_webPort, 0) << m_box.output();
    }

    std::string link(const std::string& path, const std::string& token = {}) const
    {
        return MakeWebLink(kAddress, true, m_webPort, path, token);
    }

    void TearDown() override { StopPlayer(); }

    static PlayUI& view() { return PlayView::Instance()->View(); }
    static VideoUI* video() { return view().Video(); }
    static bool playing() { return video() && video()->State() == kPlayerPlaying; }

    // GET answers the box logged for `path`: the body bytes of each.
    std::vector<long long> answers(const std::string& path) const
    {
        std::vector<long long> sent;
        const std::string log = m_box.output();
        const std::regex line("web: GET " + std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              R"( \d+ sent (\d+) total)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            sent.push_back(std::stoll((*it)[1]));
        return sent;
    }

    static testsupport::TempDir* s_root;
    testsupport::TempDir m_logs;
    testsupport::ChildProcess m_box;
    int m_port = 0;
    int m_webPort = 0;
};

testsupport::TempDir* PlayerBox::s_root = nullptr;

// Fault: a player that does not play a box's file, or whose button does not
// follow the state events.
TEST_F(PlayerBox, PlaysPausesAndSeeksByTheBar)
{
    startBox();
    OpenPlayerUrl(link("/media/clip.mp4"));
    ASSERT_NE(PlayView::Instance(), nullptr);
    EXPECT_TRUE(PlayView::Instance()->isVisible());
    EXPECT_EQ(PlayView::Instance()->windowTitle(), QStringLiteral("Ombrix"));
    EXPECT_TRUE(PlayView::Instance()->HasTimer(kTimerPlayer));
    ASSERT_TRUE(pump(playing)) << m_box.output();
    EXPECT_EQ(view().PauseImage(), QStringLiteral("drawable/pause.png"));
    ASSERT_TRUE(pump([] { return video()->Duration() >= 4000; }));

    // Pause by the button: the state event brings the play picture.
    auto* pause = view().Find<QPushButton>("player_pause");
    ASSERT_NE(pause, nullptr);
    pause->click();
    ASSERT_TRUE(pump([] { return video()->State() == kPlayerPaused; }));
    EXPECT_EQ(view().PauseImage(), QStringLiteral("drawable/play.png"));
    pause->click();
    ASSERT_TRUE(pump(playing));
    EXPECT_EQ(view().PauseImage(), QStringLiteral("drawable/pause.png"));
    // Paused from elsewhere: only the state event can bring the picture.
    video()->Pause();
    ASSERT_TRUE(pump([] { return view().PauseImage() == QStringLiteral("drawable/play.png"); }));
    // A click on the video plays again.
    {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(video(), &release);
    }
    ASSERT_TRUE(pump(playing));
    ASSERT_TRUE(pump([] { return view().PauseImage() == QStringLiteral("drawable/pause.png"); }));

    // From the keyboard: Space pauses and plays, up and down turn the volume.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(PlayView::Instance(), &space);
    ASSERT_TRUE(pump([] { return video()->State() == kPlayerPaused; }));
    QCoreApplication::sendEvent(PlayView::Instance(), &space);
    ASSERT_TRUE(pump(playing));
    const int volume = video()->Volume();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(PlayView::Instance(), &down);
    EXPECT_EQ(video()->Volume(), volume - kVolumeStep);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(PlayView::Instance(), &up);
    EXPECT_EQ(video()->Volume(), volume);

    // The bar let go at 800 of 1000 seeks to 4 s of 5.
    pause->click();
    ASSERT_TRUE(pump([] { return video()->State() == kPlayerPaused; }));
    auto* bar = view().Find<QSlider>("player_progress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 1000);
    bar->setValue(800);
    ASSERT_TRUE(pump([] { return video()->Position() >= 3900 && video()->Position() < 4500; })) << video()->Position();
    // Timer 777 shows it.
    PlayView::Instance()->DispatchWindowMessage(ui::WM_TIMER, kTimerPlayer, 0);
    EXPECT_EQ(view().Find<QLabel>("player_time")->text(), QStringLiteral("0:00:04/0:00:05"));
    EXPECT_EQ(bar->value(), 800);
    // The timer's own update does not seek.
    EXPECT_GE(video()->Position(), 3900);
}

// Fault: a bar that seeks in a stream of unknown length.
TEST_F(PlayerBox, BarStaysAtZeroWithoutADuration)
{
    startBox();
    OpenPlayerUrl(link("/media/missing.mp4"));
    auto* bar = view().Find<QSlider>("player_progress");
    bar->setValue(500);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(pump(playing, 1500ms));
}

// Fault: volume beyond its edges, or an icon that does not follow it.
TEST_F(PlayerBox, VolumeStopsAtItsEdges)
{
    startBox();
    OpenPlayerUrl(link("/media/clip.mp4"));
    ASSERT_TRUE(pump(playing));
    auto wheel = [](int delta, int times) {
        for (int i = 0; i < times; ++i) {
            QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view().root(), &e);
        }
    };
    video()->SetVolume(100);
    wheel(120, 95);
    EXPECT_EQ(video()->Volume(), 1000) << "the wheel goes up to 1000 and no further";
    EXPECT_EQ(view().VolumeImage(), QStringLiteral("drawable/vol5.png"));
    wheel(-120, 101);
    EXPECT_EQ(video()->Volume(), 0) << "and not below 0";
    EXPECT_EQ(view().VolumeImage(), QStringLiteral("drawable/vol0.png"));
    wheel(120, 3);
    EXPECT_EQ(video()->Volume(), 30);
    EXPECT_EQ(view().VolumeImage(), QStringLiteral("drawable/vol2.png"));

    // The popup: its slider shows the volume, its end sets 100.
    view().Find<QPushButton>("player_volume")->click();
    VolumeMenu* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = dynamic_cast<VolumeMenu*>(w)) menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->Slider(), nullptr);
    EXPECT_EQ(menu->Slider()->value(), 300);
    EXPECT_EQ(menu->Slider()->maximum(), 1000);
    menu->Slider()->setValue(1000);
    EXPECT_EQ(video()->Volume(), 100);
    EXPECT_EQ(view().VolumeImage(), QStringLiteral("drawable/vol5.png"));
    menu->Slider()->setValue(0);
    EXPECT_EQ(video()->Volume(), 0);
    EXPECT_EQ(view().VolumeImage(), QStringLiteral("drawable/vol0.png"));
    menu->Close(1);
    // In the video's own full screen the wheel is the container's.
    video()->EnterFullScreen();
    wheel(0, 0);
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(video(), &up);
    EXPECT_EQ(video()->Volume(), 10);
    ASSERT_TRUE(pump([] { return view().VolumeImage() == QStringLiteral("drawable/vol1.png"); }))
        << "UM_PLAYER_VOLUME refreshed the icon";
    video()->LeaveFullScreen();
    video()->SetVolume(100);
}

// Fault: a title that shows escapes, or a second window for a second file.
TEST_F(PlayerBox, SecondOpenReusesTheWindowAndTitlesTheName)
{
    startBox();
    OpenPlayerUrl(link("/media/clip.mp4"));
    PlayView* first = PlayView::Instance();
    ASSERT_TRUE(pump(playing));
    OpenPlayerUrl(link("/media/视频 100%.mp4"));
    EXPECT_EQ(PlayView::Instance(), first);
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) windows += dynamic_cast<PlayView*>(w) != nullptr;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(view().Find<QLabel>("player_name")->text(), QString::fromUtf8("视频 100%.mp4"));
    EXPECT_FALSE(playing()) << "not before the new file is loaded";
    ASSERT_TRUE(pump([this] { return playing() && video()->Url() == link("/media/视频 100%.mp4"); }));
    ASSERT_TRUE(pump([this] { return !answers("/media/视频 100%.mp4").empty(); })) << m_box.output();
    // Closed and opened again: the same window shows again.
    view().Find<QPushButton>("player_close")->click();
    EXPECT_FALSE(first->isVisible());
    OpenPlayerUrl(link("/media/clip.mp4"));
    EXPECT_EQ(PlayView::Instance(), first);
    EXPECT_TRUE(first->isVisible());
    ASSERT_TRUE(pump(playing));
}

// Fault: a player that keeps fetching after it was closed (or at log-out).
TEST_F(PlayerBox, CloseEndsTheStream)
{
    startBox({"--web-chunk-delay-ms", "150"});
    const long long size = static_cast<long long>(fs::file_size(s_root->file("media/long.mp4")));
    OpenPlayerUrl(link("/media/long.mp4"));
    ASSERT_TRUE(pump(playing, 30s)) << m_box.output();
    EXPECT_TRUE(answers("/media/long.mp4").empty()) << "the file is still being sent";
    StopPlayer();  // what log-out does
    EXPECT_FALSE(PlayView::Instance()->isVisible());
    EXPECT_FALSE(PlayView::Instance()->HasTimer(kTimerPlayer));
    EXPECT_EQ(video()->State(), 0);
    // The box sees the connection end before the file did.
    ASSERT_TRUE(pump([this] { return !answers("/media/long.mp4").empty(); }, 10s)) << m_box.output();
    for (long long sent : answers("/media/long.mp4")) EXPECT_LT(sent, size);
    const size_t requests = testsupport::countOf(m_box.output(), "web: GET");
    pump([] { return false; }, 1500ms);
    EXPECT_EQ(testsupport::countOf(m_box.output(), "web: GET"), requests) << "no request after the close";
    EXPECT_EQ(testsupport::countOf(m_box.output(), "web: GET"),
              testsupport::countOf(m_box.output(), "web: GET /media/long.mp4 "));
}

// Fault: a vault file played without the vault's token, or refused with it.
TEST_F(PlayerBox, VaultFilePlaysOnlyWithTheToken)
{
    startBox({"--password", "pw-Play-9"});
    OpenPlayerUrl(link("/.vault/secret.mp4"));
    ASSERT_TRUE(pump([this] { return m_box.output().find("without an opened vault's token") != std::string::npos; }))
        << m_box.output();
    EXPECT_FALSE(pump(playing, 1500ms));
    EXPECT_EQ(video()->Duration(), 0);
    ASSERT_TRUE(pump([] { return video()->ShowsFailure(); })) << "the user is told it did not play";
    EXPECT_EQ(view().PauseImage(), QStringLiteral("drawable/play.png"));
    const std::string token = boxsimweb::openVault(kAddress, m_port, "pw-Play-9");
    ASSERT_FALSE(token.empty()) << m_box.output();
    OpenPlayerUrl(link("/.vault/secret.mp4", token));
    ASSERT_TRUE(pump(playing)) << m_box.output();
    EXPECT_FALSE(video()->ShowsFailure());
    EXPECT_EQ(view().Find<QLabel>("player_name")->text(), QStringLiteral("secret.mp4"));
    EXPECT_EQ(m_box.output().find(token), std::string::npos) << "the token stays out of the box's log";
}

// Fault: enlargement that loses the window's place or leaves the frame.
TEST_F(PlayerBox, EnlargeInThePlayerWindowAndEscapeLeaves)
{
    startBox();
    OpenPlayerUrl(link("/media/clip.mp4"));
    PlayView* w = PlayView::Instance();
    const QRect before = w->geometry();
    ASSERT_FALSE(w->isMaximized());
    view().Find<QPushButton>("player_big")->click();
    EXPECT_TRUE(w->FullScreen());
    EXPECT_TRUE(view().Enlarged());
    EXPECT_EQ(view().BigImage(), QStringLiteral("drawable/play_small.png"));
    for (const char* h : {"play_holder1", "play_holder2", "play_holder3", "play_holder4"})
        EXPECT_TRUE(view().Find(h)->isHidden()) << h;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &esc);
    EXPECT_FALSE(w->FullScreen());
    EXPECT_TRUE(w->isVisible()) << "Escape in full screen only leaves it";
    EXPECT_EQ(view().BigImage(), QStringLiteral("drawable/play_big.png"));
    for (const char* h : {"play_holder1", "play_holder2", "play_holder3", "play_holder4"})
        EXPECT_FALSE(view().Find(h)->isHidden()) << h;
    ASSERT_TRUE(pump([&] { return w->geometry() == before; }, 3s))
        << "the window is back where it was: " << w->geometry().x() << "," << w->geometry().y() << " "
        << w->geometry().width() << "x" << w->geometry().height() << " was " << before.x() << "," << before.y() << " "
        << before.width() << "x" << before.height();
    // Escape again closes the player.
    QCoreApplication::sendEvent(w, &esc);
    EXPECT_FALSE(w->isVisible());
}

// Fault: the video's own full screen that does not give the video back.
TEST_F(PlayerBox, DoubleClickFullScreenAndEscapeBringTheVideoBack)
{
    startBox();
    OpenPlayerUrl(link("/media/clip.mp4"));
    ASSERT_TRUE(pump(playing));
    VideoUI* v = video();
    QWidget* home = v->parentWidget();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(v, &dbl);
    ASSERT_TRUE(v->InFullScreen());
    EXPECT_NE(v->window(), PlayView::Instance());
    EXPECT_FALSE(PlayView::Instance()->FullScreen()) << "the two full screens are apart";
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(v->window(), &esc);
    EXPECT_FALSE(v->InFullScreen());
    EXPECT_EQ(v->parentWidget(), home);
    EXPECT_EQ(v->window(), PlayView::Instance());
    EXPECT_FALSE(v->isHidden());
    EXPECT_TRUE(playing());
}

// The share of pixels of `area` (screen coordinates) that are not black.
double litShare(const QRect& area)
{
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull()) return 0;
    int lit = 0, all = 0;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4) {
            ++all;
            lit += qGray(shot.pixel(x, y)) > 24;
        }
    }
    return all ? double(lit) / all : 0;
}

// Fault: a black video area (nothing drawn through mpv's render API), or a
// picture that does not come back after the video's own full screen (its
// OpenGL context is made again there). Needs a real display with OpenGL.
TEST_F(PlayerBox, DrawsDecodedFramesAlsoAfterItsFullScreen)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display with OpenGL";
    startBox();
    QWidget host;
    auto* box = new QVBoxLayout(&host);
    box->setContentsMargins(0, 0, 0, 0);
    VideoUI::SetOutputs("libmpv", "null");
    auto* v = new VideoUI();
    VideoUI::SetOutputs("null", "null");
    box->addWidget(v);
    host.resize(480, 300);
    host.show();
    ASSERT_EQ(v->Open(link("/media/clip.mp4")), 0);
    ASSERT_TRUE(pump([v] { return v->State() == kPlayerPlaying && v->FramesDrawn() > 10; })) << m_box.output();
    const QRect inWindow(v->mapToGlobal(QPoint(0, 0)), v->size());
    EXPECT_GT(litShare(inWindow), 0.5) << "a decoded picture, not a black area";

    v->EnterFullScreen();
    ASSERT_TRUE(v->InFullScreen());
    int frames = v->FramesDrawn();
    ASSERT_TRUE(pump([&] { return v->FramesDrawn() > frames + 10; })) << "frames in the container";
    EXPECT_GT(litShare(QRect(v->mapToGlobal(QPoint(0, 0)), v->size())), 0.3);
    v->LeaveFullScreen();
    EXPECT_EQ(v->parentWidget(), &host);
    frames = v->FramesDrawn();
    ASSERT_TRUE(pump([&] { return v->FramesDrawn() > frames + 10; })) << "frames back in the window";
    pump([] { return false; }, 200ms);
    EXPECT_GT(litShare(QRect(v->mapToGlobal(QPoint(0, 0)), v->size())), 0.5);
    v->Close();
}

// A window that hosts the player view as an overlay, as the main window does.
class OverlayHost : public ui::WindowImplBase {
public:
    OverlayHost()
    {
        SetHostedViews({{QStringLiteral("PlayUI"), QStringLiteral("layout/play_custom_view.xml"), &play}});
    }
    QString GetSkinFile() const override { return QStringLiteral("layout/player_view.xml"); }
    PlayUI play;
};

// Fault: enlargement inside another window that does not cover it or does
// not give the place back.
TEST_F(PlayerBox, EnlargeInsideAnotherHost)
{
    OverlayHost host;
    ASSERT_TRUE(host.Create());
    host.resize(900, 600);
    host.show();
    host.play.Show();
    QWidget* root = host.play.root();
    root->setParent(&host);  // the overlay is placed by its host, not a layout
    root->setGeometry(40, 30, 400, 300);
    root->show();
    host.play.ToggleEnlarge();
    EXPECT_TRUE(host.play.Enlarged());
    EXPECT_EQ(root->geometry(), QRect(0, 0, 900, 600));
    EXPECT_TRUE(host.play.Find("play_holder1")->isHidden());
    EXPECT_EQ(host.play.BigImage(), QStringLiteral("drawable/play_small.png"));
    host.play.ToggleEnlarge();
    EXPECT_EQ(root->geometry(), QRect(40, 30, 400, 300));
    EXPECT_FALSE(host.play.Find("play_holder1")->isHidden());
    // Close hides the view, not the host.
    host.play.ClosePlayer();
    EXPECT_TRUE(root->isHidden());
    EXPECT_TRUE(host.isVisible());
}

}  // namespace
