#include "UIView/pic_wnd.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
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
constexpr uint32_t kSwallowed = platform::WM_USER + 98;  // 1122
constexpr int kStripStep = 160;

QPointer<PicWnd> g_open;

bool present(const std::string& file)
{
    std::error_code ec;
    return !file.empty() && fs::file_size(file, ec) > 0 && !ec;
}

}  // namespace

PicWnd::PicWnd() : ToastView(QStringLiteral("Ombrix"))
{
    // A window the desktop manages (it can be maximised), not a pointer grab.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_adapter = std::make_unique<PicWndListAdapter>(Handle());
}

PicWnd::~PicWnd()
{
    if (g_open == this) g_open = nullptr;
    // A listing still out reports to a window that is gone: PostToWindow
    // drops it. The runner's listing thread is detached.
}

void PicWnd::InitWindow()
{
    resize(1000, 700);
    m_content = FitPictureTarget(Find<QLabel>("pic_content"));
    if (QLabel* content = m_content.label()) {
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        content->setMinimumSize(64, 64);
    }
    if (QWidget* holder = Find("pic_list_holder")) {
        auto* box = new QHBoxLayout(holder);
        box->setContentsMargins(0, 0, 0, 0);
        m_strip = new PicStrip(holder);
        box->addWidget(m_strip);
        m_strip->SetAdapter(m_adapter.get());
        m_strip->onSelect = [this](int index) { SendNotify("itemselect", m_strip, ui::WPARAM(index)); };
        m_strip->onScroll = [this] { SendNotify("scroll", m_strip); };
    }
    for (const char* name :
         {"pic_before", "pic_after", "pic_list_before", "pic_list_after", "pic_big", "pic_view_close"})
        LocalizeToolTip(Find(name));
    LocalizeText(Find("pic_fail"));
    updateBigIcon();
}

void PicWnd::SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging)
{
    m_files = pictures;
    m_tag = ownerTag;
    m_paging = paging;
    m_lastPage = paging.nextPage <= 0 || paging.seen >= paging.total;
    m_adapter->SetData(&m_files, ownerTag);
    if (m_strip) m_strip->NotifyDataChanged();
    TQ_LOG_M("WININIT Width:%d", width());
    Select(std::clamp(index, 0, std::max(0, int(m_files.size()) - 1)));
}

void PicWnd::Select(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    if (m_strip) {
        m_strip->Select(index, index != m_index);
    } else {
        ui::TNotifyUI msg{"itemselect", "pic_list", nullptr, ui::WPARAM(index), 0};
        Notify(msg);
    }
}

void PicWnd::Notify(ui::TNotifyUI& msg)
{
    ui::WindowImplBase::Notify(msg);
    const std::string& n = msg.sName;
    if (msg.sType == "windowinit") {
        if (m_strip) {
            m_strip->ScrollToSelected();
            m_strip->NotifyDataChanged();
        }
        return;
    }
    if (msg.sType == "click") {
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
            if (m_strip && m_strip->ScrollBarShown()) {
                m_strip->ScrollBy(left ? -kStripStep : kStripStep);
            } else {
                Select(left ? std::max(0, m_index - 1) : std::min(Count() - 1, m_index + 1));
            }
        } else if (n == "pic_big") {
            ToggleBig();
        } else if (n == "pic_view_close") {
            CloseViewer();
        }
        return;
    }
    if (msg.sType == "scroll" && n == "pic_list") {
        onStripScroll();
        return;
    }
    if (msg.sType == "itemselect" && n == "pic_list") {
        const int index = int(msg.wParam);
        if (index < 0 || index >= Count()) return;
        m_index = index;
        m_stamp = NextPictureStamp();
        m_wholeShown = false;
        showFailure(false);
        updateTexts();
        const ZelFilePtr& file = m_files[size_t(index)];
        if (PictureLoader* loader = SharedPictureLoader())
            loader->Enqueue(&m_content, Handle(), m_stamp, m_tag, file->path, 1, 2, "", false);
    }
}

void PicWnd::ToggleBig()
{
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
    updateBigIcon();
}

