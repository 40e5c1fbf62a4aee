// Pictures in the main window against zelvik-boxsim's web port, on the
// offscreen platform: tiles show each photo's own Exif thumbnail, leaving
// the folder cancels every load, the picture window shows the whole picture
// with previous/next and its strip, and a picture the box cannot give ends
// with the failure shown after its retries.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <set>

#include "UIView/pic_wnd.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "tests/media/exif_jpeg.h"
#include "tests/views/main_box.h"

using namespace std::chrono_literals;
using viewstest::pump;
using viewstest::pumpFor;

namespace {

constexpr int kPhotos = 24;

std::string encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes.toStdString();
}

QColor colourOf(int i) { return QColor::fromHsv((i * 37) % 360, 220, 220); }

// The main picture: noise, so it is large and nothing like its thumbnail.
std::string mainPicture(int seed)
{
    QImage image(800, 600, QImage::Format_RGB32);
    QRandomGenerator gen(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, gen.generate() | 0xFF000000u);
    return encode(image, "JPEG", 85);
}

std::string thumbOf(int i)
{
    QImage t(160, 120, QImage::Format_RGB32);
    t.fill(colourOf(i));
    return encode(t, "JPEG", 90);
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

QColor middleOf(const QLabel* label)
{
    const QPixmap p = label ? label->pixmap() : QPixmap();
    if (p.isNull()) return {};
    const QImage i = p.toImage();
    return i.pixelColor(i.width() / 2, i.height() / 2);
}

class PicturesBox : public viewstest::MainWindowBox {
protected:
    const char* boxAddress() override { return "127.0.0.231"; }
    std::vector<std::string> boxArgs() override
    {
        std::vector<std::string> args = {"--web-port", std::to_string(m_webPort)};
        for (const auto& a : m_extraArgs) args.push_back(a);
        return args;
    }

    void fillBox() override
    {
        m_webPort = testsupport::freeTcpPort(boxAddress());
        setEnv("OMBRIX_BOX_WEB_PORT", std::to_string(m_webPort));
        std::filesystem::create_directories(real("/disk1/photos"));
        std::filesystem::create_directories(real("/disk1/other"));
        testsupport::writeFile(real("/disk1/other/note.txt"), "note");
        const std::string main = mainPicture(7);
        for (int i = 0; i < kPhotos; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/disk1/photos/p%02d.jpg", i);
            testsupport::writeFile(real(name), exiftest::withExifThumbnail(main, thumbOf(i)));
        }
    }

    FolderTabView& folder() { return m_main->Folder(); }

    int indexOf(const std::string& name)
    {
        const ZelFileList& files = folder().Files();
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i]->name == name) return int(i);
        return -1;
    }

    void TearDown() override
    {
        if (PicWnd* w = CurrentPictureWindow()) delete w;
        viewstest::MainWindowBox::TearDown();
    }

    int m_webPort = 0;
    std::vector<std::string> m_extraArgs;
};

TEST_F(PicturesBox, TilesShowEachPhotosOwnExifThumbnail)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/photos"));
    folder().SetLayoutPage(1);
    m_main->resize(1100, 800);
    ASSERT_TRUE(pump(
        [&] {
            int shown = 0;
            for (QLabel* l : folder().TileList()->findChildren<QLabel*>(QStringLiteral("folder_tile_icon")))
                if (l->isVisible() && l->property("bkimage").toByteArray().endsWith(".tmp")) ++shown;
            return shown >= 10;
        },
        30s))
        << m_box.output();
    // Each tile shows the thumbnail of its own record.
    int checked = 0;
    for (QLabel* l : folder().TileList()->findChildren<QLabel*>(QStringLiteral("folder_tile_icon"))) {
        if (!l->isVisible() || !l->property("bkimage").toByteArray().endsWith(".tmp")) continue;
        const std::string path = l->property("picpaht").toByteArray().toStdString();
        const int n = std::stoi(path.substr(path.size() - 6, 2));
        EXPECT_TRUE(near(middleOf(l), colourOf(n))) << path;
        ++checked;
    }
    EXPECT_GE(checked, 10);
    // The list rows asked for theirs before the switch to tiles; back in
    // the list they show them too.
    folder().SetLayoutPage(0);
    ASSERT_TRUE(pump(
        [&] {
            int shown = 0;
            for (QLabel* l : folder().List()->findChildren<QLabel*>(QStringLiteral("folder_list_item_pic")))
                if (l->isVisible() && l->property("bkimage").toByteArray().endsWith(".tmp")) ++shown;
            return shown >= 8;
        },
        10s));
    // Only the first part of each photo travelled, never a whole file.
    EXPECT_EQ(countLog("web: GET /disk1/photos/p00.jpg 200"), 0u) << m_box.output();
}

