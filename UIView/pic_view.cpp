/*
 * Hosts the picture viewer as an overlay inside the main window. PicView builds a PicViewer over
 * its root in Init. It gives clicks from inside its own tree to the viewer first, then handles
 * enlarging and closing itself. It passes loader result messages to the viewer and frees the ones
 * the viewer claims. ToggleBig and Place set the overlay geometry by hand, remember the normal
 * rectangle while enlarged, and refit the picture after the layout has run. HostOverlayView
 * creates the hidden holder, loads the layout into it and registers the view with the window.
 */
#include "UIView/pic_view.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "media/picture_hub.h"

PicView::PicView() = default;

PicView::~PicView() = default;

void PicView::Init()
{
    // Needs both the root and the window from Attach; HostOverlayView attaches before it calls
    // Init.
    if (!m_root || !m_window) return;
    m_viewer = std::make_unique<PicViewer>(m_window->Handle());
    m_viewer->Attach(m_root);
    if (auto* b = Find<QPushButton>("pic_big")) b->setIcon(ui::SkinIcon(QStringLiteral("drawable/play_big.png")));
}

void PicView::Notify(ui::TNotifyUI& msg)
{
    // Only clicks from controls inside this overlay are handled, so same-named controls elsewhere
    // are left alone.
    if (!m_viewer || !msg.pSender || !m_root->isAncestorOf(msg.pSender) || msg.sType != "click") return;
    if (m_viewer->Click(msg.sName)) return;
    if (msg.sName == "pic_big") {
        ToggleBig();
    } else if (msg.sName == "pic_view_close") {
        CloseView();
    }
}

bool PicView::OnMessage(uint32_t msg, WPARAM wParam, LPARAM)
{
    if (msg != UM_PICTURE_READY && msg != UM_PICTURE_COMPLETE && msg != UM_PICTURE_FAILED) return false;
    // A result that is not ours stays the window's to free.
    auto* result = reinterpret_cast<PictureResult*>(wParam);
    if (!m_viewer || !result || !m_viewer->TakeResult(msg, *result)) return false;
    // Stale results the viewer claimed and ignored are freed here too.
    delete result;
    return true;
}

bool PicView::ShowPictures(const ZelFileList& pictures, int index, const PictureWindowPaging& paging, uint32_t ownerTag)
{
    if (!m_viewer) return false;
    int at = 0;
    // Non-picture records are dropped, and `at` becomes the position of the last picture at or
    // before `index`. For example, [doc, pic, pic, doc] with index 3 gives two pictures and at =
    // 1.
    const ZelFileList shown = PicturesOnly(pictures, index, &at);
    if (shown.empty()) return false;
    Show();
    m_root->raise();
    m_viewer->SetData(shown, at, ownerTag, paging);
    if (PicStrip* strip = m_viewer->Strip()) strip->ScrollToSelected();
    return true;
}

void PicView::ToggleBig()
{
    if (!m_root || !m_window) return;
    if (!m_enlarged) {
        // The normal rectangle is saved before covering the whole window.
        m_saved = m_root->geometry();
        PlaceOverlay(m_root, QRect(0, 0, m_window->width(), m_window->height()));
        m_root->raise();
    } else {
        PlaceOverlay(m_root, m_saved);
    }
    m_enlarged = !m_enlarged;
    if (QWidget* holder = Find("pic_holder3")) holder->setVisible(!m_enlarged);
    if (auto* b = Find<QPushButton>("pic_big"))
        b->setIcon(ui::SkinIcon(m_enlarged ? QStringLiteral("drawable/play_small.png")
                                           : QStringLiteral("drawable/play_big.png")));
    // The label has its new size once the layout ran.
    QTimer::singleShot(0, m_root, [this] {
        if (m_viewer) m_viewer->Refit();
    });
}

void PicView::Place(const QRect& normal)
{
    if (!m_root || !m_window) return;
    if (m_enlarged) {
        // While enlarged, a new normal rectangle is only remembered, for ToggleBig to restore
        // later.
        m_saved = normal;
        PlaceOverlay(m_root, QRect(0, 0, m_window->width(), m_window->height()));
    } else {
        PlaceOverlay(m_root, normal);
    }
    QTimer::singleShot(0, m_root, [this] {
        if (m_viewer) m_viewer->Refit();
    });
}

void PicView::CloseView()
{
    // Shrinking first puts the saved normal rectangle back for the next showing.
    if (m_enlarged) ToggleBig();
    if (m_viewer) m_viewer->Release();
    Hide();
}

void PlaceOverlay(QWidget* overlay, const QRect& rect)
{
    if (!overlay) return;
    overlay->setGeometry(rect);
}

QWidget* HostOverlayView(ui::WindowImplBase* window, ui::CustomBaseView& view, const QString& className,
                         const QString& layout)
{
    QWidget* root = window ? window->Root() : nullptr;
    if (!root) return nullptr;
    auto* holder = new QWidget(root);
    holder->setObjectName(className);
    QString error;
    QWidget* tree = ui::LoadLayout(layout, holder, &error);
    if (!tree) {
        qWarning("layout %s: %s", qPrintable(layout), qPrintable(error));
        // Deleting the holder also deletes whatever the layout loader created under it.
        delete holder;
        return nullptr;
    }
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(tree);
    // It covers what lies below it.
    tree->setAttribute(Qt::WA_StyledBackground);
    holder->setAutoFillBackground(true);
    holder->hide();
    // The holder is wired before Attach and Init run.
    window->WireNotifications(holder);
    view.Attach(holder, window);
    view.Init();
    view.ApplyStringTable();
    // The hosted list is copied, extended and set back as a whole.
    std::vector<ui::HostedView> hosted = window->HostedViews();
    hosted.push_back({className, layout, &view});
    window->SetHostedViews(std::move(hosted));
    return holder;
}