void PicWnd::updateBigIcon()
{
    if (auto* b = Find<QPushButton>("pic_big"))
        b->setIcon(ui::SkinIcon(isMaximized() ? QStringLiteral("drawable/play_small.png")
                                              : QStringLiteral("drawable/play_big.png")));
}

void PicWnd::CloseViewer()
{
    if (m_closing) return;
    m_closing = true;
    if (PictureLoader* loader = SharedPictureLoader()) loader->StopLargeLoads();
    for (PicItemView* item : m_adapter->Items()) item->Release();
    m_content.SetPicturePath({});
    // A short grace for the stopped loads, without holding the thread.
    QTimer::singleShot(100, this, [this] { Close(ui::IDOK); });
}

void PicWnd::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Left:
            Select(m_index - 1);
            return;
        case Qt::Key_Right:
            Select(m_index + 1);
            return;
        default:
            ToastView::keyPressEvent(event);
    }
}

void PicWnd::resizeEvent(QResizeEvent* event)
{
    ToastView::resizeEvent(event);
    // The label has its new size once the layout ran.
    QTimer::singleShot(0, this, [this] { m_content.Refit(); });
    updateBigIcon();
}

void PicWnd::changeEvent(QEvent* event)
{
    ToastView::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) updateBigIcon();
}

bool PicWnd::FailureShown() const
{
    const QWidget* l = Find("pic_fail");
    return l && !l->isHidden();
}

void PicWnd::showFailure(bool show)
{
    if (auto* l = Find("pic_fail")) l->setVisible(show);
}

void PicWnd::updateTexts()
{
    if (m_index < 0 || m_index >= Count()) return;
    if (auto* l = Find<QLabel>("pic_title")) ui::SetPlainText(l, Utf8Q(m_files[size_t(m_index)]->name));
    if (auto* l = Find<QLabel>("pic_count"))
        l->setText(QStringLiteral("%1 / %2").arg(m_index + 1).arg(m_lastPage ? Count() : m_paging.total));
}

ui::LRESULT PicWnd::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    switch (msg) {
        case UM_PICTURE_READY:
        case UM_PICTURE_COMPLETE:
        case UM_PICTURE_FAILED: {
            // Each message carries its own result; it is ours to free.
            std::unique_ptr<PictureResult> result(reinterpret_cast<PictureResult*>(wParam));
            if (result) takeResult(msg, *result);
            handled = true;
            return 0;
        }
        case kSwallowed:
            handled = true;
            return 0;
        default:
            return ToastView::HandleMessage(msg, wParam, lParam, handled);
    }
}

void PicWnd::takeResult(uint32_t msg, const PictureResult& result)
{
    if (result.target != &m_content) {
        if (msg == UM_PICTURE_FAILED) TQ_LOG_M("getPicErr ");
        if (msg == UM_PICTURE_COMPLETE) return;
        for (PicItemView* item : m_adapter->Items())
            if (item->TakeResult(msg, result)) return;
        return;
    }
    if (msg == UM_PICTURE_FAILED) {
        TQ_LOG_M("getPicErr ");
        if (result.stamp < m_stamp) return;
        PictureLoader* loader = SharedPictureLoader();
        if (loader && result.retry < kMaxRetries) {
            loader->Enqueue(&m_content, Handle(), result.stamp, result.ownerTag, result.path, result.kind, 2,
                            "drawable/icon_pic.png", true, result.retry + 1);
        } else {
            if (!result.placeholder.empty()) m_content.SetBackgroundImage(result.placeholder);
            m_currentFile.clear();
            showFailure(true);
        }
        return;
    }
    if (result.path != m_content.PicturePath() || result.stamp < m_stamp) return;
    const std::string& local = result.localPath;
    if (msg == UM_PICTURE_COMPLETE) {
        const std::string file = present(local) ? local : local + ".mdl";
        if (present(file)) showFile(file, true, result.stamp);
        return;
    }
    if (m_wholeShown) return;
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
}

