/*
 * Implements the picture browser: a large picture label and a thumbnail strip over the viewer's
 * own copy of the picture records. Selecting an index queues the large picture with the shared
 * loader under a new stamp. TakeResult shows a reduced copy on READY. On COMPLETE it decodes the
 * whole file on a background job, bounded to the screen, and shows it only if the stamp is still
 * current. Scrolling the strip near its end requests the next folder page and appends its
 * pictures. Callbacks that cross threads hold only a weak reference through m_alive and do nothing
 * once it has expired.
 */
#include "UIView/pic_viewer.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <filesystem>

#include "UIView/file_type.h"
#include "UIView/view_text.h"
#include "base/easy_log.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxRetries = 3;
// Pixels the list arrows scroll when the strip has a range, about 2.7 thumbnails.
constexpr int kStripStep = 160;

bool present(const std::string& file)
{
    std::error_code ec;
    // The ec check matters: on error, file_size returns static_cast<uintmax_t>(-1), which would
    // pass the > 0 test.
    return !file.empty() && fs::file_size(file, ec) > 0 && !ec;
}

}  // namespace

PicViewer::PicViewer(ui::HWND window) : m_window(window), m_adapter(std::make_unique<PicWndListAdapter>(window)) {}

PicViewer::~PicViewer() = default;

void PicViewer::Attach(QWidget* root)
{
    m_root = root;
    // A new FitPictureTarget replaces the old one, dropping any image kept for an earlier label.
    m_content = FitPictureTarget(find<QLabel>("pic_content"));
    if (QLabel* content = m_content.label()) {
        // An Ignored size policy stops the pixmap's size from driving the layout, so Refit scales
        // to whatever space the label is given.
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        content->setMinimumSize(64, 64);
    }
    if (QWidget* holder = find("pic_list_holder")) {
        auto* box = new QHBoxLayout(holder);
        box->setContentsMargins(0, 0, 0, 0);
        m_strip = new PicStrip(holder);
        box->addWidget(m_strip);
        m_strip->SetAdapter(m_adapter.get());
        m_strip->onSelect = [this](int index) { selected(index); };
        m_strip->onScroll = [this] { onStripScroll(); };
    }
    for (const char* name :
         {"pic_before", "pic_after", "pic_list_before", "pic_list_after", "pic_big", "pic_view_close"})
        LocalizeToolTip(find(name));
    LocalizeText(find("pic_fail"));
}

void PicViewer::SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging)
{
    m_files = pictures;
    m_tag = ownerTag;
    m_paging = paging;
    // The list is complete when there is no next page or every record in the folder has been seen.
    // For example, seen 50 of total 50 is the last page.
    m_lastPage = paging.nextPage <= 0 || paging.seen >= paging.total;
    m_adapter->SetData(&m_files, ownerTag);
    if (m_strip) m_strip->NotifyDataChanged();
    // For an empty list the clamp yields 0, which Select rejects.
    Select(std::clamp(index, 0, std::max(0, int(m_files.size()) - 1)));
}

void PicViewer::Select(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    if (m_strip) {
        // Forced when the viewer's own index differs, so a strip that already has this index
        // selected (as after SetData) still loads the large picture.
        m_strip->Select(index, index != m_index);
    } else {
        selected(index);
    }
}

bool PicViewer::Click(const std::string& n)
{
    if (n == "pic_before") {
        TQ_LOG_M("PicWind m_before ");
        if (m_index - 1 >= 0) {
            TQ_LOG_M("PicWind m_before 11 ");
            Select(m_index - 1);
        }
    } else if (n == "pic_after") {
        TQ_LOG_M("PicWind m_after ");
        if (m_index + 1 < Count()) {
            TQ_LOG_M("PicWind m_after 11 ");
            Select(m_index + 1);
        }
    } else if (n == "pic_list_before" || n == "pic_list_after") {
        const bool left = n == "pic_list_before";
        // With a scroll range, the list arrows scroll by kStripStep. Without one, they step the
        // selection, clamped at the ends.
        if (m_strip && m_strip->ScrollBarShown()) {
            m_strip->ScrollBy(left ? -kStripStep : kStripStep);
        } else {
            Select(left ? std::max(0, m_index - 1) : std::min(Count() - 1, m_index + 1));
        }
    } else {
        return false;
    }
    return true;
}

