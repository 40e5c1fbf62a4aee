/*
 * Runs the picture window: a frameless top-level window that hosts a PicViewer, passes it clicks
 * and arrow keys, and hands it the loader results that arrive as window messages. A file-scope
 * guarded pointer tracks the one open window. OpenPictureWindow closes any earlier window before
 * it builds a new one, and CurrentPictureWindow can answer without callers holding pointers.
 * Opening keeps only the pictures among the records, sets the loader's token when one is given,
 * creates the window, then passes the data and shows it maximised. Closing releases the viewer
 * first and closes the window a moment later.
 */
#include "UIView/pic_wnd.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "base/easy_log.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"

namespace {

constexpr uint32_t kSwallowed = platform::WM_USER + 98;  // 1122

// A guarded pointer reads as null once its window object is destroyed, so a window deleted
// elsewhere is never closed again through it.
QPointer<PicWnd> g_open;

}  // namespace

PicWnd::PicWnd() : ToastView(QStringLiteral("Ombrix"))
{
    // A window the desktop manages (it can be maximised), not a pointer grab.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

PicWnd::~PicWnd()
{
    // The slot is cleared only while it still names this window; a newer window registered since
    // must stay.
    if (g_open == this) g_open = nullptr;
    // A listing still out reports to a window that is gone: PostToWindow
    // drops it. The runner's listing thread is detached.
}

void PicWnd::InitWindow()
{
    resize(1000, 700);
    // The viewer finds its controls under the skin's root and builds its strip here.
    m_viewer.Attach(Root());
    updateBigIcon();
}

void PicWnd::SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging)
{
    TQ_LOG_M("WININIT Width:%d", width());
    m_viewer.SetData(pictures, index, ownerTag, paging);
}

void PicWnd::Notify(ui::TNotifyUI& msg)
{
    // The base handles every message first. On windowinit the strip is scrolled to the selected
    // picture and redrawn, and nothing else runs.
    ui::WindowImplBase::Notify(msg);
    const std::string& n = msg.sName;
    if (msg.sType == "windowinit") {
        if (PicStrip* strip = m_viewer.Strip()) {
            strip->ScrollToSelected();
            strip->NotifyDataChanged();
        }
        return;
    }
    // Anything that is not a click stops here, and so do the clicks the viewer owns (previous,
    // next and the strip's arrows).
    if (msg.sType != "click" || m_viewer.Click(n)) return;
    if (n == "pic_big") {
        ToggleBig();
    } else if (n == "pic_view_close") {
        CloseViewer();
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
    // A second close request, such as Escape after the close button, returns at once, so Release
    // and the timer run only once.
    if (m_closing) return;
    m_closing = true;
    m_viewer.Release();
    // A short grace for the stopped loads, without holding the thread.
    QTimer::singleShot(100, this, [this] { Close(ui::IDOK); });
}

void PicWnd::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Left:
            // The index is not bounded here; at the ends PicViewer::Select gets -1 or Count().
            Select(SelectedIndex() - 1);
            return;
        case Qt::Key_Right:
            Select(SelectedIndex() + 1);
            return;
        default:
            ToastView::keyPressEvent(event);
    }
}

void PicWnd::resizeEvent(QResizeEvent* event)
{
    ToastView::resizeEvent(event);
    // The label has its new size once the layout ran.
    QTimer::singleShot(0, this, [this] { m_viewer.Refit(); });
    updateBigIcon();
}

void PicWnd::changeEvent(QEvent* event)
{
    ToastView::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) updateBigIcon();
}

ui::LRESULT PicWnd::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    switch (msg) {
        case UM_PICTURE_READY:
        case UM_PICTURE_COMPLETE:
        case UM_PICTURE_FAILED: {
            // Each message carries its own result; it is ours to free.
            std::unique_ptr<PictureResult> result(reinterpret_cast<PictureResult*>(wParam));
            // TakeResult's answer is ignored: a result for neither the picture nor the strip is
            // still freed and marked handled.
            if (result) m_viewer.TakeResult(msg, *result);
            handled = true;
            return 0;
        }
        // This message is marked handled with no action, so the base class never sees it.
        case kSwallowed:
            handled = true;
            return 0;
        default:
            return ToastView::HandleMessage(msg, wParam, lParam, handled);
    }
}

PicWnd* CurrentPictureWindow() { return g_open.data(); }

PicWnd* OpenPictureWindow(const ZelFileList& pictures, int index, const std::string& token,
                          const PictureWindowPaging& paging, uint32_t ownerTag)
{
    int at = 0;
    // The value in at is the index counted among the pictures only; for example, records
    // [document, picture, picture] with index 2 give two shown and at 1.
    const ZelFileList shown = PicturesOnly(pictures, index, &at);
    if (shown.empty()) return nullptr;
    // The earlier window is closed before the new one is created, so at most one is open.
    if (g_open) {
        g_open->Close(ui::IDOK);
        g_open = nullptr;
    }
    if (!token.empty())
        if (PictureLoader* loader = SharedPictureLoader()) loader->SetToken(token);
    auto* wnd = new PicWnd();
    // On failure the new window is deleted here, and g_open stays null because the old window was
    // already closed.
    if (!wnd->Create(QStringLiteral("Ombrix"))) {
        delete wnd;
        return nullptr;
    }
    // The window is registered before SetData, so CurrentPictureWindow already finds it while it
    // fills.
    g_open = wnd;
    if (ui::WindowImplBase* front = ui::FrontWindowObject()) wnd->setWindowIcon(front->windowIcon());
    wnd->SetData(shown, at, ownerTag, paging);
    wnd->CenterWindow();
    wnd->showMaximized();
    wnd->activateWindow();
    return wnd;
}
