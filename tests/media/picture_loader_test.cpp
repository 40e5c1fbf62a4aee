// The picture loader against zelvik-boxsim's web port: Exif thumbnails from
// the first part of each file only (the box counts the bytes it sent),
// pictures without one fetched whole and reduced, replaced and cancelled
// requests, "null" paths, cut bodies retried without a broken cache file,
// and the cache names.
#include "media/picture_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "facade/tunnel/web_link.h"
#include "tests/media/exif_jpeg.h"
#include "tests/support/test_support.h"
#include "tests/tools/boxsim_web_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Loopback address used both by startWebBox and by the loader's webLink callback, so every link
// the loader builds reaches the box started for that test.
constexpr const char* kAddress = "127.0.0.29";
// Number of Exif photos written under /photos. The first test enqueues all of them, expects
// exactly this many ready messages, and bounds the bytes served by this count times 65536.
constexpr int kFolderSize = 200;

// What a control keeps: its background image and "picpaht".
class Control : public PictureTarget {
public:
    // The overrides only record what the loader sets, with no widget behind them, so the effects
    // of Enqueue can be read straight back from the two fields.
    std::string BackgroundImage() const override { return image; }
    void SetBackgroundImage(const std::string& i) override { image = i; }
    std::string PicturePath() const override { return path; }
    void SetPicturePath(const std::string& p) override { path = p; }
    std::string image;
    std::string path;
};

// Encodes into memory and returns the bytes as a std::string, so they can be written as a box file
// or compared byte for byte with cache content; a quality of -1 leaves Qt's default.
std::string encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes.toStdString();
}

// A camera-like picture: noise compresses badly, so the file is large.
QImage noise(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator gen(seed);
    // Each pixel gets an independent random colour, and the OR forces alpha opaque. A fixed seed
    // makes every file identical from run to run, so file sizes and byte counts can be compared
    // repeatably.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, gen.generate() | 0xFF000000u);
    return image;
}

std::string thumbOf(int i)
{
    // Fills 160x120 with a hue that steps by 7 degrees per index modulo 360, so i=10 gives hue 70.
    // Hues are distinct for i below 360, so a picture shown in the wrong row shows up in the byte
    // comparison.
    QImage t(160, 120, QImage::Format_RGB32);
    t.fill(QColor::fromHsv((i * 7) % 360, 200, 200));
    return encode(t, "JPEG", 80);
}

// One caught post: the message id and a copy of the PictureResult that the loader passed through
// WPARAM.
struct Posted {
    uint32_t msg;
    PictureResult result;
};

// The loader's posted messages, caught as they are posted (the results
// belong to the test).
std::mutex g_postedLock;
// Filled from loader worker threads by the sink and drained by the test thread, so both sides take
// g_postedLock.
std::vector<Posted> g_posted;

void installSink()
{
    platform::MessageSink sink;
    sink.post = [](platform::HWND, uint32_t msg, platform::WPARAM w, platform::LPARAM) {
        // WPARAM carries a PictureResult the loader allocated with new. The sink copies it into
        // g_posted and then deletes it, so each post must hand over its own object. Returning true
        // reports the post as delivered.
        auto* r = reinterpret_cast<PictureResult*>(w);
        std::lock_guard g(g_postedLock);
        g_posted.push_back({msg, *r});
        delete r;
        return true;
    };
    // Synchronous sends are answered with 0 and not recorded; the tests check posted messages
    // only.
    sink.send = [](platform::HWND, uint32_t, platform::WPARAM, platform::LPARAM) -> platform::LRESULT { return 0; };
    platform::SetMessageSink(sink);
}

std::vector<Posted> takeMessages()
{
    std::lock_guard g(g_postedLock);
    // Swapping under the lock hands each message out exactly once and leaves the shared vector
    // empty for the next call.
    std::vector<Posted> out;
    out.swap(g_posted);
    return out;
}

class PictureLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "picture_loader_test";
        static char* argv[] = {name, nullptr};
        // Only one QCoreApplication may exist in a process, so an existing one is reused.
        if (!QCoreApplication::instance()) s_app = new QCoreApplication(argc, argv);
        // The box's folder tree is built once for the whole suite and served by every test's box.
        s_root = new testsupport::TempDir();
        fs::create_directories(s_root->path() + "/photos");
        fs::create_directories(s_root->path() + "/misc");
        // One 640x480 noise JPEG is the main image of every photo. Only the embedded thumbnail
        // differs, so each row's content is told apart by thumbOf(i).
        const std::string main = encode(noise(640, 480, 1), "JPEG", 90);
        for (int i = 0; i < kFolderSize; ++i) {
            char n[64];
            std::snprintf(n, sizeof n, "/photos/p%03d.jpg", i);
            // The third argument alternates with the parity of i, so the folder covers both
            // variants that withExifThumbnail produces.
            testsupport::writeFile(s_root->path() + n, exiftest::withExifThumbnail(main, thumbOf(i), i % 2 == 1));
        }
        // plain.jpg (1600x1200) and wide.png (900x300) carry no Exif thumbnail, so they must be
        // fetched whole. exif_big.jpg puts a thumbnail over a large main image for the last test.
        testsupport::writeFile(s_root->path() + "/misc/plain.jpg", encode(noise(1600, 1200, 2), "JPEG", 60));
        testsupport::writeFile(s_root->path() + "/misc/wide.png", encode(noise(900, 300, 3), "PNG"));
        testsupport::writeFile(s_root->path() + "/misc/exif_big.jpg",
                               exiftest::withExifThumbnail(encode(noise(1200, 900, 5), "JPEG", 90), thumbOf(5)));
        // Holds a picture that the box serves only together with a vault token.
        fs::create_directories(s_root->path() + "/.vault");
        testsupport::writeFile(s_root->path() + "/.vault/v.png", encode(noise(60, 40, 4), "PNG"));
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }

    void startBox(const std::vector<std::string>& extra = {})
    {
        // Fills m_port and returns the web port that the webLink callback reads. A return of 0
        // means the box did not start, and its output is printed with the failure.
        m_webPort = boxsimweb::startWebBox(m_box, kAddress, s_root->path(), m_logs.file("box.log"), extra, m_port);
        ASSERT_NE(m_webPort, 0) << m_box.output();
    }

    std::unique_ptr<PictureLoader> makeLoader(int workers = 6)
    {
        PictureLoader::Options o;
        o.cacheFolder = m_cache.path();
        // The callbacks capture this, so the loader must not outlive the fixture. It reads
        // m_webPort and m_front at each call, not at construction.
        o.webLink = [this](const std::string& path, const std::string& token) {
            return MakeWebLink(kAddress, true, m_webPort, path, token);
        };
        o.frontWindow = [this] { return m_front; };
        // The default of 6 is the number of loads CancelAllCancelsEveryLoad expects to see running
        // at once.
        o.workers = workers;
        return std::make_unique<PictureLoader>(o);
    }

    void SetUp() override
    {
        // Installs the sink before any loader exists and drains leftovers, so every test's counts
        // start at zero.
        installSink();
        takeMessages();
    }
    void TearDown() override
    {
        // Resetting to an empty sink before the final drain keeps later posts out of g_posted.
        platform::SetMessageSink({});
        takeMessages();
    }

    // Messages until `pred` holds on all taken so far (bounded).
    std::vector<Posted> waitMessages(const std::function<bool(const std::vector<Posted>&)>& pred,
                                     std::chrono::milliseconds limit = 60s)
    {
        // Messages accumulate across polls because takeMessages empties the shared vector. When
        // the limit passes, whatever arrived so far is returned and the caller's assertions report
        // the shortfall.
        std::vector<Posted> all;
        testsupport::waitUntil(
            [&] {
                for (auto& p : takeMessages()) all.push_back(std::move(p));
                return pred(all);
            },
            limit);
        return all;
    }

    static size_t count(const std::vector<Posted>& all, uint32_t msg, const std::string& path = {})
    {
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Posted& p) {
            // An empty path matches every path, so count(all, msg) counts all messages with that
            // id.
            return p.msg == msg && (path.empty() || p.result.path == path);
        }));
    }

    static QImage image(const std::string& file) { return QImage(QString::fromStdString(file)); }

    static testsupport::TempDir* s_root;
    static QCoreApplication* s_app;
    testsupport::TempDir m_cache, m_logs;
    testsupport::ChildProcess m_box;
    int m_port = 0;
    int m_webPort = 0;
    // Fixed handle values: results must carry m_owner back unchanged, and frontWindow always
    // returns m_front.
    platform::HWND m_owner = reinterpret_cast<platform::HWND>(0x1101);
    platform::HWND m_front = reinterpret_cast<platform::HWND>(0x1140);
};