void PicViewer::selected(int index)
{
    if (index < 0 || index >= Count()) return;
    // A new stamp makes pending results for the previous picture stale. Resetting m_wholeShown
    // lets reduced copies show again.
    m_index = index;
    m_stamp = NextPictureStamp();
    m_wholeShown = false;
    showFailure(false);
    updateTexts();
    const ZelFilePtr& file = m_files[size_t(index)];
    if (PictureLoader* loader = SharedPictureLoader())
        loader->Enqueue(&m_content, m_window, m_stamp, m_tag, file->path, 1, 2, "", false);
}

void PicViewer::Release()
{
    if (PictureLoader* loader = SharedPictureLoader()) loader->StopLargeLoads();
    for (PicItemView* item : m_adapter->Items()) item->Release();
    m_content.SetPicturePath({});
    // A whole picture still decoding is not shown any more.
    m_stamp = NextPictureStamp();
}

bool PicViewer::FailureShown() const
{
    // Checks only the label's own hidden flag, not its ancestors'.
    const QWidget* l = find("pic_fail");
    return l && !l->isHidden();
}

void PicViewer::showFailure(bool show)
{
    if (auto* l = find("pic_fail")) l->setVisible(show);
}

void PicViewer::updateTexts()
{
    if (m_index < 0 || m_index >= Count()) return;
    if (auto* l = find<QLabel>("pic_title")) ui::SetPlainText(l, Utf8Q(m_files[size_t(m_index)]->name));
    if (auto* l = find<QLabel>("pic_count"))
        l->setText(QStringLiteral("%1 / %2").arg(m_index + 1).arg(m_lastPage ? Count() : m_paging.total));
}

bool PicViewer::TakeResult(uint32_t msg, const PictureResult& result)
{
    if (result.target != &m_content) {
        // Results for other targets are offered to each thumbnail, but COMPLETE is never claimed
        // for them.
        if (msg == UM_PICTURE_COMPLETE) return false;
        for (PicItemView* item : m_adapter->Items())
            if (item->TakeResult(msg, result)) {
                if (msg == UM_PICTURE_FAILED) TQ_LOG_M("getPicErr ");
                return true;
            }
        return false;
    }
    if (msg == UM_PICTURE_FAILED) {
        TQ_LOG_M("getPicErr ");
        // Stale failures are claimed and dropped. Retries reuse the failing stamp, so their
        // results stay current.
        if (result.stamp < m_stamp) return true;
        PictureLoader* loader = SharedPictureLoader();
        if (loader && result.retry < kMaxRetries) {
            loader->Enqueue(&m_content, m_window, result.stamp, result.ownerTag, result.path, result.kind, 2,
                            "drawable/icon_pic.png", true, result.retry + 1);
        } else {
            if (!result.placeholder.empty()) m_content.SetBackgroundImage(result.placeholder);
            m_currentFile.clear();
            showFailure(true);
        }
        return true;
    }
    // A READY or COMPLETE for a path no longer on the label, or from an older selection, is
    // claimed and dropped.
    if (result.path != m_content.PicturePath() || result.stamp < m_stamp) return true;
    const std::string& local = result.localPath;
    if (msg == UM_PICTURE_COMPLETE) {
        // COMPLETE shows the downloaded file, or its .mdl companion when that file is missing,
        // decoded whole.
        const std::string file = present(local) ? local : local + ".mdl";
        if (present(file)) showFile(file, true, result.stamp);
        return true;
    }
    // Once the whole picture is up, later READY results cannot replace it with a smaller copy.
    if (m_wholeShown) return true;
    // READY shows the .sml copy. When it is missing, it is made from the .tmp file, and if that
    // copy fails, the .tmp file is shown directly.
    std::string file = local + ".sml";
    if (!present(file)) {
        std::error_code ec;
        fs::copy_file(local + ".tmp", file, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            TQ_LOG_M("Read file fail");
            file = local + ".tmp";
        }
    }
    if (present(file)) showFile(file, false, result.stamp);
    return true;
}