class SlowPicturesBox : public PicturesBox {
protected:
    const char* boxAddress() override { return "127.0.0.232"; }
    void fillBox() override
    {
        m_extraArgs = {"--web-delay-ms", "1500"};
        PicturesBox::fillBox();
    }
};

TEST_F(SlowPicturesBox, LeavingTheFolderCancelsEveryLoad)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/photos"));
    folder().SetLayoutPage(1);
    PictureLoader* loader = SharedPictureLoader();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(pump([&] { return loader->RunningCount() > 0 && loader->QueuedCount() > 0; }, 10s));
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/other"));
    EXPECT_EQ(loader->QueuedCount(), 0u);
    // The running ones stop at their next step: none is left soon after.
    ASSERT_TRUE(pump([&] { return loader->RunningCount() == 0; }, 20s));
    // The box logs a request when it answers: those sent before the folder
    // was left show up within the delay, one per worker at most.
    pumpFor(2500ms);
    const size_t asked = countLog("web: HEAD") + countLog("web: GET");
    EXPECT_LE(asked, 6u) << m_box.output();
    pumpFor(3000ms);
    EXPECT_EQ(countLog("web: HEAD") + countLog("web: GET"), asked) << m_box.output();
    EXPECT_EQ(loader->QueuedCount(), 0u);
}

TEST_F(PicturesBox, PictureWindowShowsThePictureWithPreviousNextAndStrip)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/photos"));
    const int at = indexOf("p03.jpg");
    ASSERT_GE(at, 0);
    folder().Activate(at);
    PicWnd* w = CurrentPictureWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Count(), kPhotos);
    EXPECT_EQ(w->Files()[size_t(w->SelectedIndex())]->name, "p03.jpg");
    ASSERT_TRUE(pump([&] { return w->WholeShown(); }, 30s)) << m_box.output();
    // The whole picture: noise, not the thumbnail's flat colour.
    EXPECT_FALSE(w->Content()->pixmap().isNull());
    EXPECT_FALSE(near(middleOf(w->Content()), colourOf(3)));
    EXPECT_TRUE(QString::fromStdString(w->CurrentFile()).endsWith(QStringLiteral("/_disk1_photos_p03.jpg")))
        << w->CurrentFile();
    EXPECT_EQ(w->Find<QLabel>("pic_title")->text(), QStringLiteral("p03.jpg"));

    QTest::mouseClick(w->Find<QPushButton>("pic_after"), Qt::LeftButton);
    EXPECT_EQ(w->Files()[size_t(w->SelectedIndex())]->name, "p04.jpg");
    EXPECT_EQ(w->Strip()->Selected(), w->SelectedIndex());
    ASSERT_TRUE(pump([&] { return w->WholeShown(); }, 30s));
    EXPECT_NE(w->CurrentFile().find("p04.jpg"), std::string::npos);
    QTest::mouseClick(w->Find<QPushButton>("pic_before"), Qt::LeftButton);
    QTest::mouseClick(w->Find<QPushButton>("pic_before"), Qt::LeftButton);
    EXPECT_EQ(w->Files()[size_t(w->SelectedIndex())]->name, "p02.jpg");

    // The strip shows each photo's thumbnail in the items in view.
    auto inView = [&] {
        std::vector<PicItemView*> out;
        for (int i = 0; i < w->Count(); ++i)
            if (PicItemView* item = w->Strip()->ItemAt(i)) out.push_back(item);
        return out;
    };
    ASSERT_GE(inView().size(), 6u);
    ASSERT_TRUE(pump(
        [&] {
            for (PicItemView* item : inView())
                if (!item->ShowsPicture()) return false;
            return true;
        },
        30s));
    for (PicItemView* item : inView()) {
        const int n = std::stoi(item->File()->name.substr(1, 2));
        EXPECT_TRUE(near(middleOf(item->Find<QLabel>("pic_item_content")), colourOf(n))) << n;
    }
    // A click in the strip selects that picture.
    QTest::mouseClick(w->Strip()->viewport(), Qt::LeftButton, {},
                      QPoint(PicStrip::kPitch * 6 + 20 - w->Strip()->horizontalScrollBar()->value(), 20));
    EXPECT_EQ(w->SelectedIndex(), 6);
    EXPECT_FALSE(w->FailureShown());
}