testsupport::TempDir* PictureLoaderTest::s_root = nullptr;
QCoreApplication* PictureLoaderTest::s_app = nullptr;

// Fault: thumbnails that wait for (and fetch) whole photos, or show the
// wrong picture in a row.
TEST_F(PictureLoaderTest, ExifThumbnailsComeFromTheFirstPartOnly)
{
    startBox();
    auto loader = makeLoader();
    loader->Start();
    std::vector<Control> controls(kFolderSize);
    for (int i = 0; i < kFolderSize; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, "/photos/p%03d.jpg", i);
        // The stamp is 1000+i and the tag is i, so a ready message maps back to its control
        // through ownerTag and its stamp can be checked. The placeholder and path are set inside
        // Enqueue itself, before any worker runs.
        loader->Enqueue(&controls[i], m_owner, 1000 + i, static_cast<uint32_t>(i), n, 0, 2, "drawable/pic_holder.png",
                        true);
        EXPECT_EQ(controls[i].image, "drawable/pic_holder.png");
        EXPECT_EQ(controls[i].path, n);
    }
    // USER_ICON_LOADED is posted once per finished request, so reaching kFolderSize means every
    // row is done. The limit is raised to 120 s for 200 files.
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= kFolderSize; }, 120s);
    ASSERT_EQ(count(all, UM_PICTURE_READY), static_cast<size_t>(kFolderSize));
    EXPECT_EQ(count(all, UM_PICTURE_FAILED), 0u);
    int64_t folderBytes = 0;
    for (const Posted& p : all) {
        if (p.msg != UM_PICTURE_READY) continue;
        const int i = static_cast<int>(p.result.ownerTag);
        EXPECT_TRUE(p.result.ready);
        EXPECT_EQ(p.result.target, &controls[i]);
        EXPECT_EQ(p.result.stamp, 1000u + i);
        EXPECT_EQ(p.result.owner, m_owner);
        // The thumbnail is stored at the cache path plus .tmp and must equal the embedded Exif
        // bytes exactly. The plain cache name must stay absent, because no whole photo was stored.
        EXPECT_EQ(testsupport::readFile(p.result.localPath + ".tmp"), thumbOf(i)) << "row " << i;
        EXPECT_FALSE(fs::exists(p.result.localPath)) << "no whole photo kept for a thumbnail";
        folderBytes += static_cast<int64_t>(fs::file_size(s_root->path() + p.result.path));
    }
    const long long served = boxsimweb::bytesServed(m_box.output());
    // Two bounds on the bytes the box logged: at most 64 KiB per file on average, and under a
    // quarter of the folder's total. For a 20 MB folder that means less than 5 MB served.
    EXPECT_LE(served, static_cast<long long>(kFolderSize) * 65536) << "first parts only";
    EXPECT_LT(served * 4, folderBytes) << served << " of " << folderBytes;
    // RunningCount of 0 after every row has finished shows that no worker is left busy.
    EXPECT_EQ(loader->RunningCount(), 0u);

    // Asked again, the cached thumbnails answer without any transfer.
    for (int i = 0; i < 5; ++i) loader->Enqueue(&controls[i], m_owner, 1, i, controls[i].path, 0, 2, "", false);
    all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 5; });
    EXPECT_EQ(count(all, UM_PICTURE_READY), 5u);
    EXPECT_EQ(boxsimweb::bytesServed(m_box.output()), served);
}

