// A QLabel as a picture target: placeholder and "picpaht" set by the
// loader's enqueue, results shown only while current, centre crop.
#include "media/label_picture_target.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <memory>

#include "tests/support/test_support.h"

namespace {

class LabelTargetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "label_picture_target_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    testsupport::TempDir m_dir;
};

// Fault: a label showing a picture for a row it no longer shows, or the
// loader unable to read back what it asked for.
TEST_F(LabelTargetTest, ShowsOnlyCurrentResultsCentreCropped)
{
    QLabel label;
    label.resize(100, 100);
    LabelPictureTarget target(&label);
    PictureLoader::Options o;
    o.cacheFolder = m_dir.path();
    PictureLoader loader(o);
    loader.Enqueue(&target, nullptr, 10, 1, "/d/a.jpg", 0, 2, "drawable/pic_holder.png", true);
    EXPECT_EQ(target.BackgroundImage(), "drawable/pic_holder.png");
    EXPECT_EQ(target.PicturePath(), "/d/a.jpg");
    EXPECT_EQ(label.property("picpaht").toByteArray(), QByteArray("/d/a.jpg"));

    // A wide picture: left half red, middle green, right half blue.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            wide.setPixel(x, y, qRgb(255, 0, 0));
            wide.setPixel(x + 200, y, qRgb(0, 0, 255));
        }
    PictureResult r;
    r.localPath = m_dir.file("_d_a.jpg");
    ASSERT_TRUE(wide.save(QString::fromStdString(r.localPath + ".tmp"), "PNG"));
    r.path = "/d/a.jpg";
    r.stamp = 9;
    r.ready = true;
    EXPECT_FALSE(target.Apply(r, 10)) << "older stamp";
    r.stamp = 10;
    r.path = "/d/b.jpg";
    EXPECT_FALSE(target.Apply(r, 10)) << "another path";
    r.path = "/d/a.jpg";
    ASSERT_TRUE(target.Apply(r, 10));
    const QImage shown = label.pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(100, 100));
    EXPECT_EQ(QColor(shown.pixel(50, 50)), QColor(Qt::green)) << "the middle is kept";
    loader.CancelAll();
}

}  // namespace