TEST_F(PicturesBox, APictureTheBoxCannotGiveShowsItsFailureAfterTheRetries)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/photos"));
    const int at = indexOf("p05.jpg");
    ASSERT_GE(at, 0);
    std::filesystem::remove(real("/disk1/photos/p05.jpg"));
    folder().Activate(at);
    PicWnd* w = CurrentPictureWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pump([&] { return w->FailureShown(); }, 60s)) << m_box.output();
    EXPECT_FALSE(w->WholeShown());
    // The first request and 3 more, each asking the box.
    EXPECT_GE(countLog("web: HEAD /disk1/photos/p05.jpg 404"), 4u) << m_box.output();
    EXPECT_EQ(w->Find<QLabel>("pic_fail")->text(), QStringLiteral("The picture could not be loaded."));
    // The next picture still shows.
    QTest::mouseClick(w->Find<QPushButton>("pic_after"), Qt::LeftButton);
    EXPECT_FALSE(w->FailureShown());
    ASSERT_TRUE(pump([&] { return w->WholeShown(); }, 30s));
}

}  // namespace

namespace {

class PagedPicturesBox : public PicturesBox {
protected:
    const char* boxAddress() override { return "127.0.0.234"; }
    void fillBox() override
    {
        PicturesBox::fillBox();
        // 30 pictures, 400 other files, 30 more pictures: the second lot
        // comes with the folder's second page.
        const std::string small = exiftest::withExifThumbnail(encode(QImage(64, 48, QImage::Format_RGB32), "JPEG"),
                                                             thumbOf(1));
        std::filesystem::create_directories(real("/disk1/paged"));
        for (int i = 0; i < 30; ++i) {
            char a[64], c[64];
            std::snprintf(a, sizeof a, "/disk1/paged/a%02d.jpg", i);
            std::snprintf(c, sizeof c, "/disk1/paged/c%02d.jpg", i);
            testsupport::writeFile(real(a), small);
            testsupport::writeFile(real(c), small);
        }
        for (int i = 0; i < 400; ++i) {
            char b[64];
            std::snprintf(b, sizeof b, "/disk1/paged/b%03d.txt", i);
            testsupport::writeFile(real(b), "b");
        }
    }
};

// Fault: a picture window that only ever shows the pictures of the pages
// the folder had loaded, or takes a page twice.
TEST_F(PagedPicturesBox, TheStripAsksForTheFoldersNextPageAtItsEnd)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/paged"));
    ASSERT_EQ(folder().Files().size(), 400u);
    folder().Activate(indexOf("a05.jpg"));
    PicWnd* w = CurrentPictureWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Count(), 30);
    EXPECT_FALSE(w->LastPageReached());
    QScrollBar* bar = w->Strip()->horizontalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(pump([&] { return w->Count() == 60; }, 20s)) << w->Count();
    EXPECT_TRUE(w->LastPageReached());
    bar->setValue(bar->maximum());
    pumpFor(500ms);
    EXPECT_EQ(w->PagesAsked(), 1);
    std::set<std::string> names;
    for (const ZelFilePtr& f : w->Files()) names.insert(f->name);
    EXPECT_EQ(names.size(), 60u);
    EXPECT_EQ(w->Files().back()->name, "c29.jpg");
    EXPECT_EQ(w->Files()[size_t(w->SelectedIndex())]->name, "a05.jpg");
}

}  // namespace