// Fault: a picture without an Exif thumbnail never shown, shown at full
// size, or distorted.
TEST_F(PictureLoaderTest, PicturesWithoutThumbnailAreFetchedWholeAndReduced)
{
    startBox();
    auto loader = makeLoader();
    loader->Start();
    Control jpeg, png;
    loader->Enqueue(&jpeg, m_owner, 1, 1, "/misc/plain.jpg", 0, 2, "drawable/pic_holder.png", true);
    loader->Enqueue(&png, m_owner, 1, 2, "/misc/wide.png", 0, 2, "drawable/pic_holder.png", true);
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 2; });
    ASSERT_EQ(count(all, UM_PICTURE_READY, "/misc/plain.jpg"), 1u);
    ASSERT_EQ(count(all, UM_PICTURE_READY, "/misc/wide.png"), 1u);
    const QImage a = image(m_cache.file("_misc_plain.jpg.tmp"));
    const QImage b = image(m_cache.file("_misc_wide.png.tmp"));
    // Reduction to a width of 500 keeps the aspect ratio. 1600x1200 scales by 500/1600 to 500x375.
    // 900x300 gives 500x166.67, hence 166 or 167 depending on rounding.
    EXPECT_EQ(a.size(), QSize(500, 375));
    EXPECT_EQ(b.width(), 500);
    EXPECT_NEAR(b.height(), 167, 1) << "aspect kept";
    QImageReader reader(QString::fromStdString(m_cache.file("_misc_wide.png.tmp")));
    // The reduced copy of the PNG is stored as JPEG.
    EXPECT_EQ(reader.format(), "jpeg");
    const long long whole = static_cast<long long>(fs::file_size(s_root->path() + "/misc/plain.jpg") +
                                                   fs::file_size(s_root->path() + "/misc/wide.png"));
    // The served total equals the two file sizes added together, so each source was transferred
    // once and in full.
    EXPECT_EQ(boxsimweb::bytesServed(m_box.output()), whole) << "each fetched whole, once";
}

// Fault: a control that scrolled to another picture still loading (and
// then showing) the old one.
TEST_F(PictureLoaderTest, ReplacedRequestIsDroppedOrCancelled)
{
    // A 300 ms delay per chunk keeps a load running long enough to replace it in the middle of the
    // transfer.
    startBox({"--web-chunk-delay-ms", "300"});
    // Queued: the older request for the control leaves the queue.
    {
        // This one-worker loader is never started, so both requests stay queued. The second
        // request for the same control replaces the first, leaving one queued entry and the new
        // path on the control.
        auto loader = makeLoader(1);
        Control c;
        loader->Enqueue(&c, m_owner, 1, 7, "/misc/wide.png", 1, 2, "", false);
        loader->Enqueue(&c, m_owner, 2, 7, "/misc/plain.jpg", 1, 2, "", false);
        EXPECT_EQ(loader->QueuedCount(), 1u);
        EXPECT_EQ(c.path, "/misc/plain.jpg");
    }
    // Running: it is cancelled, and only the new picture completes.
    auto loader = makeLoader();
    loader->Start();
    Control c;
    loader->Enqueue(&c, m_owner, 1, 7, "/misc/plain.jpg", 1, 2, "", false);
    // The HEAD line in the box log shows the plain.jpg load has begun, so the next Enqueue
    // replaces a running request rather than a queued one.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return m_box.output().find("web: HEAD /misc/plain.jpg 200") != std::string::npos; }, 10s));
    ASSERT_EQ(loader->RunningCount(), 1u);
    loader->Enqueue(&c, m_owner, 2, 7, "/misc/wide.png", 1, 2, "", false);
    auto all = waitMessages([](const auto& m) { return count(m, UM_PICTURE_COMPLETE, "/misc/wide.png") >= 1; });
    // After the new picture completes, the cancelled worker is awaited and its late posts are
    // taken as well, so any message from the old load would be counted below.
    ASSERT_TRUE(testsupport::waitUntil([&] { return loader->RunningCount() == 0; }, 20s));
    for (auto& p : takeMessages()) all.push_back(p);
    EXPECT_EQ(count(all, UM_PICTURE_COMPLETE, "/misc/plain.jpg"), 0u);
    EXPECT_EQ(count(all, UM_USER_ICON_LOADED, "/misc/plain.jpg"), 0u);
    EXPECT_FALSE(fs::exists(m_cache.file("_misc_plain.jpg"))) << "a cancelled load leaves no cache file";
    EXPECT_EQ(testsupport::readFile(m_cache.file("_misc_wide.png")),
              testsupport::readFile(s_root->path() + "/misc/wide.png"));
}