void PicViewer::showFile(const std::string& file, bool whole, uint64_t stamp)
{
    showFailure(false);
    if (!whole) {
        // A thumbnail or reduced copy: small enough to read here.
        m_currentFile = file;
        m_content.SetBackgroundImage(file);
        return;
    }
    // The whole picture may be many megapixels: it is decoded on a job of
    // its own, at most at the screen's size, and shown if still wanted.
    QSize bound(1920, 1080);
    QScreen* s = m_root && m_root->screen() ? m_root->screen() : QGuiApplication::primaryScreen();
    // Physical pixels: a 1920x1080 screen at ratio 1.5 gives a bound of 2880x1620.
    if (s) bound = s->size() * s->devicePixelRatio();
    const ui::HWND self = m_window;
    // The job captures the window handle, a weak reference and copies of file, bound and stamp,
    // never `this`.
    std::weak_ptr<PicViewer*> alive = m_alive;
    RunWindowJob("picture-decode", [self, alive, file, bound, stamp] {
        QImageReader reader(QString::fromStdString(file));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Only larger pictures are reduced while reading. For example, 6000x4000 against 2880x1620
        // is read at 2430x1620.
        if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
            reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
        QImage image = reader.read();
        PostToWindow(self, [alive, file, stamp, image = std::move(image)] {
            const std::shared_ptr<PicViewer*> v = alive.lock();
            // Dropped when the viewer is gone, or when a newer selection or Release has taken a
            // new stamp.
            if (!v || (*v)->m_stamp != stamp) return;
            if (image.isNull()) {
                TQ_LOG_M(" Load fail %s", file.c_str());
                return;  // the thumbnail stays
            }
            PicViewer* viewer = *v;
            viewer->m_currentFile = file;
            viewer->m_wholeShown = true;
            viewer->m_content.ShowImage(image, file);
        });
    });
}

void PicViewer::onStripScroll()
{
    if (!m_strip || m_lastPage || m_loadingMore) return;
    const QScrollBar* bar = m_strip->horizontalScrollBar();
    // The next page is requested once the bar passes 80% of its range; int64_t keeps value * 100
    // from overflowing. For example, value 900 of maximum 1100 is 81%.
    if (bar->maximum() <= 0 || int64_t(bar->value()) * 100 / bar->maximum() < 80) return;
    // Blocks further requests until applyPage runs or the request is refused.
    m_loadingMore = true;
    m_listStamp = NextPictureStamp();
    ++m_pagesAsked;
    bgops::BgRequest request;
    request.page = m_paging.nextPage;
    request.pageSize = kPageSize;
    request.sortCode = m_paging.sortCode;
    request.path = m_paging.folder;
    request.stamp = m_listStamp;
    const ui::HWND self = m_window;
    std::weak_ptr<PicViewer*> alive = m_alive;
    request.done = [self, alive](uint32_t msg, std::unique_ptr<ZelFileList> list, const bgops::BgRequest& req,
                                 int result) {
        // Held in a shared_ptr so the posted closure stays copyable.
        std::shared_ptr<ZelFileList> shared(list.release());
        const uint64_t stamp = req.stamp;
        PostToWindow(self, [alive, msg, shared, stamp, result] {
            if (const std::shared_ptr<PicViewer*> v = alive.lock()) (*v)->applyPage(msg, shared, stamp, result);
        });
    };
    // A refused request clears the flag so a later scroll can try again.
    if (m_runner->folderListing(std::move(request)) != bgops::kBgOk) m_loadingMore = false;
}

void PicViewer::applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int total)
{
    // Cleared for every reply, including stale or failed ones.
    m_loadingMore = false;
    // Only a completed listing for the latest request is applied.
    if (msg != bgops::kMsgListDone || stamp < m_listStamp) return;
    ++m_paging.nextPage;
    m_paging.total = total;
    if (list) {
        m_paging.seen += int64_t(list->size());
        // Records are copied before classifying, and only pictures are kept, as in PicturesOnly.
        for (const ZelFilePtr& f : *list) {
            if (!f) continue;
            auto copy = std::make_shared<ZelFile>(*f);
            if (ClassifyFile(*copy) == kFilePicture) m_files.push_back(std::move(copy));
        }
    }
    // Records seen, of every type, against the folder's count: a page with
    // no picture in it still counts towards the end.
    if (!list || list->empty() || m_paging.seen >= m_paging.total) m_lastPage = true;
    // The adapter is re-pointed at the grown list, and visible rows are refilled in place.
    m_adapter->SetData(&m_files, m_tag);
    if (m_strip) m_strip->NotifyDataChanged();
    updateTexts();
}

ZelFileList PicturesOnly(const ZelFileList& pictures, int index, int* at)
{
    ZelFileList shown;
    *at = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!pictures[i]) continue;
        // ClassifyFile works on a copy, and that copy is what gets stored, so the caller's records
        // are never passed to it.
        ZelFile copy = *pictures[i];
        if (ClassifyFile(copy) != kFilePicture) continue;
        if (int(i) <= index) *at = int(shown.size());
        shown.push_back(std::make_shared<ZelFile>(copy));
    }
    return shown;
}