void PicWnd::showFile(const std::string& file, bool whole, uint64_t stamp)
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
    if (QScreen* s = screen()) bound = s->size() * s->devicePixelRatio();
    const ui::HWND self = Handle();
    RunWindowJob("picture-decode", [self, file, bound, stamp] {
        QImageReader reader(QString::fromStdString(file));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
            reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
        QImage image = reader.read();
        PostToWindow(self, [self, file, stamp, image = std::move(image)] {
            auto* w = dynamic_cast<PicWnd*>(ui::FromHandle(self));
            if (!w || w->m_stamp != stamp) return;
            if (image.isNull()) {
                TQ_LOG_M(" Load fail %s", file.c_str());
                return;  // the thumbnail stays
            }
            w->m_currentFile = file;
            w->m_wholeShown = true;
            w->m_content.ShowImage(image, file);
        });
    });
}

void PicWnd::onStripScroll()
{
    if (!m_strip || m_lastPage || m_loadingMore) return;
    const QScrollBar* bar = m_strip->horizontalScrollBar();
    if (bar->maximum() <= 0 || int64_t(bar->value()) * 100 / bar->maximum() < 80) return;
    m_loadingMore = true;
    m_listStamp = NextPictureStamp();
    ++m_pagesAsked;
    bgops::BgRequest request;
    request.page = m_paging.nextPage;
    request.pageSize = kPageSize;
    request.sortCode = m_paging.sortCode;
    request.path = m_paging.folder;
    request.stamp = m_listStamp;
    const ui::HWND self = Handle();
    request.done = [self](uint32_t msg, std::unique_ptr<ZelFileList> list, const bgops::BgRequest& req, int result) {
        std::shared_ptr<ZelFileList> shared(list.release());
        const uint64_t stamp = req.stamp;
        PostToWindow(self, [self, msg, shared, stamp, result] {
            if (auto* w = dynamic_cast<PicWnd*>(ui::FromHandle(self))) w->applyPage(msg, shared, stamp, result);
        });
    };
    if (m_runner->folderListing(std::move(request)) != bgops::kBgOk) m_loadingMore = false;
}

void PicWnd::applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int total)
{
    m_loadingMore = false;
    if (msg != bgops::kMsgListDone || stamp < m_listStamp) return;
    ++m_paging.nextPage;
    m_paging.total = total;
    if (list) {
        m_paging.seen += int64_t(list->size());
        for (const ZelFilePtr& f : *list) {
            if (!f) continue;
            auto copy = std::make_shared<ZelFile>(*f);
            if (ClassifyFile(*copy) == kFilePicture) m_files.push_back(std::move(copy));
        }
    }
    // Records seen, of every type, against the folder's count: a page with
    // no picture in it still counts towards the end.
    if (!list || list->empty() || m_paging.seen >= m_paging.total) m_lastPage = true;
    m_adapter->SetData(&m_files, m_tag);
    if (m_strip) m_strip->NotifyDataChanged();
    updateTexts();
}

PicWnd* CurrentPictureWindow() { return g_open.data(); }

PicWnd* OpenPictureWindow(const ZelFileList& pictures, int index, const std::string& token,
                          const PictureWindowPaging& paging, uint32_t ownerTag)
{
    ZelFileList shown;
    int at = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!pictures[i]) continue;
        ZelFile copy = *pictures[i];
        if (ClassifyFile(copy) != kFilePicture) continue;
        if (int(i) <= index) at = int(shown.size());
        shown.push_back(std::make_shared<ZelFile>(copy));
    }
    if (shown.empty()) return nullptr;
    if (g_open) {
        g_open->Close(ui::IDOK);
        g_open = nullptr;
    }
    if (!token.empty())
        if (PictureLoader* loader = SharedPictureLoader()) loader->SetToken(token);
    auto* wnd = new PicWnd();
    if (!wnd->Create(QStringLiteral("Ombrix"))) {
        delete wnd;
        return nullptr;
    }
    g_open = wnd;
    if (ui::WindowImplBase* front = ui::FrontWindowObject()) wnd->setWindowIcon(front->windowIcon());
    wnd->SetData(shown, at, ownerTag, paging);
    wnd->CenterWindow();
    wnd->showMaximized();
    wnd->activateWindow();
    return wnd;
}