// Fault: an entry without a picture path starting a load (or a request
// for the text "null").
TEST_F(PictureLoaderTest, NullOrEmptyPathOnlySetsThePlaceholder)
{
    auto loader = makeLoader();
    Control c;
    c.path = "/before.jpg";
    c.image = "x.png";
    // The text "null" counts as no picture: the placeholder is applied, the recorded path keeps
    // its old value, and nothing is queued.
    loader->Enqueue(&c, m_owner, 1, 1, "null", 0, 2, "drawable/pic_holder.png", true);
    EXPECT_EQ(c.image, "drawable/pic_holder.png");
    EXPECT_EQ(c.path, "/before.jpg");
    loader->Enqueue(&c, m_owner, 1, 1, "", 0, 2, "drawable/icon_pic.png", true);
    EXPECT_EQ(c.image, "drawable/icon_pic.png");
    // With neither a path nor a placeholder, the control keeps its current image.
    loader->Enqueue(&c, m_owner, 1, 1, "null", 0, 2, "", true);
    EXPECT_EQ(c.image, "drawable/icon_pic.png") << "no placeholder: nothing changes";
    EXPECT_EQ(loader->QueuedCount(), 0u);
    // Clear flag without placeholder: the old picture goes, a type icon stays.
    loader->Enqueue(&c, m_owner, 1, 1, "/a.jpg", 0, 2, "", true);
    // With clear set and no placeholder, a drawable icon stays. The next case shows that an image
    // naming a .tmp cache file is emptied instead.
    EXPECT_EQ(c.image, "drawable/icon_pic.png");
    c.image = "/cache/_old.jpg.tmp";
    loader->Enqueue(&c, m_owner, 1, 1, "/b.jpg", 0, 2, "", true);
    EXPECT_EQ(c.image, "");
}

// Fault: loads of a folder the user left running on (and posting into the
// next folder's rows).
TEST_F(PictureLoaderTest, CancelAllCancelsEveryLoad)
{
    // A 1500 ms delay per request holds six loads running while the other fourteen wait in the
    // queue.
    startBox({"--web-delay-ms", "1500"});
    auto loader = makeLoader();
    loader->Start();
    std::vector<Control> controls(20);
    for (int i = 0; i < 20; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, "/photos/p%03d.jpg", i);
        loader->Enqueue(&controls[i], m_owner, 1, i, n, 0, 2, "drawable/pic_holder.png", true);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return loader->RunningCount() == 6; }, 10s));
    // CancelAll empties the queue at once, but running loads end asynchronously. After they drain,
    // no message at all may have been posted, and no .tmp thumbnail may exist for any of the
    // twenty paths.
    loader->CancelAll();
    EXPECT_EQ(loader->QueuedCount(), 0u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loader->RunningCount() == 0; }, 20s));
    EXPECT_TRUE(takeMessages().empty()) << "nothing posted for cancelled loads";
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(fs::exists(loader->CacheFile(controls[i].path) + ".tmp"));
}

// Fault: a cut body kept as the picture (a broken cache file shown for
// ever), or not tried again.
TEST_F(PictureLoaderTest, CutBodyIsRetriedAndNeverLeavesABrokenCacheFile)
{
    // The box cuts one body after 100000 bytes. The log line checked below confirms that
    // wide.png's first attempt was the one cut.
    startBox({"--web-cut-after", "100000", "--web-cuts", "1"});
    auto loader = makeLoader();
    loader->Start();
    Control c;
    loader->Enqueue(&c, m_owner, 1, 1, "/misc/wide.png", 1, 2, "", false);
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 1; });
    EXPECT_EQ(count(all, UM_PICTURE_COMPLETE), 1u);
    EXPECT_EQ(testsupport::readFile(m_cache.file("_misc_wide.png")),
              testsupport::readFile(s_root->path() + "/misc/wide.png"));
    EXPECT_NE(m_box.output().find("web: fault: cut /misc/wide.png after 100000 bytes"), std::string::npos);
    // Served bytes equal the file size exactly, so the retry asked only for what came after the
    // 100000 bytes already received.
    EXPECT_EQ(boxsimweb::bytesServed(m_box.output()),
              static_cast<long long>(fs::file_size(s_root->path() + "/misc/wide.png")))
        << "the retry resumes where the cut ended";
}

TEST_F(PictureLoaderTest, EveryAttemptCutFailsWithoutACacheFile)
{
    // Ten cuts outlast the loader's retries, so the request ends with one FAILED message, no
    // COMPLETE, and no cache file.
    startBox({"--web-cut-after", "100000", "--web-cuts", "10"});
    auto loader = makeLoader();
    loader->Start();
    Control c;
    loader->Enqueue(&c, m_owner, 1, 1, "/misc/plain.jpg", 1, 2, "", false);
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 1; });
    EXPECT_EQ(count(all, UM_PICTURE_FAILED), 1u);
    EXPECT_EQ(count(all, UM_PICTURE_COMPLETE), 0u);
    EXPECT_FALSE(fs::exists(m_cache.file("_misc_plain.jpg")));
}

// Fault: the picture window showing only the thumbnail of a photo, or
// waiting for the whole photo before showing anything.
TEST_F(PictureLoaderTest, LargePictureShowsTheThumbnailFirstThenTheWholeFile)
{
    startBox();
    auto loader = makeLoader();
    loader->Start();
    Control c;
    // A large request (1 where thumbnail requests pass 0) for a photo with Exif posts exactly
    // three messages in order: READY with the thumbnail, COMPLETE with the whole file, then
    // USER_ICON_LOADED.
    loader->Enqueue(&c, m_owner, 5, 3, "/photos/p010.jpg", 1, 2, "", false);
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 1; });
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].msg, UM_PICTURE_READY);
    EXPECT_TRUE(all[0].result.ready);
    EXPECT_EQ(testsupport::readFile(all[0].result.localPath + ".tmp"), thumbOf(10));
    EXPECT_EQ(all[1].msg, UM_PICTURE_COMPLETE);
    EXPECT_FALSE(all[1].result.ready);
    EXPECT_EQ(testsupport::readFile(all[1].result.localPath),
              testsupport::readFile(s_root->path() + "/photos/p010.jpg"));
    // No .part file may remain once the whole file is in place.
    EXPECT_FALSE(fs::exists(all[1].result.localPath + ".part"));
    // The file size is served exactly once, so the whole download continued from the first part
    // already fetched for the thumbnail.
    EXPECT_EQ(boxsimweb::bytesServed(m_box.output()),
              static_cast<long long>(fs::file_size(s_root->path() + "/photos/p010.jpg")))
        << "the first part is not fetched twice";
    // A stale result (older stamp, or another path asked for since) is not shown.
    EXPECT_TRUE(IsCurrentResult(all[1].result, 5, "/photos/p010.jpg"));
    // A result is current only when both the stamp and the path match the latest request: 6 is a
    // newer stamp, and p011 is another path.
    EXPECT_FALSE(IsCurrentResult(all[1].result, 6, "/photos/p010.jpg"));
    EXPECT_FALSE(IsCurrentResult(all[1].result, 5, "/photos/p011.jpg"));
}

// Fault: vault pictures asked for without the vault's token (refused by
// the box), or the token lost on the way.
TEST_F(PictureLoaderTest, VaultPicturesLoadWithTheLoadersToken)
{
    startBox({"--password", "pw-Pic-3"});
    // openVault uses the box's port and password to obtain the token. The loader does not receive
    // it until SetToken, so the first request must fail.
    const std::string token = boxsimweb::openVault(kAddress, m_port, "pw-Pic-3");
    ASSERT_FALSE(token.empty()) << m_box.output();
    auto loader = makeLoader();
    loader->Start();
    Control c;
    loader->Enqueue(&c, m_owner, 1, 1, "/.vault/v.png", 1, 2, "", false);
    auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 1; });
    EXPECT_EQ(count(all, UM_PICTURE_FAILED), 1u) << "no token, no picture";
    loader->SetToken(token);
    // Stamp 2 makes this a new request after SetToken. The picture lands under the cache name
    // _.vault_v.png.
    loader->Enqueue(&c, m_owner, 2, 1, "/.vault/v.png", 1, 2, "", false);
    all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 1; });
    EXPECT_EQ(count(all, UM_PICTURE_COMPLETE), 1u);
    EXPECT_EQ(testsupport::readFile(m_cache.file("_.vault_v.png")),
              testsupport::readFile(s_root->path() + "/.vault/v.png"));
}

// One cache-name case: a label for the test name, the box path, and the expected name.
struct NameCase {
    const char* name;
    std::string path;
    std::string cacheName;
};

class PictureCacheName : public ::testing::TestWithParam<NameCase> {};

// Fault: two box files sharing a cache file, a query changing the name, or
// a name from the box leaving the cache folder.
TEST_P(PictureCacheName, FollowsTheBoxPath)
{
    PictureLoader::Options o;
    o.cacheFolder = "/tmp/cache";
    PictureLoader loader(o);
    EXPECT_EQ(PictureLoader::CacheName(GetParam().path), GetParam().cacheName);
    // An empty name (a path that is only a query) or ".." yields no cache file, so no path outside
    // cacheFolder is ever formed.
    if (GetParam().cacheName.empty() || GetParam().cacheName == "..") {
        EXPECT_EQ(loader.CacheFile(GetParam().path), "");
    } else {
        EXPECT_EQ(loader.CacheFile(GetParam().path), "/tmp/cache/" + GetParam().cacheName);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureCacheName,
                         ::testing::Values(NameCase{"Plain", "/disk1/a/b.jpg", "_disk1_a_b.jpg"},
                                           NameCase{"QueryCut", "/d/x.jpg?token=abc", "_d_x.jpg"},
                                           NameCase{"Address", "http://127.0.0.1:13228/p.png",
                                                    "http:__127.0.0.1:13228_p.png"},
                                           NameCase{"Utf8", "/d/\xE7\x85\xA7.jpg", "_d_\xE7\x85\xA7.jpg"},
                                           NameCase{"DotDot", "..", ".."}, NameCase{"OnlyQuery", "?x", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Fault: a strip's thumbnail and the large picture of the same photo,
// fetched at the same time, write one download together and the whole
// picture comes out broken (or never complete).
TEST_F(PictureLoaderTest, ThumbnailAndLargePictureOfOnePhotoAtOnceGiveTheWholeFile)
{
    // A 30 ms delay per chunk keeps the two downloads of the same file overlapping.
    startBox({"--web-chunk-delay-ms", "30"});
    auto loader = makeLoader();
    loader->Start();
    const std::string path = "/misc/exif_big.jpg";
    const std::string bytes = testsupport::readFile(s_root->path() + path);
    // The file must be large enough that the whole download spans many chunks beyond the
    // thumbnail's first part.
    ASSERT_GT(bytes.size(), 300000u);
    for (int round = 0; round < 3; ++round) {
        takeMessages();
        std::error_code ec;
        // Every round starts from an empty cache by removing all four file variants, so each round
        // races afresh.
        for (const char* suffix : {"", ".tmp", ".part", ".sml"})
            fs::remove(m_cache.path() + "/" + PictureLoader::CacheName(path) + suffix, ec);
        Control thumb, large;
        loader->Enqueue(&thumb, m_owner, 1, 1, path, 0, 2, "drawable/pic_holder.png", true);
        // The same path is requested twice: as a thumbnail with a placeholder for one control and
        // as a large picture for another. Exactly one COMPLETE must follow, for the large one,
        // with the file identical to the source.
        loader->Enqueue(&large, m_owner, 1, 2, path, 1, 2, "", false);
        auto all = waitMessages([](const auto& m) { return count(m, UM_USER_ICON_LOADED) >= 2; });
        ASSERT_EQ(count(all, UM_PICTURE_COMPLETE), 1u) << "round " << round;
        EXPECT_EQ(count(all, UM_PICTURE_FAILED), 0u);
        for (const Posted& p : all) {
            if (p.msg == UM_PICTURE_COMPLETE) {
                EXPECT_EQ(p.result.target, &large);
                EXPECT_TRUE(testsupport::readFile(p.result.localPath) == bytes) << "round " << round;
            }
        }
    }
}
