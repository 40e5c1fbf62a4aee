/*
 * Implements a browser tab over a box's folders, with a list layout and a tile layout that show
 * one shared vector of file records loaded page by page from background workers. FolderTabView
 * owns m_files and the parallel m_selected flags. The two adapters build, warm and recycle row
 * widgets, and each row holds FolderListItemView objects that bind one record and post window
 * messages back when their buttons are clicked. Listing, search, rename and download results come
 * back through queued calls, posted window closures or window jobs, and they check m_alive, and
 * page stamps where they carry them, before they touch the view. Renames and new folders pass
 * through StartRename, FinishEdit and applyEdit, all keyed by m_renameIndex.
 */
#include "UIView/folder_tab_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <set>

#include "UIView/entry_order.h"
#include "UIView/file_op_windows.h"
#include "UIView/file_type.h"
#include "UIView/pic_item_view.h"
#include "UIView/pic_wnd.h"
#include "UIView/rb_menu.h"
#include "UIView/share_views.h"
#include "UIView/upload_view.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "base/file_chooser.h"
#include "facade/zel_files.h"
#include "facade/zel_session.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "media/player/play_view.h"
#include "platform/tick.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tq_client/file_task/local_name.h"
#include "transfers/online_edit/online_edit.h"

using namespace views;

namespace {

// List row height in pixels. It is handed to the list adapter and also sets how many list rows
// warmRows prebuilds.
constexpr int kRowHeight = 44;
// Tile width. The per-row count and the tile hit test both add 8 px of spacing to it, so each
// column is 140 px.
constexpr int kTileWidth = 132;
// Height of one tile line. The tile widget itself is fixed 8 px shorter, at 132 px.
constexpr int kTileHeight = 140;

// Converts a wide string to UTF-8 through QString, for the FormatLang arguments.
std::string narrow(const std::wstring& w)
{
    return QString::fromStdWString(w).toStdString();
}

// Gives the parent folder: "/a/b" gives "/a", while "/a" (slash at 0) and a path with no slash
// both give "/".
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Joins without doubling the root slash: ("/", "x") gives "/x" and ("/a", "x") gives "/a/x".
std::string joinPath(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// True when `path` is `folder` or lies below it.
bool within(const std::string& path, const std::string& folder)
{
    // The '/' test keeps sibling names apart: with folder "/a", "/a/b" is inside but "/ab" is not.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// Sort arrow for a header label: an even mode shows the up arrow and an odd mode the down arrow.
// An inactive column has its pixmap cleared.
void setArrow(QLabel* label, int mode, bool active)
{
    if (!label) return;
    if (!active) {
        label->clear();
        return;
    }
    label->setPixmap(ui::SkinPixmap(mode % 2 == 0 ? QStringLiteral("drawable/up.png") : QStringLiteral("drawable/down.png"))
                         .scaled(10, 10, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// File-type icons at the size a row shows them, drawn once each.
QPixmap typeIcon(int kind, int size)
{
    // The static cache is keyed by (kind, size) and never evicted. Rows ask for 64 px tile icons
    // and 28 px list icons, so it holds at most two entries per kind.
    static std::map<std::pair<int, int>, QPixmap> cache;
    QPixmap& slot = cache[{kind, size}];
    if (slot.isNull()) {
        slot = ui::SkinPixmap(FileTypeIcon(kind)).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return slot;
}

// Enter and leave of an item widget show and hide its button bar.
class HoverFilter : public QObject {
public:
    HoverFilter(FolderListItemView* item, QObject* parent) : QObject(parent), m_item(item) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) {
            m_item->SetHoverRequest(true);
        } else if (event->type() == QEvent::Leave) {
            m_item->SetHoverRequest(false);
        }
        // Returning false lets the enter or leave event go on to the item widget as usual.
        return false;
    }

private:
    FolderListItemView* m_item;
};

// A resized tile list lays its tiles out again.
class ResizeFilter : public QObject {
public:
    ResizeFilter(FolderTabView* view, QObject* parent) : QObject(parent), m_view(view) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Any resize of the tile viewport may change how many tiles fit on a line, so Relayout
        // recounts them.
        if (event->type() == QEvent::Resize) m_view->Relayout();
        return false;
    }

private:
    FolderTabView* m_view;
};

// The list's own keys; an open rename editor keeps its keys.
class ListKeyFilter : public QObject {
public:
    ListKeyFilter(FolderTabView* view, QObject* parent) : QObject(parent), m_view(view) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning true swallows the key. HandleListKey returns false while a name editor is
        // open, so the editor receives its keys.
        return event->type() == QEvent::KeyPress && m_view->HandleListKey(*static_cast<QKeyEvent*>(event));
    }

private:
    FolderTabView* m_view;
};

}  // namespace

// Hover goes through the owner, which may refuse it while several items are selected, the item is
// being edited, or its open progress shows.
void FolderListItemView::SetHoverRequest(bool hover)
{
    m_owner->HoverItem(this, hover);
}

// ---- FolderListItemView ----------------------------------------------------

FolderListItemView::FolderListItemView(FolderTabView* owner, int style, QWidget* tree) : m_owner(owner), m_style(style)
{
    // m_root is the row or tile widget this item binds to. The Find lookups below resolve the
    // named child controls.
    m_root = tree;
    m_window = owner->window();
    // Style 1 is the tile made by the tile adapter. Other styles are list rows with a checkbox, a
    // button bar and a rename button.
    if (style == 1) {
        if (auto* cb = Find<QCheckBox>("folder_tile_cb")) {
            QObject::connect(cb, &QCheckBox::clicked, tree, [this](bool on) {
                // m_index is read when the click happens, so a recycled row posts the index it is
                // bound to at that moment. OnMessage turns wParam into the on/off state and lParam
                // into the index.
                platform::PostMessage(m_owner->window()->Handle(), UM_ITEM_SELECT, on ? 1 : 0, m_index);
            });
        }
    } else {
        if (auto* cb = Find<QCheckBox>("folder_list_item_cb")) {
            QObject::connect(cb, &QCheckBox::clicked, tree, [this](bool on) {
                platform::PostMessage(m_owner->window()->Handle(), UM_ITEM_SELECT, on ? 1 : 0, m_index);
            });
        }
        // Maps each row button to the message it posts and its lParam. The three move buttons
        // share UM_FILE_MOVE and differ only by lParam 0, 1 or 2.
        const std::pair<const char*, std::pair<uint32_t, intptr_t>> buttons[] = {
            {"folder_list_item_download", {UM_FILE_DOWNLOAD, 0}}, {"folder_list_item_copy", {UM_FILE_COPY, 0}},
            {"folder_list_item_delete", {UM_FILE_DELETE, 0}},     {"folder_list_item_move", {UM_FILE_MOVE, 0}},
            {"folder_list_item_movein", {UM_FILE_MOVE, 1}},       {"folder_list_item_moveout", {UM_FILE_MOVE, 2}},
            {"folder_list_item_share", {UM_FILE_SHARE, 0}},
        };
        for (const auto& [name, what] : buttons) {
            if (auto* b = Find<QPushButton>(name)) {
                const auto [msg, lp] = what;
                // Every button posts with the bound record attached, so the action applies to this
                // row rather than to the current selection.
                QObject::connect(b, &QPushButton::clicked, tree, [this, msg, lp] { postWithRecord(msg, lp); });
            }
        }
        if (auto* b = Find<QPushButton>("folder_list_item_rename")) {
            QObject::connect(b, &QPushButton::clicked, tree, [this] { m_owner->StartRename(m_index); });
        }
    }
    // The cancel button of the open-progress area, under its list name and its tile name.
    // Whichever exists cancels the open of this index.
    for (const char* name : {"folder_down_cancel", "folder_title_down_cancel"}) {
        if (auto* b = Find<QPushButton>(name))
            QObject::connect(b, &QPushButton::clicked, tree, [this] { m_owner->CancelOpen(m_index); });
    }
    if (QLineEdit* edit = Edit()) {
        QObject::connect(edit, &QLineEdit::editingFinished, tree, [this] {
            // Ignored when no edit is open. m_ending also blocks a second editingFinished raised
            // while FinishEdit is still running for this one.
            if (!m_editing || m_ending) return;
            m_ending = true;
            m_owner->FinishEdit(m_index, QUtf8(Edit()->text()));
            m_ending = false;
        });
    }
    tree->setAttribute(Qt::WA_Hover);
    // The filter's parent is the row widget, so the filter is deleted with it.
    tree->installEventFilter(new HoverFilter(this, tree));
}

QLineEdit* FolderListItemView::Edit() const
{
    // The name editor's object name depends on the style. Bind, BeginEdit and the owner's rename
    // code all find it through here.
    return Find<QLineEdit>(m_style == 1 ? "folder_tile_item_name_edit" : "folder_list_item_name_edit");
}

void FolderListItemView::postWithRecord(uint32_t msg, intptr_t lParam)
{
    // Without a bound record nothing is posted. The heap-held ZelFilePtr copy becomes wParam, and
    // OnMessage's takeRecord takes ownership of it and frees it.
    if (!m_file) return;
    platform::PostMessage(m_owner->window()->Handle(), msg, reinterpret_cast<ui::WPARAM>(new ZelFilePtr(m_file)), lParam);
}

void FolderListItemView::Bind(const ZelFilePtr& file, int index, bool selected)
{
    // same is true when the row is rebound to the record and index it already shows. Only a change
    // of record resets the hover bar below.
    const bool same = m_file == file && m_index == index;
    m_file = file;
    m_index = index;
    // A null record, such as an index past the loaded files or a tile slot past the end, hides the
    // whole widget.
    if (!file) {
        m_root->setVisible(false);
        return;
    }
    m_root->setVisible(true);
    const QString name = Utf8Q(file->name);
    // Tiles draw type icons at 64 px and list rows at 28 px. A picture file may later replace the
    // icon with its thumbnail.
    const QPixmap icon = typeIcon(file->kind, m_style == 1 ? 64 : 28);
    if (m_style == 1) {
        showIcon(*file, icon);
        if (auto* l = Find<QLabel>("folder_tile_name")) {
            // A tile name is elided in the middle to the label width less 4 px. The tooltip keeps
            // the full name.
            l->setText(l->fontMetrics().elidedText(name, Qt::ElideMiddle, l->width() - 4));
            l->setToolTip(name);
        }
        if (auto* cb = Find<QCheckBox>("folder_tile_cb")) {
            cb->setChecked(selected);
            // Disks cannot be selected: a tile hides their checkbox and a list row disables it.
            cb->setVisible(file->kind != kFileDisk);
        }
    } else {
        showIcon(*file, icon);
        if (auto* l = Find<QLabel>("folder_list_item_name")) {
            l->setText(name);
            l->setToolTip(name);
        }
        if (auto* cb = Find<QCheckBox>("folder_list_item_cb")) {
            cb->setChecked(selected);
            cb->setEnabled(file->kind != kFileDisk);
        }
        QString size;
        if (file->kind == kFileDisk) {
            // A disk record's size and available values are scaled by 1024 before formatting. The
            // text shows free space first, then the total.
            const int64_t total = file->size * 1024;
            const int64_t free = file->available * 1024;
            size = Utf8Q(FormatLang("TQ_UI_MSG_FOLDER_ITEM_DISK",
                                    {narrow(base::CompactSizeText(free)), narrow(base::CompactSizeText(total))}));
        } else if (!IsFolderType(file->kind)) {
            size = QString::fromStdWString(base::SizeText(file->size));
        }
        if (auto* l = Find<QLabel>("folder_list_item_size")) l->setText(size);
        if (auto* l = Find<QLabel>("folder_list_item_time"))
            l->setText(file->date > 0 ? QString::fromStdWString(base::TimeText(file->date)) : QString());
        if (auto* bar = Find<QProgressBar>("folder_list_item_disk")) {
            bar->setVisible(file->kind == kFileDisk);
            if (file->kind == kFileDisk && file->size > 0) {
                // Percentage used, truncated. For example, size 1000 and available 250 give 75.
                // The "warn" property turns on at 91 or more, for the stylesheet to match.
                const int used = int((file->size - file->available) * 100 / file->size);
                bar->setValue(used);
                bar->setProperty("warn", used >= 91);
            }
        }
        // Hover resets only when the row now shows a different record, so a rebind of the same row
        // keeps its button bar.
        if (!same) SetHover(false);
    }
    // A new style only when the look changes: styling a row is the dearest
    // step of showing it.
    if (m_root->property("selected").toBool() != selected) {
        // Changing a dynamic property does not restyle a widget by itself. Unpolish and polish
        // make the stylesheet read the new "selected" value.
        m_root->setProperty("selected", selected);
        m_root->style()->unpolish(m_root);
        m_root->style()->polish(m_root);
    }
    // The rename index lives in the owner. A recycled widget whose new index is not the one being
    // renamed closes its editor.
    const bool editing = m_owner->RenameIndex() == index;
    if (!editing && m_editing) EndEdit();
    int percent = 0;
    std::string failText;
    const bool opening = m_owner->OpenState(file->path, percent, failText);
    // The progress area is updated when this file is opening, and also when it was shown before,
    // so that it gets hidden once the open is over.
    if (opening || m_openShown) ShowOpenProgress(opening, percent, failText);
}

void FolderListItemView::showIcon(const ZelFile& file, const QPixmap& icon)
{
    // Thumbnails go into the icon label for pictures when a shared picture loader exists. Every
    // other kind gets the plain type icon.
    QLabel* label = Find<QLabel>(m_style == 1 ? "folder_tile_icon" : "folder_list_item_pic");
    if (!label) return;
    // The picture target is created once per item, on the first bind, and is tied to this item's
    // icon label.
    if (!m_thumb) m_thumb = std::make_unique<LabelPictureTarget>(label);
    PictureLoader* loader = SharedPictureLoader();
    const bool picture = file.kind == kFilePicture && loader;
    // A recycled row showing the same picture keeps its thumbnail.
    if (picture && m_thumb->PicturePath() == file.path) return;
    // The thumbnail counts as shown only after TakePicture applies a ready result.
    m_thumbShown = false;
    if (!picture) {
        // Clearing the target's path means the next bind to a picture no longer matches the early
        // return above, so that picture is requested again.
        m_thumb->SetPicturePath({});
        m_thumb->SetBackgroundImage({});
        label->setPixmap(icon);
        return;
    }
    // A new stamp for every request. TakePicture passes it to Apply along with the result.
    m_thumbStamp = NextPictureStamp();
    loader->Enqueue(m_thumb.get(), m_owner->window()->Handle(), m_thumbStamp, 0, file.path, 0, 2,
                    FileTypeIcon(kFilePicture).toStdString(), true);
}

bool FolderListItemView::TakePicture(uint32_t msg, const PictureResult& result)
{
    // Returns true for any result aimed at this item's target, even a failure, so the owner stops
    // looking through the other items.
    if (!m_thumb || result.target != m_thumb.get()) return false;
    if (msg == UM_PICTURE_READY && m_thumb->Apply(result, m_thumbStamp)) m_thumbShown = true;
    if (msg == UM_PICTURE_FAILED) TQ_LOG_M("getPicErr");
    return true;
}

void FolderListItemView::ForgetPicture()
{
    // After CancelAll a half-loaded thumbnail would otherwise match showIcon's early return
    // forever. Clearing the path makes the next bind ask again.
    if (m_thumb) m_thumb->SetPicturePath({});
}

void FolderListItemView::ShowOpenProgress(bool show, int percent, const std::string& failText)
{
    // Remembered so that Bind and refreshOpening know to call again and hide the area once the
    // open ends.
    m_openShown = show;
    if (m_style == 1) {
        if (auto* bar = Find<QProgressBar>("folder_title_down_progress")) {
            // Tile: the bar is shown only while opening without failure. A failure is put in the
            // name's tooltip instead.
            bar->setVisible(show && failText.empty());
            bar->setValue(percent);
        }
        if (auto* b = Find("folder_title_down_cancel")) b->setVisible(show);
        if (auto* l = Find("folder_tile_name"); l && show && !failText.empty()) l->setToolTip(Utf8Q(failText));
        return;
    }
    // Only styles 0 and 1 have an open-progress area.
    if (m_style != 0) return;
    // List row: the hover button bar would cover the progress box, so it is hidden first.
    if (show) SetHover(false);
    if (auto* box = Find("folder_down_item")) box->setVisible(show);
    if (auto* bar = Find<QProgressBar>("folder_down_progress")) {
        // On failure the bar is hidden and the message label carries the failure text. With an
        // empty text the message is blanked.
        bar->setVisible(failText.empty());
        bar->setValue(percent);
    }
    SetControlText(Find("folder_down_msg"), failText);
    // Size and time give way to the progress box while it shows.
    for (const char* name : {"folder_list_item_sizebox", "folder_list_item_time"}) {
        if (auto* w = Find(name)) w->setVisible(!show);
    }
}

void FolderListItemView::SetHover(bool hover)
{
    // Only list rows have a hover button bar. While it shows it takes the place of the size and
    // time labels.
    if (m_style != 0) return;
    auto* bar = Find("folder_list_item_btnv");
    if (!bar) return;
    // The bar needs a hover, no open editor, a bound record and a kind other than disk.
    const bool show = hover && !m_editing && m_file && m_file->kind != kFileDisk;
    bar->setVisible(show);
    if (auto* l = Find("folder_list_item_size")) l->setVisible(!show);
    if (auto* l = Find("folder_list_item_time")) l->setVisible(!show);
}

// Hides the name label and shows the editor in its place, with the whole current name selected.
// The create flag is stored as a property on the editor.
void FolderListItemView::BeginEdit(bool create)
{
    QLineEdit* edit = Edit();
    if (!edit || !m_file) return;
    m_editing = true;
    // The button bar must not stay over the editor.
    SetHover(false);
    edit->setProperty("create", create);
    edit->setText(Utf8Q(m_file->name));
    if (auto* l = Find(m_style == 1 ? "folder_tile_name" : "folder_list_item_name")) l->hide();
    edit->show();
    edit->setFocus();
    edit->selectAll();
}

void FolderListItemView::EndEdit()
{
    // Only the widgets change here. m_renameIndex and any pending new-folder row belong to the
    // owner's CancelEdit and applyEdit.
    m_editing = false;
    if (QLineEdit* edit = Edit()) edit->hide();
    if (auto* l = Find(m_style == 1 ? "folder_tile_name" : "folder_list_item_name")) l->show();
}

// ---- adapters --------------------------------------------------------------

QWidget* CFolderEncryptListAdapter::makeRow(QWidget* parent)
{
    // Builds one list row from the layout template. It returns null when the template fails to
    // build, and GetView then returns null too.
    QWidget* row = m_template.Build(parent);
    if (!row) return nullptr;
    row->setAttribute(Qt::WA_StyledBackground);
    m_owner->window()->WireNotifications(row);
    // Each row widget maps to its own FolderListItemView, and the adapter owns both for its
    // lifetime.
    m_items[row] = std::make_unique<FolderListItemView>(m_owner, m_style, row);
    return row;
}

// Prebuilds one hidden row for GetView to take later. Polishing and laying it out now moves that
// styling cost out of the first scroll.
void CFolderEncryptListAdapter::WarmOne(QWidget* viewport)
{
    QWidget* row = makeRow(viewport);
    if (!row) return;
    row->hide();
    row->ensurePolished();
    if (row->layout()) row->layout()->activate();
    m_spare.push_back(row);
}

QWidget* CFolderEncryptListAdapter::GetView(QWidget* recycled, int index, QWidget* list)
{
    // A request with no widget to recycle takes a warmed spare before building a new row.
    if (!recycled && !m_spare.empty()) {
        recycled = m_spare.back();
        m_spare.pop_back();
    }
    if (!recycled) recycled = makeRow(list);
    if (!recycled) return nullptr;
    FolderListItemView* item = m_items[recycled].get();
    // An index past m_count or past the file vector binds null, which hides the row.
    const bool inRange = size_t(index) < m_count && size_t(index) < m_files->size();
    item->Bind(inRange ? (*m_files)[size_t(index)] : nullptr, index, m_owner->IsSelected(index));
    // A row scrolled back in over the file being renamed reopens its editor, since the widget that
    // had it may have been recycled.
    if (m_owner->RenameIndex() == index && !item->Editing()) item->BeginEdit(false);
    return recycled;
}

FolderListItemView* CFolderEncryptListAdapter::ItemAt(int index) const
{
    // Only visible rows count: hidden spares and recycled rows may still carry an older index.
    for (const auto& [w, item] : m_items) {
        if (item->Index() == index && w->isVisible()) return item.get();
    }
    return nullptr;
}

// Hidden rows are included, which the picture and cancel paths need because a layout switched away
// from keeps its widgets.
std::vector<FolderListItemView*> CFolderEncryptListAdapter::AllItems() const
{
    std::vector<FolderListItemView*> out;
    for (const auto& [w, item] : m_items) out.push_back(item.get());
    return out;
}

std::vector<FolderListItemView*> CFolderEncryptListAdapter::LiveItems() const
{
    std::vector<FolderListItemView*> out;
    for (const auto& [w, item] : m_items) {
        if (w->isVisible()) out.push_back(item.get());
    }
    return out;
}

// A tile line starts empty. Tiles are added by addTile, and warming adds them one call at a time.
QWidget* CFolderEncryptTitleAdapter::makeRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setProperty("cls", QStringLiteral("row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(8);
    // operator[] registers the line with an empty tile list so the other lookups find it.
    m_rows[row];
    return row;
}

void CFolderEncryptTitleAdapter::addTile(QWidget* row)
{
    auto& tiles = m_rows[row];
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    QWidget* tree = m_template.Build(row);
    if (!tree) return;
    tree->setAttribute(Qt::WA_StyledBackground);
    // Fixed at 132 x 132 px, 8 px under the line height, leaving a gap between lines.
    tree->setFixedSize(kTileWidth, kTileHeight - 8);
    // Tiles sit left-aligned; the stretch stays last.
    if (layout->count() > 0 && layout->itemAt(layout->count() - 1)->spacerItem()) {
        // Inserting before the trailing stretch keeps the stretch last and the tiles packed to the
        // left.
        layout->insertWidget(layout->count() - 1, tree);
    } else {
        layout->addWidget(tree);
        layout->addStretch(1);
    }
    m_owner->window()->WireNotifications(tree);
    tiles.push_back(std::make_unique<FolderListItemView>(m_owner, 1, tree));
}

void CFolderEncryptTitleAdapter::WarmOne(QWidget* viewport)
{
    // One tile per call: a whole line of tiles at once is a stall itself.
    if (!m_spare.empty() && int(m_rows[m_spare.back()].size()) < m_perRow) {
        QWidget* row = m_spare.back();
        addTile(row);
        row->ensurePolished();
        return;
    }
    QWidget* row = makeRow(viewport);
    row->hide();
    m_spare.push_back(row);
}

QWidget* CFolderEncryptTitleAdapter::GetView(QWidget* recycled, int index, QWidget* list)
{
    if (!recycled && !m_spare.empty()) {
        recycled = m_spare.back();
        m_spare.pop_back();
    }
    if (!recycled) recycled = makeRow(list);
    // A line built when fewer tiles fit gets topped up to the current m_perRow before it is bound.
    fillTiles(recycled);
    auto& tiles = m_rows[recycled];
    for (int i = 0; i < int(tiles.size()); ++i) {
        const int fileIndex = index * m_perRow + i;
        // Tiles beyond m_perRow (left after the count shrank) and slots past the loaded files are
        // bound null and hidden.
        const bool inRange = i < m_perRow && size_t(fileIndex) < m_count && size_t(fileIndex) < m_files->size();
        // Unused tiles get index -1, so ItemAt and the rename checks never match them.
        tiles[i]->Bind(inRange ? (*m_files)[size_t(fileIndex)] : nullptr, inRange ? fileIndex : -1,
                       inRange && m_owner->IsSelected(fileIndex));
        if (inRange && m_owner->RenameIndex() == fileIndex && !tiles[i]->Editing()) tiles[i]->BeginEdit(false);
    }
    return recycled;
}

// Tiles are added until the row holds one line's worth.
void CFolderEncryptTitleAdapter::fillTiles(QWidget* row)
{
    // Adds tiles until the line holds m_perRow. It stops early when addTile adds nothing, rather
    // than looping forever.
    while (int(m_rows[row].size()) < m_perRow) {
        const size_t before = m_rows[row].size();
        addTile(row);
        if (m_rows[row].size() == before) break;  // the layout file cannot load
    }
}

FolderListItemView* CFolderEncryptTitleAdapter::ItemAt(int index) const
{
    // Hidden lines are skipped because their tiles may still carry indices from an older binding.
    for (const auto& [w, tiles] : m_rows) {
        if (!w->isVisible()) continue;
        for (const auto& t : tiles) {
            if (t->Index() == index) return t.get();
        }
    }
    return nullptr;
}

std::vector<FolderListItemView*> CFolderEncryptTitleAdapter::AllItems() const
{
    std::vector<FolderListItemView*> out;
    for (const auto& [w, tiles] : m_rows)
        for (const auto& t : tiles) out.push_back(t.get());
    return out;
}

// The tiles of visible lines, including those bound to null past the end. Callers check File()
// where that matters.
std::vector<FolderListItemView*> CFolderEncryptTitleAdapter::LiveItems() const
{
    std::vector<FolderListItemView*> out;
    for (const auto& [w, tiles] : m_rows) {
        if (!w->isVisible()) continue;
        for (const auto& t : tiles) out.push_back(t.get());
    }
    return out;
}

// ---- FolderTabView ---------------------------------------------------------

FolderTabView::FolderTabView(int mode) : m_mode(mode) {}

// Background callbacks in this file check whether their weak pointer to m_alive has expired before
// touching the view.
FolderTabView::~FolderTabView()
{
    *m_alive = false;
    {
        // Pending downloads are dropped and stop is set under the lock. The notify after the lock
        // is released wakes a worker waiting on the condition.
        std::lock_guard g(m_down->lock);
        if (!m_down->queue.empty()) TQ_LOG_M("clear folder queure");
        m_down->queue.clear();
        m_down->stop = true;
    }
    m_down->cv.notify_all();
    // An open right-click menu is closed with the view.
    if (m_menu) m_menu->close();
    // The download expansion (a window job) and the listing and search
    // workers may wait on the box for many seconds: they are not waited for
    // here. Their results check m_alive; the runner is joined by a window
    // job of its own, which the process-wide owner outlives the window with.
    RunWindowJob("folder-workers", [runner = std::move(m_runner)] { runner->join(); });
}

void FolderTabView::Init()
{
    // One-second timer that polls document opens. OpenDocument starts it, and refreshOpening stops
    // it when no open is still running.
    m_editTimer = new QTimer(root());
    m_editTimer->setInterval(1000);
    QObject::connect(m_editTimer, &QTimer::timeout, root(), [this] { refreshOpening(); });
    // dynamic_cast yields null if the widget is missing or of another type. Every later use checks
    // m_list and m_tiles first.
    m_list = dynamic_cast<ui::AdapterListView*>(Find("folder_list"));
    m_tiles = dynamic_cast<ui::AdapterListView*>(Find("folder_tile_list"));
    m_tab = Find<QStackedWidget>("folder_tab");
    m_nav = Find("folder_list_nav");
    if (m_list) {
        m_list->SetAdapter(&m_listAdapter, kRowHeight);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        m_list->setContextMenuPolicy(Qt::CustomContextMenu);
        // Scrolling near the end of the list may fetch the next page.
        QObject::connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, m_list, [this] { OnListScroll(false); });
        m_list->installEventFilter(new ListKeyFilter(this, m_list));
        QObject::connect(m_list, &QWidget::customContextMenuRequested, m_list, [this](const QPoint& p) {
            const QModelIndex idx = m_list->indexAt(p);
            // A right click off any row opens no menu.
            if (idx.isValid()) ShowRbMenu(idx.row(), m_list->viewport()->mapToGlobal(p));
        });
        QObject::connect(m_list, &QAbstractItemView::clicked, m_list, [this](const QModelIndex& idx) {
            // A single click on a list row may start a slow-click rename, as decided in ClickItem.
            ClickItem(idx.row(), QApplication::keyboardModifiers(), true);
        });
        QObject::connect(m_list, &QAbstractItemView::doubleClicked, m_list,
                         [this](const QModelIndex& idx) { Activate(idx.row()); });
    }
    if (m_tiles) {
        m_tiles->SetAdapter(&m_tileAdapter, kTileHeight);
        m_tiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tiles->viewport()->installEventFilter(new ResizeFilter(this, m_tiles));
        m_tiles->installEventFilter(new ListKeyFilter(this, m_tiles));
        m_tiles->setSelectionMode(QAbstractItemView::NoSelection);
        m_tiles->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(m_tiles->verticalScrollBar(), &QScrollBar::valueChanged, m_tiles, [this] { OnListScroll(true); });
        auto tileAt = [this](const QPoint& p) {
            const QModelIndex idx = m_tiles->indexAt(p);
            if (!idx.isValid()) return -1;
            const int col = (p.x() - 12) / (kTileWidth + 8);
            if (col < 0 || col >= m_tileAdapter.PerRow()) return -1;
            const int i = idx.row() * m_tileAdapter.PerRow() + col;
            return i < int(m_files.size()) ? i : -1;
        };
        QObject::connect(m_tiles, &QWidget::customContextMenuRequested, m_tiles, [this, tileAt](const QPoint& p) {
            const int i = tileAt(p);
            if (i >= 0) ShowRbMenu(i, m_tiles->viewport()->mapToGlobal(p));
        });
        QObject::connect(m_tiles, &QAbstractItemView::doubleClicked, m_tiles, [this, tileAt](const QModelIndex&) {
            // The model index names a whole line of tiles, so the cursor position picks the tile
            // within it.
            const int i = tileAt(m_tiles->viewport()->mapFromGlobal(QCursor::pos()));
            if (i >= 0) Activate(i);
        });
    }
    // Keys of the browser while its tab has the focus.
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { if (auto* b = Find("folder_copy"); b && b->isVisible()) Copy(false); }},
        {QKeySequence(Qt::CTRL | Qt::Key_X), [this] { Copy(true); }},
        {QKeySequence(Qt::CTRL | Qt::Key_V), [this] { Paste(); }},
        {QKeySequence(Qt::Key_F5), [this] { refresh(); }},
        {QKeySequence(Qt::Key_Escape), [this] { CancelEdit(); }},
    };
    for (const auto& [seq, fn] : keys) {
        auto* sc = new QShortcut(seq, m_root);
        // Each shortcut fires while the focus is anywhere inside the browser's widget tree.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(sc, &QShortcut::activated, m_root, fn);
    }
    if (auto* header = Find<QCheckBox>("folder_list_all_check")) {
        // The header checkbox selects or clears everything, which first loads all pages when
        // selecting.
        QObject::connect(header, &QCheckBox::clicked, header, [this](bool on) { SelectAll(on); });
    }
    // Loading overlay of 140 x 44 px. showLoading raises it over the browser and hides it again.
    m_loadingView = new QWidget(m_root);
    m_loadingView->setObjectName(QStringLiteral("main_loading_view"));
    m_loadingView->setAttribute(Qt::WA_StyledBackground);
    m_loadingView->setFixedSize(140, 44);
    auto* lay = new QHBoxLayout(m_loadingView);
    auto* text = ui::NewLabel(m_loadingView);
    text->setObjectName(QStringLiteral("main_loading_text"));
    lay->addWidget(text, 0, Qt::AlignCenter);
    m_loadingView->hide();

    m_rootName = GetLangString("TQ_UI_FDTABVIEW_MSG_DEVPUBLIC");
    m_searchName = GetLangString("TQ_UI_FDTABVIEW_MSG_DEVSEARCH");
    // m_history[0] is this root record, at path "/", in every state below: OpenFolder resizes the
    // history to 1, and NavigateTo pops only above one entry.
    auto root = std::make_shared<ZelFile>();
    root->name = m_rootName;
    root->path = "/";
    root->kind = kFileFolder;
    m_history = {root};
    // Messages posted with postMain go to this window handle.
    m_main = window()->Handle();
    warmRows();
}

void FolderTabView::warmRows()
{
    // m_warming keeps a second chain of warm-up steps from starting while one is scheduled.
    if (m_warming || !m_list || !m_tiles) return;
    // Enough rows for a tall window; more are built when a list needs them.
    const int height = std::max({m_list->viewport()->height(), m_tiles->viewport()->height(), 720});
    const int listRows = height / kRowHeight + 2;
    const int tileRows = height / kTileHeight + 2;
    QWidget* list = m_list->viewport();
    QWidget* tiles = m_tiles->viewport();
    auto step = [this, listRows, tileRows, list, tiles] {
        m_warming = false;
        // Both layouts: the user may switch at any time. The shown one first.
        const bool listShort = m_listAdapter.RowsMade() < listRows;
        const bool tilesShort = m_tileAdapter.RowsMade() < tileRows;
        if (!listShort && !tilesShort) return;
        // The list warms first when it is the shown layout, or when the tiles already have enough.
        if (listShort && (m_layoutPage == 0 || !tilesShort)) {
            m_listAdapter.WarmOne(list);
        } else {
            m_tileAdapter.WarmOne(tiles);
        }
        // Each step builds one row and schedules the next, so warming never blocks the window for
        // more than one row.
        warmRows();
    };
    m_warming = true;
    // A zero timer runs once the window has nothing else to do.
    QTimer::singleShot(0, m_root, step);
}

void FolderTabView::ApplyStringTable()
{
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create", "folder_refresh",
                             "folder_move", "folder_share", "folder_movein", "folder_tlist", "folder_ttile",
                             "folder_s_name", "folder_s_time", "list_header_name", "list_header_size",
                             "list_header_date", "folder_list_all_check", "folder_empty_des", "folder_empty_des1",
                             "folder_empty_disk", "folder_empty_disk1", "main_loading_text"}) {
        // Texts and tooltips of the toolbar, headers and empty-state labels, in the current
        // language.
        LocalizeText(Find(name));
    }
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create", "folder_refresh"}) {
        LocalizeToolTip(Find(name));
    }
    // The loading overlay's label, made in Init, gets its text here.
    if (auto* l = Find<QLabel>("main_loading_text")) l->setText(LangQ("TQ_UI_MSG_LOADING"));
    if (auto* e = window()->Find<QLineEdit>("folder_search")) e->setPlaceholderText(LangQ("TQ_UI_MSG_SEARCH_FOLDER"));
}

std::string FolderTabView::CurrentPath() const
{
    // The deepest history record is the folder being shown, and "/" is used when the history is
    // empty.
    return m_history.empty() ? "/" : m_history.back()->path;
}

void FolderTabView::postMain(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    platform::PostMessage(m_main, msg, wParam, lParam);
}

void FolderTabView::ShowFirst()
{
    // Loads only on the first showing, when nothing is loaded and no page is out.
    if (m_files.empty() && !m_loading) ChangeFolder();
}

void FolderTabView::OpenFolder(const ZelFile& folder)
{
    CancelEdit();
    auto rec = std::make_shared<ZelFile>(folder);
    // The history record is always marked a folder, whatever kind the given entry had.
    rec->kind = kFileFolder;
    m_searchMode = false;
    // History restarts at the root, then gets one record per path segment. For example, "/a//b"
    // adds "/a" and "/a/b", and the empty segment is skipped.
    m_history.resize(1);
    if (rec->path != "/") {
        // One history record per path segment, so the breadcrumb walks back up.
        std::string path;
        size_t start = 1;
        while (start <= rec->path.size()) {
            size_t end = rec->path.find('/', start);
            if (end == std::string::npos) end = rec->path.size();
            const std::string seg = rec->path.substr(start, end - start);
            if (!seg.empty()) {
                path += "/" + seg;
                auto r = std::make_shared<ZelFile>();
                r->name = seg;
                r->path = path;
                r->kind = kFileFolder;
                m_history.push_back(r);
            }
            start = end + 1;
        }
    }
    ChangeFolder();
}

void FolderTabView::ChangeFolder()
{
    rebuildBreadcrumb();
    // Paging restarts at page 1 with no known total. Callbacks waiting for a full load are
    // dropped, because they were meant for the old folder.
    m_page = 1;
    m_allLoaded = false;
    m_total = 0;
    m_afterAllLoaded.clear();
    // A fresh folder always asks, even with a page still out: that page's
    // stamp is older and it is dropped when it lands.
    m_loading = false;
    // Thumbnail requests of the old folder are cancelled before its rows are rebound.
    CancelPictures();
    TQ_LOG_M("changeDir");
    LoadNextPage();
}

void FolderTabView::refresh()
{
    if (m_searchMode) {
        // In search mode a refresh runs the search box's text again instead of listing the folder.
        if (auto* e = window()->Find<QLineEdit>("folder_search")) Search(QUtf8(e->text()));
        return;
    }
    ChangeFolder();
}

void FolderTabView::UploadLanded(const std::string& boxFolder)
{
    const std::string here = CurrentPath();
    // Inside means the upload's folder or below it. With here "/a", "/a/b" matches the prefix
    // "/a/" and "/ab" does not; at the root, every path matches.
    const bool inside = boxFolder == here || boxFolder.rfind(here == "/" ? here : here + "/", 0) == 0;
    if (m_searchMode || !inside || m_uploadReloadDue) return;
    // The uploads of a batch finish one by one: one reload a while after the
    // first, which shows every file done by then; later ones arm it again.
    m_uploadReloadDue = true;
    // root() is the timer's context, so the callback is dropped if that widget is destroyed first.
    QTimer::singleShot(kUploadReloadGapMs, root(), [this, here] {
        m_uploadReloadDue = false;
        if (m_searchMode || CurrentPath() != here) return;
        // A name being typed or awaiting the box's answer would be lost to a reload, so the timer
        // is armed again instead.
        if (m_renameIndex >= 0 || m_editPending) {
            UploadLanded(here);  // not under a name being typed
            return;
        }
        // Counts the reloads that uploads caused.
        ++m_uploadReloads;
        refresh();
    });
}

void FolderTabView::LoadNextPage()
{
    if (m_allLoaded) {
        if (m_loading) return;
        // m_allLoaded with m_page back at 1 comes from a fresh folder, so the flag is cleared and
        // the first page is fetched.
        if (m_page == 1) m_allLoaded = false;
    }
    if (m_loading || m_allLoaded) return;
    showLoading(true);
    TQ_LOG_M("----asynGetFileList ----");
    // Strictly increasing, even for two requests in the same tick. applyPage drops any answer
    // stamped below the latest one.
    m_stamp = std::max<uint64_t>(platform::GetTickCount64(), m_stamp + 1);
    m_loading = true;
    ++m_requests;
    bgops::BgRequest request;
    // The worker turns the 1-based page into the box's page index.
    request.page = m_page;
    request.pageSize = kPageSize;
    request.sortCode = m_sortMode;
    request.path = CurrentPath();
    request.stamp = m_stamp;
    // The weak pointer and QPointer let the queued call notice that the view or its widget is
    // gone.
    std::weak_ptr<bool> alive = m_alive;
    QPointer<QWidget> root = m_root;
    request.done = [this, alive, root](uint32_t msg, std::unique_ptr<ZelFileList> list, const bgops::BgRequest& req,
                                       int result) {
        // The list moves into a shared_ptr because the queued lambda must be copyable, and a
        // unique_ptr capture is not.
        std::shared_ptr<ZelFileList> shared(list.release());
        const uint64_t stamp = req.stamp;
        // The done callback may run on a worker thread. Queuing the call to qApp runs applyPage on
        // qApp's thread.
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, root, msg, shared, stamp, result] {
                if (alive.expired() || !root) return;
                applyPage(msg, shared, stamp, result);
            },
            Qt::QueuedConnection);
    };
    // If the listing cannot start, the loading state is undone and an error toast is shown.
    if (startListing(std::move(request)) != bgops::kBgOk) {
        m_loading = false;
        showLoading(false);
        ShowErrToast(window(), "TQ_UI_MSG_ERR_GETFILELIST");
    }
    TQ_LOG_M("----asynGetFileList end----");
}

void FolderTabView::applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int result)
{
    TQ_LOG_M("getFileListResult ");
    // An answer to a superseded request, such as a page of a folder left since, is counted and
    // ignored.
    if (stamp < m_stamp) {
        ++m_dropped;
        return;
    }
    m_loading = false;
    ++m_applied;
    m_lastPageAt = std::chrono::steady_clock::now().time_since_epoch().count();
    if (msg == bgops::kMsgVaultLocked) {
        showLoading(false);
        // A locked vault gets its own handling, and the file list is left as it was.
        vaultLocked();
        return;
    }
    if (msg == bgops::kMsgListFailed) {
        TQ_LOG_M("getFileListError");
        // Failure: waiting full-load callbacks are dropped and the list is emptied, so showPage
        // shows the read-failed text instead of an empty folder.
        m_afterAllLoaded.clear();
        m_readFailed = true;
        m_files.clear();
        m_selected.clear();
        rebuildAdapters();
        TQ_LOG_M("ShowLoadingView(false)");
        showLoading(false);
        ShowErrToast(window(), "TQ_UI_MSG_ERR_GETFILELIST");
        showPage();
        updateToolbar();
        return;
    }
    TQ_LOG_M("getFileListComplete");
    m_readFailed = false;
    updateToolbar();
    // The first page replaces the files, selection and any rename in progress. Later pages are
    // appended.
    const bool first = m_page == 1;
    ++m_page;
    if (first) {
        m_files.clear();
        m_selected.clear();
        m_renameIndex = -1;
        m_createPending = false;
    }
    if (list) {
        m_files.reserve(m_files.size() + list->size());
        for (const ZelFilePtr& f : *list) {
            if (!f) continue;
            auto copy = std::make_shared<ZelFile>(*f);
            // Each record is copied before ClassifyFile, so the list that came back is left
            // unchanged.
            ClassifyFile(*copy);
            m_files.push_back(std::move(copy));
        }
    }
    // New entries start unselected, and existing flags keep their positions.
    m_selected.resize(m_files.size(), 0);
    // Later pages only append, so the rows already in view can keep their widgets.
    rebuildAdapters(!first);
    if (first) {
        if (m_list) m_list->scrollToTop();
        if (m_tiles) m_tiles->scrollToTop();
    }
    showLoading(false);
    showPage();
    if (msg == bgops::kMsgListDone) {
        // For a listing, result is the folder's total. For example, a total of 250 with 250 files
        // loaded marks everything loaded.
        m_total = result;
        if (int64_t(m_files.size()) >= result) m_allLoaded = true;
        updateCount();
    } else {
        m_allLoaded = true;  // the disks come in one answer
        // The storage answer comes in reverse order: disk1 before disk2.
        std::stable_sort(m_files.begin(), m_files.end(),
                         [](const ZelFilePtr& a, const ZelFilePtr& b) { return a->name < b->name; });
        rebuildAdapters();
        updateCount();
    }
    // While callbacks wait for the full folder, pages are fetched one after another. The callbacks
    // run once the last page is in.
    if (!m_afterAllLoaded.empty()) {
        if (!m_allLoaded) {
            LoadNextPage();
            return;
        }
        // They are moved out first, so a callback that calls LoadAll again is queued for a later
        // round and not lost.
        auto pending = std::move(m_afterAllLoaded);
        m_afterAllLoaded.clear();
        for (auto& fn : pending) fn();
    }
}

void FolderTabView::LoadAll(std::function<void()> then)
{
    // Runs at once only when everything is loaded and no page is out. Otherwise the callback waits
    // for applyPage.
    if (m_allLoaded && !m_loading) {
        then();
        return;
    }
    m_afterAllLoaded.push_back(std::move(then));
    if (m_loading) {
        // A page already out will continue the chain when it lands, so only the overlay is shown.
        showLoading(true);
    } else {
        LoadNextPage();
    }
}

int64_t FolderTabView::TotalCount() const
{
    // While pages remain, the count is the larger of the box's total and the entries loaded so
    // far.
    return m_searchMode || m_allLoaded ? int64_t(m_files.size()) : std::max<int64_t>(m_total, m_files.size());
}

void FolderTabView::rebuildAdapters(bool appended)
{
    m_listAdapter.SetData(m_files);
    m_tileAdapter.SetData(m_files);
    // The old per-row count is kept to tell whether tile lines keep their files.
    const int perRow = m_tileAdapter.PerRow();
    // Per-row count for the viewport: 24 px of margin with 8 px spacing per tile. For example,
    // width 600 gives (600 - 24 + 8) / 140 = 4.
    if (m_tiles) m_tileAdapter.SetPerRow((m_tiles->viewport()->width() - 24 + 8) / (kTileWidth + 8));
    // Only the shown layout builds rows now; the other catches up when shown.
    // A later page only adds rows: the ones in view keep their widgets.
    if (m_layoutPage == 0) {
        // Appending is only cheap when the list was up to date beforehand. A stale list is fully
        // rebuilt.
        if (m_list) appended && !m_listStale ? m_list->NotifyRowsAppended() : m_list->NotifyDataChanged();
        m_listStale = false;
        m_tilesStale = true;
    } else {
        // Tile lines keep their widgets only on an append with an up-to-date layout and an
        // unchanged per-row count, because a new count shifts every line's files.
        const bool sameRows = appended && !m_tilesStale && perRow == m_tileAdapter.PerRow();
        if (m_tiles) sameRows ? m_tiles->NotifyRowsAppended() : m_tiles->NotifyDataChanged();
        m_tilesStale = false;
        m_listStale = true;
    }
}

void FolderTabView::Relayout()
{
    if (!m_tiles) return;
    warmRows();
    // Same formula as rebuildAdapters. A result of 0 is ignored, so the tiles keep the last usable
    // count.
    const int perRow = (m_tiles->viewport()->width() - 24 + 8) / (kTileWidth + 8);
    if (perRow != m_tileAdapter.PerRow() && perRow > 0) {
        m_tileAdapter.SetPerRow(perRow);
        m_tiles->NotifyDataChanged();
    }
    // A visible overlay is placed again for the new size.
    if (m_loadingView && m_loadingView->isVisible()) showLoading(true);
}

void FolderTabView::OnListScroll(bool tiles)
{
    ui::AdapterListView* list = tiles ? m_tiles : m_list;
    // Only folder listings page. A search and a fully loaded folder never fetch more.
    if (!list || m_allLoaded || m_searchMode) return;
    const QScrollBar* bar = list->verticalScrollBar();
    const int range = bar->maximum();
    const int pos = bar->value();
    // Loads once the bar is at 80% of its range. For example, with maximum 1000 a value of 800
    // loads.
    if (range <= 0 || pos < range * 8 / 10) return;
    if (tiles) {
        TQ_LOG_M("EventListScroll m_folderTitle");
        // Tile scrolling loads at once, and LoadNextPage itself does nothing while a page is out.
        LoadNextPage();
        return;
    }
    auto* download = Find("folder_download");
    const uint64_t now = platform::GetTickCount64();
    // Outside the vault, list scrolling pages only while the download button is enabled.
    if (m_mode != kModeVault && (!download || !download->isEnabled())) return;
    // Loads too close together are held back. With the gap G and the last load 300 ms ago, the
    // retry comes G - 300 + 10 ms later.
    if (now - m_lastScrollLoad < uint64_t(kScrollGapMs)) {
        TQ_LOG_M(m_mode == kModeVault ? "encrypt scroll value:%d" : "scroll value:%d", pos);
        // A list held at its end sends no more scrolls: look again once the
        // gap has passed, so the next page still comes.
        if (!m_scrollRetry) {
            m_scrollRetry = true;
            QTimer::singleShot(int(kScrollGapMs - (now - m_lastScrollLoad)) + 10, m_root, [this] {
                m_scrollRetry = false;
                OnListScroll(false);
            });
        }
        return;
    }
    m_lastScrollLoad = now;
    LoadNextPage();
}

void FolderTabView::showLoading(bool show)
{
    // In the vault, refresh is disabled while a load runs.
    if (auto* refresh = Find("folder_refresh"); refresh && m_mode == kModeVault) refresh->setEnabled(!show);
    if (!m_loadingView) return;
    if (!show) {
        m_loadingView->hide();
        return;
    }
    // Centred over the browser, 100 left and 60 up of the middle.
    const QRect r = m_root->rect();
    m_loadingView->move(r.width() / 2 - m_loadingView->width() / 2 - 100 + 100,
                        r.height() / 2 - m_loadingView->height() / 2 - 60 + 60);
    m_loadingView->raise();
    m_loadingView->show();
}

void FolderTabView::scrollToEnd()
{
    // Scrolls whichever layout is shown.
    if (auto* list = m_layoutPage == 0 ? m_list : m_tiles) list->scrollToBottom();
}

bool FolderTabView::HandleListKey(const QKeyEvent& event)
{
    // Keys an open name editor passes on are not for the list.
    if (m_renameIndex >= 0 || m_createPending) return false;
    // The keypad flag is dropped, so keypad arrows and Enter count as plain keys.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    if (key == Qt::Key_End && mods == Qt::NoModifier) {
        // End first loads every page, then selects and shows the last entry.
        LoadAll([this] {
            if (!m_files.empty()) selectOnly(int(m_files.size()) - 1);
            scrollToEnd();
        });
        return true;
    }
    if (key == Qt::Key_A && mods == Qt::ControlModifier) {
        // Select-all applies outside the disk list. The key is consumed either way.
        if (!AtRoot() || m_searchMode) SelectAll(true);
        return true;
    }
    if ((key == Qt::Key_Backspace && mods == Qt::NoModifier) || (key == Qt::Key_Left && mods == Qt::AltModifier)) {
        // Backspace and Alt+Left go up one level when there is a level above and no search is
        // shown.
        if (m_history.size() > 1 && !m_searchMode) NavigateTo(-1, true, false);
        return true;
    }
    // The remaining keys need no modifier and at least one entry. Otherwise the list handles them.
    if (mods != Qt::NoModifier || m_files.empty()) return false;
    // Disks cannot be selected: the last one moved to is still current.
    const bool known = m_lastSelected >= 0 && m_lastSelected < int(m_files.size());
    // The starting point is the last selected entry, if it is still selected or is a disk.
    // Otherwise movement starts from entry 0.
    const int current =
        known && (IsSelected(m_lastSelected) || m_files[m_lastSelected]->kind == kFileDisk) ? m_lastSelected : -1;
    // In tiles, up and down move one line. For example, with 4 per line, Down from 5 goes to 9,
    // clamped to the last entry.
    const int step = m_layoutPage == 1 ? std::max(1, m_tileAdapter.PerRow()) : 1;
    switch (key) {
        case Qt::Key_Down:
            selectOnly(current < 0 ? 0 : std::min(int(m_files.size()) - 1, current + step));
            return true;
        case Qt::Key_Up:
            selectOnly(current < 0 ? 0 : std::max(0, current - step));
            return true;
        case Qt::Key_Right:
        case Qt::Key_Left:
            // Left and Right move between entries only in the tile layout. In the list the key
            // goes on to the widget.
            if (m_layoutPage != 1) return false;
            selectOnly(current < 0 ? 0
                                   : std::clamp(current + (key == Qt::Key_Right ? 1 : -1), 0, int(m_files.size()) - 1));
            return true;
        case Qt::Key_Home:
            selectOnly(0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter opens the current entry only when at most one entry is selected.
            if (current >= 0 && SelectedCount() <= 1) Activate(current);
            return true;
        case Qt::Key_F2:
            // F2 renames only a single selection that is not a disk.
            if (current >= 0 && SelectedCount() == 1 && m_files[current]->kind != kFileDisk) StartRename(current);
            return true;
        default:
            return false;
    }
}

void FolderTabView::selectOnly(int index)
{
    // Out-of-range indices are ignored. Clearing goes through SelectIndex so the bound widgets
    // rebind and the count updates.
    if (index < 0 || index >= int(m_files.size())) return;
    for (size_t i = 0; i < m_selected.size(); ++i) {
        if (m_selected[i] && int(i) != index) SelectIndex(int(i), false);
    }
    SelectIndex(index, true);
    m_lastSelected = index;
    if (m_layoutPage == 0 && m_list) {
        // The list scrolls to the entry's row. The tiles scroll to its line, index / per-row
        // count.
        m_list->scrollTo(m_list->model()->index(index, 0));
    } else if (m_tiles && m_tileAdapter.PerRow() > 0) {
        m_tiles->scrollTo(m_tiles->model()->index(index / m_tileAdapter.PerRow(), 0));
    }
}

void FolderTabView::showPage()
{
    if (!m_tab) return;
    if (m_files.empty()) {
        // Page 2 is the empty and failed state. Pages 0 and 1 are the list and the tiles.
        m_tab->setCurrentIndex(2);
        // A folder that could not be read is not an empty one.
        const bool failed = m_readFailed;
        const char* failure = m_searchMode ? "TQ_UI_MSG_ERR_SEARCH" : "TQ_UI_MSG_ERR_GETFILELIST";
        if (auto* des = Find<QLabel>("folder_empty_des"))
            des->setText(LangQ(failed ? failure : "TQ_UI_FDTABVIEW_LBL_EMPTY"));
        if (auto* des1 = Find<QLabel>("folder_empty_des1")) {
            des1->setText(LangQ(failed ? "TQ_UI_FDTABVIEW_LBL_READFAIL1" : "TQ_UI_FDTABVIEW_LBL_EMPTY1"));
            // Nothing is uploaded into the vault.
            if (m_mode == kModeVault) des1->setVisible(failed);
        }
        if (auto* header = Find("folder_header")) header->setVisible(false);
        return;
    }
    m_tab->setCurrentIndex(m_layoutPage);
    if (auto* header = Find("folder_header")) header->setVisible(m_layoutPage == 0);
    // Focus goes to the shown layout so its key filter gets the keys.
    if (auto* list = m_layoutPage == 0 ? m_list : m_tiles) list->setFocus();
}

void FolderTabView::SetLayoutPage(int page)
{
    if (page != m_layoutPage) {
        m_layoutPage = page;
        // Switching to tiles recounts the per-row count for the current width.
        if (m_tiles && page == 1) Relayout();
    }
    // A layout that missed data changes while hidden is rebuilt when it is shown.
    if (page == 0 && m_listStale && m_list) {
        m_listStale = false;
        m_list->NotifyDataChanged();
    }
    if (page == 1 && m_tilesStale && m_tiles) {
        m_tilesStale = false;
        m_tiles->NotifyDataChanged();
    }
    if (auto* b = Find<QPushButton>("folder_tlist")) b->setChecked(page == 0);
    if (auto* b = Find<QPushButton>("folder_ttile")) b->setChecked(page == 1);
    showPage();
}

void FolderTabView::updateToolbar(bool force)
{
    // root means the disk list is shown: the top level with no search.
    const bool root = AtRoot() && !m_searchMode;
    for (const char* name : {"folder_download", "folder_copy", "folder_del", "folder_create"}) {
        if (auto* b = Find(name)) b->setEnabled(!root);
    }
    // Search results are no folder to create in.
    if (auto* b = Find("folder_create")) b->setEnabled(!root && !m_searchMode);
    for (const char* name : {"folder_count_container", "folder_list_all_check", "folder_tlist", "folder_ttile",
                             "list_header_size", "list_header_date", "lbl_sort_name", "lbl_sort_size", "lbl_sort_date"}) {
        if (auto* w = Find(name)) w->setVisible(!root);
    }
    for (const char* name : {"folder_empty_des", "folder_empty_des1"}) {
        if (auto* w = Find(name)) w->setVisible(!root);
    }
    for (const char* name : {"folder_empty_disk", "folder_empty_disk1"}) {
        if (auto* w = Find(name)) w->setVisible(root);
    }
    if (!root) updateSortArrows();
    // Searches and the vault never post an upload state to the main window.
    if (m_searchMode || m_mode == kModeVault) return;
    const int state = root ? 0 : 1;
    // Posted only on a change unless forced. NavigateTo sets m_lastUploadState to -1 so its next
    // call posts.
    if (state != m_lastUploadState || force) {
        m_lastUploadState = state;
        postMain(root ? UM_UPLOAD_DISABLE : UM_UPLOAD_ENABLE, 0, 0);
    }
}

void FolderTabView::ReevaluateUploadState()
{
    updateToolbar(true);
}

void FolderTabView::updateCount()
{
    auto* label = Find<QLabel>("folder_count");
    // The total uses TotalCount, so a partly loaded folder shows the box's full count.
    const int selected = SelectedCount();
    if (label) {
        if (m_searchMode) {
            // One entry is said in the singular ("1 result", not "1 results").
            const char* key =
                m_files.size() == 1 ? "TQ_UI_MSG_FOLDERVIEW_SEARCH_COUNT_ONE" : "TQ_UI_MSG_FOLDERVIEW_SEARCH_COUNT";
            label->setText(m_files.empty() ? LangQ("TQ_UI_MSG_FOLDERVIEW_SEARCH_ZERO")
                                           : Utf8Q(FormatLang(key, {std::to_string(m_files.size())})));
        } else {
            const char* key = TotalCount() == 1 ? "TQ_UI_MSG_FOLDERVIEW_COUNT_ONE" : "TQ_UI_MSG_FOLDERVIEW_COUNT";
            label->setText(Utf8Q(FormatLang(key, {std::to_string(TotalCount()), std::to_string(selected)})));
        }
    }
    if (auto* all = Find<QCheckBox>("folder_list_all_check"))
        all->setChecked(!m_files.empty() && (selected == TotalCount() || !m_afterAllLoaded.empty()));
}

bool FolderTabView::sortingAvailable() const
{
    return !m_searchMode && base::IsCurrentModel(zel_currentDevice().deviceType);
}

void FolderTabView::updateSortArrows()
{
    const bool on = sortingAvailable();
    // Sort codes: 0 and 1 are by name, 2 and 3 by date, 4 and 5 by size. setArrow picks up for
    // even codes and down for odd ones.
    setArrow(Find<QLabel>("lbl_sort_name"), m_sortMode, on && m_sortMode <= 1);
    setArrow(Find<QLabel>("lbl_sort_date"), m_sortMode, on && (m_sortMode == 2 || m_sortMode == 3));
    setArrow(Find<QLabel>("lbl_sort_size"), m_sortMode, on && m_sortMode >= 4);
}

void FolderTabView::SetSortMode(int mode)
{
    m_sortMode = mode;
    // The refresh arrives as a window message, which OnMessage turns into refresh() with the new
    // sort mode.
    postMain(UM_FOLDER_REFRESH, 0, 0);
}

void FolderTabView::HeaderClick(int column)
{
    if (!sortingAvailable() || AtRoot()) return;
    if (column == 0) {
        // Clicking the active column flips its direction. From another column, name starts at 0,
        // size at 4 and date at 2.
        m_sortMode = m_sortMode == 0 ? 1 : 0;
    } else if (column == 1) {
        m_sortMode = m_sortMode == 4 ? 5 : 4;
    } else {
        m_sortMode = m_sortMode == 2 ? 3 : 2;
    }
    updateSortArrows();
    ChangeFolder();
}

void FolderTabView::rebuildBreadcrumb()
{
    if (!m_nav) return;
    auto* layout = m_nav->layout() ? static_cast<QHBoxLayout*>(m_nav->layout()) : new QHBoxLayout(m_nav);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Old buttons are deleted before the new row of buttons is built.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    struct Entry {
        std::string name;
        std::string path;
        bool search;
        int history;
    };
    std::vector<Entry> entries;
    if (m_searchMode) {
        entries.push_back({m_rootName, "/", false, 0});
        // Search shows the root and a search entry. The search entry has history -1, and clicking
        // it does nothing.
        entries.push_back({m_searchName, "", true, -1});
    } else {
        for (int i = 0; i < int(m_history.size()); ++i) {
            entries.push_back({i == 0 ? m_rootName : m_history[i]->name, m_history[i]->path, false, i});
        }
    }
    const int width = std::max(300, m_nav->width());
    // How many buttons fit, assuming about 110 px each. For example, width 760 fits 7. With 9
    // entries, entries 3 to 8 show, and entry 3 becomes the Up button.
    const int fit = std::max(2, (width - 100) / 110 + 1);
    const bool beyond = int(entries.size()) > fit;
    const int firstShown = beyond ? int(entries.size()) - fit + 1 : 0;
    auto addButton = [&](const Entry& e, bool first, const QString& text) {
        auto* b = new QPushButton(m_nav);
        b->setObjectName(QStringLiteral("nav_btn"));
        b->setProperty("cls", first ? QStringLiteral("navfirst") : QStringLiteral("navitem"));
        b->setProperty("curpath", Utf8Q(e.path));
        b->setProperty("search", e.search);
        b->setProperty("nav_beyound", first && beyond);
        b->setProperty("history", e.history);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        // As wide as the text in the skin's font (the skin pads 6 px a side),
        // the first at most 100 px, the room the fit above counts for it, so
        // a short name leaves no gap.
        b->ensurePolished();
        const QFontMetrics metrics = b->fontMetrics();
        constexpr int kPad = 16;
        // Only a name longer than the cap is shortened: the rounded advance
        // can be a fraction short of what elidedText measures, which cut
        // "docs" to "d…".
        const int cap = first ? 100 : 160;
        const int natural = metrics.horizontalAdvance(text) + kPad;
        b->setFixedWidth(std::min(cap, natural));
        b->setText(natural <= cap ? text : metrics.elidedText(text, Qt::ElideRight, cap - kPad));
        b->setToolTip(text);
        const int history = e.history;
        const bool search = e.search;
        const bool up = first && beyond;
        // The click is queued because NavigateTo rebuilds the breadcrumb, which would delete this
        // button while its own signal is still running.
        QObject::connect(b, &QPushButton::clicked, b, [this, history, search, up] {
            QMetaObject::invokeMethod(qApp, [this, history, search, up] { NavigateTo(history, up, search); },
                                      Qt::QueuedConnection);
        });
        layout->addWidget(b);
    };
    const bool titled = m_searchMode || m_mode == kModeVault;
    addButton(entries[firstShown], true,
              beyond ? LangQ("TQ_UI_MSG_NAVBAR_UP") : (titled ? Utf8Q(m_rootName) : LangQ("TQ_UI_MSG_NAVBAR_HOME")));
    for (int i = firstShown + 1; i < int(entries.size()); ++i)
        addButton(entries[i], false, QStringLiteral("\u203A  ") + Utf8Q(entries[i].name));
    layout->addStretch(1);
}

void FolderTabView::NavigateTo(int historyIndex, bool up, bool searchEntry)
{
    CancelEdit();
    if (up) {
        // Up drops one level, never the root record, and leaves search.
        if (m_history.size() > 1) m_history.pop_back();
        m_searchMode = false;
        ChangeFolder();
        return;
    }
    if (searchEntry) return;
    // A crumb click keeps the history up to that entry. A search shown is closed and its box
    // emptied.
    if (historyIndex >= 0 && historyIndex < int(m_history.size())) m_history.resize(historyIndex + 1);
    if (m_searchMode) {
        m_searchMode = false;
        if (auto* e = window()->Find<QLineEdit>("folder_search")) e->clear();
    }
    // Forces updateToolbar to post the upload state even if it looks unchanged.
    m_lastUploadState = -1;
    ChangeFolder();
}

void FolderTabView::EnterItem(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    const ZelFilePtr& item = m_files[index];
    // The focus moves off the list, whose rows are about to be rebound.
    if (auto* r = Find("folder_refresh")) r->setFocus();
    auto rec = std::make_shared<ZelFile>(*item);
    rec->kind = kFileFolder;
    // From search results the target's path is unknown to the history, so OpenFolder rebuilds the
    // history from its path.
    if (m_searchMode) {
        m_searchMode = false;
        if (auto* e = window()->Find<QLineEdit>("folder_search")) e->clear();
        OpenFolder(*rec);
        postMain(UM_UPLOAD_ENABLE, 0, 1);
        return;
    }
    m_history.push_back(rec);
    TQ_LOG_M("enter %s %s", rec->name.c_str(), rec->path.c_str());
    ChangeFolder();
    postMain(UM_UPLOAD_ENABLE, 0, 1);
}

void FolderTabView::Activate(int index)
{
    // The entry being renamed is not opened by a click or key.
    if (index < 0 || index >= int(m_files.size()) || m_renameIndex == index) return;
    const int32_t kind = m_files[index]->kind;
    switch (kind) {
        case kFileFolder:
        case kFileDisk:
            EnterItem(index);
            return;
        case kFilePicture:
            OpenPicture(index);
            return;
        case kFileMusic:
        case kFileVideo:
            OpenPlayer(m_files[index]->path);
            return;
        case kFilePublic:
            ShowErrToastText(GetLangString("TQ_UI_FDITEM_MSG_OPEN_ONSUPPORT"));
            return;
        default:
            // Documents, text, sheets, slides, archives and any other file:
            // the desktop's program for it opens the fetched copy.
            OpenDocument(index);
            return;
    }
}

void FolderTabView::OpenDocument(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    const ZelFilePtr& file = m_files[index];
    auto found = m_opening.find(file->path);
    // A failed entry can be tried again. One still running is left alone.
    if (found != m_opening.end() && !found->second.failed) return;  // already on its way
    // The local copy takes the last part of the box's path and goes to the
    // desktop's opener: a path that does not end in the name the row shows
    // could hand it another kind of file (".desktop", say).
    const size_t slash = file->path.find_last_of('/');
    const std::string last = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
    // Besides the last-segment check, IsLocalName must accept the name.
    if (!filetask::IsLocalName(file->name) || last != file->name) {
        TQ_LOG_E("not opened, the box path does not end in the shown name: %s", file->path.c_str());
        ShowErrToastText(GetLangString("TQ_UI_FDITEM_LBL_OPEN_FAIL"));
        return;
    }
    if (transfers::OnlineEdit::Instance().openFile(*file) < 0) {
        ShowErrToastText(GetLangString("TQ_UI_FDITEM_LBL_OPEN_FAIL"));
        return;
    }
    // The entry shows progress from 0, the poll timer runs, and the rows update at once.
    m_opening[file->path] = OpenProgress{};
    if (!m_editTimer->isActive()) m_editTimer->start();
    refreshOpening();
}

void FolderTabView::OpenPicture(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    PictureWindowPaging paging;
    // Paging data goes to the picture window only while pages remain, so it can fetch past what
    // the list has.
    if (!m_searchMode && !m_allLoaded) {
        paging.folder = CurrentPath();
        paging.nextPage = m_page;
        paging.sortCode = m_sortMode;
        paging.seen = int64_t(m_files.size());
        paging.total = m_total;
    }
    if (!OpenPictureWindow(m_files, index, {}, paging)) ShowErrToast(window(), "TQ_UI_MSG_OPEN_LATER");
}

void FolderTabView::TakePicture(uint32_t msg, const PictureResult& result)
{
    // Hidden items too: a layout switched away from keeps its rows, and
    // shows their thumbnails when it comes back.
    for (const auto& items : {m_listAdapter.AllItems(), m_tileAdapter.AllItems()})
        for (FolderListItemView* item : items)
            if (item->TakePicture(msg, result)) return;
}

void FolderTabView::CancelPictures()
{
    // Outstanding requests are cancelled, and each item forgets its path so later binds ask again.
    if (PictureLoader* loader = SharedPictureLoader()) loader->CancelAll();
    for (const auto& items : {m_listAdapter.AllItems(), m_tileAdapter.AllItems()})
        for (FolderListItemView* item : items) item->ForgetPicture();
}

void FolderTabView::CancelOpen(int index)
{
    if (index < 0 || index >= int(m_files.size())) return;
    const std::string path = m_files[index]->path;
    auto it = m_opening.find(path);
    if (it == m_opening.end()) return;
    // A failed open has nothing left to cancel, so it is only removed.
    if (!it->second.failed) transfers::OnlineEdit::Instance().cancelOpen(path);
    m_opening.erase(it);
    refreshOpening();
}

bool FolderTabView::OpenState(const std::string& path, int& percent, std::string& failText) const
{
    auto it = m_opening.find(path);
    if (it == m_opening.end()) return false;
    percent = it->second.percent;
    // A failure reports the localized failure text. A running open reports an empty text.
    failText = it->second.failed ? GetLangString("TQ_UI_FDITEM_LBL_OPEN_FAIL") : std::string();
    return true;
}

void FolderTabView::refreshOpening()
{
    auto& edit = transfers::OnlineEdit::Instance();
    for (auto it = m_opening.begin(); it != m_opening.end();) {
        // Each running open is checked with OnlineEdit. A finished, paused or missing task is
        // removed, a failed one is marked, and the rest update their percent.
        std::shared_ptr<UPLOAD_TASK> task = it->second.failed ? nullptr : edit.find(it->first);
        if (it->second.failed) {
            ++it;  // the failure stays in its row until cancelled
        } else if (!task || task->status == kTaskFinished || task->status == kTaskPaused) {
            it = m_opening.erase(it);
        } else if (task->status == kTaskFailed) {
            it->second.failed = true;
            ++it;
        } else {
            // For example, 512 bytes done of 2048 gives 25%. A zero size gives 0.
            it->second.percent = task->fsize > 0 ? int(task->process * 100 / task->fsize) : 0;
            ++it;
        }
    }
    bool running = false;
    for (const auto& [path, state] : m_opening) running = running || !state.failed;
    // The timer stops once only failures, or nothing, remain.
    if (!running) m_editTimer->stop();
    std::vector<FolderListItemView*> items = m_listAdapter.LiveItems();
    for (FolderListItemView* item : m_tileAdapter.LiveItems()) items.push_back(item);
    for (FolderListItemView* item : items) {
        if (!item->File()) continue;
        int percent = 0;
        std::string failText;
        const bool show = OpenState(item->File()->path, percent, failText);
        // Visible items of both layouts are refreshed, and rows that showed progress hide it once
        // their open is gone.
        if (show || item->OpenProgressShown()) item->ShowOpenProgress(show, percent, failText);
    }
}

void FolderTabView::ClickItem(int index, Qt::KeyboardModifiers mods, bool onName)
{
    // The vault's plain rows are not renamed.
    if (index < 0 || index >= int(m_files.size()) || m_mode == kModeVault) return;
    // Modifier clicks and clicks with several entries selected never start a rename.
    if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) return;
    if (SelectedCount() > 1) return;
    // A second click on the name of the sole selected, last-selected entry starts a rename after
    // 500 ms, unless the entries moved or the selection changed meanwhile.
    if (onName && m_lastSelected == index && IsSelected(index) && m_renameIndex != index && m_files[index]->kind != kFileDisk) {
        const ZelFilePtr file = m_files[index];
        QPointer<QWidget> root = m_root;
        QTimer::singleShot(500, m_root, [this, file, index] {
            if (index < int(m_files.size()) && m_files[index] == file && IsSelected(index)) StartRename(index);
        });
    }
}

bool FolderTabView::IsSelected(int index) const
{
    return index >= 0 && index < int(m_selected.size()) && m_selected[index];
}

int FolderTabView::SelectedCount() const
{
    // Counts the flags equal to 1, the only value that selecting stores.
    return int(std::count(m_selected.begin(), m_selected.end(), 1));
}

ZelFileList FolderTabView::Selection() const
{
    ZelFileList out;
    // Selected records in list order, bounded by the shorter of the two vectors.
    for (size_t i = 0; i < m_files.size() && i < m_selected.size(); ++i) {
        if (m_selected[i]) out.push_back(m_files[i]);
    }
    return out;
}

FolderListItemView* FolderTabView::visibleItem(int index) const
{
    // Only the shown layout's visible widget counts as the item for an index.
    return m_layoutPage == 0 ? m_listAdapter.ItemAt(index) : m_tileAdapter.ItemAt(index);
}

void FolderTabView::SelectIndex(int index, bool selected)
{
    if (index < 0 || index >= int(m_selected.size())) return;
    // Disks are forced unselected. m_lastSelected moves only on a select.
    if (m_files[index]->kind == kFileDisk) selected = false;
    m_selected[index] = selected ? 1 : 0;
    if (selected) m_lastSelected = index;
    // Visible widgets of both layouts rebind, so the hidden layout is also current when it is
    // switched back to.
    for (FolderListItemView* item : {m_listAdapter.ItemAt(index), m_tileAdapter.ItemAt(index)}) {
        if (item) item->Bind(m_files[index], index, selected);
    }
    updateCount();
}

void FolderTabView::SelectAll(bool selected)
{
    if (selected && !m_allLoaded && !m_searchMode) {
        // All means the whole folder, not the pages seen so far.
        LoadAll([this] { SelectAll(true); });
        updateCount();
        return;
    }
    // Disks stay unselected, and the bound live rows rebind to the new flags.
    for (size_t i = 0; i < m_selected.size(); ++i) m_selected[i] = selected && m_files[i]->kind != kFileDisk ? 1 : 0;
    for (auto* item : m_listAdapter.LiveItems()) item->Bind(item->File(), item->Index(), IsSelected(item->Index()));
    for (auto* item : m_tileAdapter.LiveItems()) {
        if (item->File()) item->Bind(item->File(), item->Index(), IsSelected(item->Index()));
    }
    updateCount();
}

void FolderTabView::HoverItem(FolderListItemView* item, bool hover)
{
    // Showing the bar is refused while several entries are selected, the item is edited, or its
    // progress shows. Hiding is always allowed.
    if (hover && (SelectedCount() > 1 || item->Editing() || item->OpenProgressShown())) return;
    item->SetHover(hover);
}

void FolderTabView::ShowRbMenu(int index, const QPoint& globalPos)
{
    // The disk list has no menu.
    if (index < 0 || index >= int(m_files.size()) || (AtRoot() && !m_searchMode)) return;
    if (!IsSelected(index)) {
        // A right click on an unselected entry makes it the only selection.
        std::fill(m_selected.begin(), m_selected.end(), 0);
        SelectAll(false);
        SelectIndex(index, true);
    }
    updateCount();
    if (m_menu) m_menu->close();
    // The menu is told whether it acts on several entries. Any older menu is closed first.
    auto* menu = new RbMenu(this, index, SelectedCount() > 1, globalPos);
    m_menu = menu;
    menu->CreateAndShow();
}

void FolderTabView::StartRename(int index)
{
    // Disks and vault entries cannot be renamed. Another rename in progress is cancelled first.
    if (index < 0 || index >= int(m_files.size()) || m_files[index]->kind == kFileDisk || m_mode == kModeVault) return;
    if (m_renameIndex >= 0 && m_renameIndex != index) CancelEdit();
    m_renameIndex = index;
    ui::AdapterListView* list = m_layoutPage == 0 ? m_list : m_tiles;
    if (list) {
        // The tile layout scrolls by line, index / per-row count.
        const int row = m_layoutPage == 0 ? index : index / m_tileAdapter.PerRow();
        list->scrollTo(list->model()->index(row, 0));
    }
    // If the entry's widget is not visible yet, GetView opens the editor once its row is built.
    if (FolderListItemView* item = visibleItem(index)) item->BeginEdit(m_createPending);
}

void FolderTabView::CancelEdit()
{
    if (m_renameIndex < 0) return;
    const int index = m_renameIndex;
    m_renameIndex = -1;
    // Both layouts' widgets for the index close their editors.
    for (FolderListItemView* item : {m_listAdapter.ItemAt(index), m_tileAdapter.ItemAt(index)}) {
        if (item) item->EndEdit();
    }
    // Cancelling a new folder removes its placeholder entry, which was never created on the box.
    if (m_createPending && index < int(m_files.size())) {
        m_createPending = false;
        m_files.erase(m_files.begin() + index);
        m_selected.erase(m_selected.begin() + index);
        rebuildAdapters();
        showPage();
        updateCount();
    }
}

std::string FolderTabView::freeFolderName(const std::string& base) const
{
    // Free among the entries loaded; the box's own check refuses the rest.
    std::set<std::string> taken;
    for (const ZelFilePtr& f : m_files) taken.insert(f->name);
    std::string name = base;
    // Counts up from 2. For example, with "New" and "New (2)" loaded, the result is "New (3)".
    for (int n = 2; taken.contains(name); ++n) name = base + " (" + std::to_string(n) + ")";
    return name;
}

void FolderTabView::CreateFolder()
{
    if (m_createPending || AtRoot() || m_searchMode) return;
    CancelEdit();
    auto rec = std::make_shared<ZelFile>();
    rec->kind = kFileFolder;
    rec->name = freeFolderName(GetLangString("TQ_UI_MSG_CREATE_FOLDER"));
    rec->path = joinPath(CurrentPath(), rec->name);
    // The placeholder goes first, unselected, and opens for renaming. The box folder is only made
    // in FinishEdit.
    m_files.insert(m_files.begin(), rec);
    m_selected.insert(m_selected.begin(), 0);
    m_createPending = true;
    rebuildAdapters();
    showPage();
    StartRename(0);
}

void FolderTabView::FinishEdit(int index, const std::string& text)
{
    // Only the open rename counts, and one answer at a time: m_editPending blocks a second submit.
    if (index != m_renameIndex || index < 0 || index >= int(m_files.size()) || m_editPending) return;
    const bool create = m_createPending && index == 0;
    ZelFilePtr file = m_files[index];
    // An empty name, or an unchanged name on a rename, just closes the editor.
    if (text.empty()) {
        CancelEdit();
        return;
    }
    if (text == file->name && !create) {
        CancelEdit();
        return;
    }
    // "." and ".." name the folder itself and its parent: the box refuses
    // them, and the person learns why.
    const bool dots = text == "." || text == "..";
    if (dots || !base::IsValidFileName(text)) {
        ShowErrToast(window(), dots ? "TQ_UI_MSG_FILENAME_DOTS" : "TQ_UI_MSG_FILENAME_LIMIT");
        // The editor stays open with focus so the name can be corrected.
        if (FolderListItemView* item = visibleItem(index); item && item->Edit()) item->Edit()->setFocus();
        return;
    }
    // The box answers on a window job; the edit stays open, read-only, until
    // then. Nothing is created before the name is known to be free.
    const std::string newPath = joinPath(parentOf(file->path), text);
    const std::string oldPath = file->path;
    m_editPending = true;
    if (FolderListItemView* item = visibleItem(index); item && item->Edit()) item->Edit()->setReadOnly(true);
    const ui::HWND hwnd = window()->Handle();
    std::weak_ptr<bool> alive = m_alive;
    // On the job, an existing path answers kEditTaken. Otherwise the folder is created or renamed,
    // and the answer is posted back to the window for applyEdit.
    RunWindowJob(create ? "new-folder" : "rename", [=, this] {
        int result = kEditDone;
        int exists = 0;
        if (zel_isFileExist(newPath, exists) && exists == 1) {
            result = kEditTaken;
        } else if (create ? !zel_createDir(newPath) : !zel_renameFile(oldPath, newPath)) {
            result = kEditFailed;
        }
        PostToWindow(hwnd, [=, this] {
            if (!alive.expired()) applyEdit(index, file, text, newPath, create, result);
        });
    });
}

void FolderTabView::applyEdit(int index, const ZelFilePtr& file, const std::string& text, const std::string& newPath,
                              bool create, int result)
{
    // The pending flag clears and the editor becomes writable again, whatever the answer.
    m_editPending = false;
    FolderListItemView* item = visibleItem(index);
    if (item && item->Edit()) item->Edit()->setReadOnly(false);
    // The list moved on meanwhile (another folder, the edit cancelled): the
    // box did what it did; the next listing shows it.
    if (index != m_renameIndex || index >= int(m_files.size()) || m_files[index] != file) return;
    if (result == kEditTaken) {
        // The name is already taken: the editor stays open for another try.
        if (item && item->Edit()) {
            // A new folder keeps the typed name to correct; a rename goes back
            // to the old one.
            if (!create) item->Edit()->setText(Utf8Q(file->name));
            item->Edit()->selectAll();
            item->Edit()->setFocus();
        }
        ShowErrToast(window(), "TQ_UI_MSG_FILENAME_EXIST");
        return;
    }
    if (result == kEditFailed) {
        // On failure the edit is cancelled, which also drops a new folder's placeholder.
        ShowErrToast(window(), create ? "TQ_UI_MSG_FILEPATH_CREATE_FAIL" : "TQ_UI_MSG_FILENAME_RENAME_FAIL");
        CancelEdit();
        return;
    }
    // The record is updated in place, and a new folder gets the current time as its date.
    if (create) {
        file->kind = kFileFolder;
        file->name = text;
        file->path = newPath;
        file->date = int32_t(std::time(nullptr));
        m_createPending = false;
    } else {
        file->name = text;
        file->path = newPath;
        // A renamed file is classified again from scratch under its new name, and folders keep
        // their kind.
        if (!IsFolderType(file->kind)) {
            file->category = 0;
            file->kind = kFileUnknown;
            ClassifyFile(*file);
        }
    }
    m_renameIndex = -1;
    // Both layouts' widgets close their editors and show the new name.
    for (FolderListItemView* view : {m_listAdapter.ItemAt(index), m_tileAdapter.ItemAt(index)}) {
        if (view) {
            view->EndEdit();
            view->Bind(file, index, IsSelected(index));
        }
    }
    // The new name has its own place in the folder's order; search results
    // come from many folders and keep theirs.
    if (const size_t place = SortedPlace(m_files, size_t(index), m_sortMode);
        !m_searchMode && place != size_t(index) && m_selected.size() == m_files.size()) {
        // The entry and its flag move together, so the selection stays aligned with the files.
        const char selected = m_selected[size_t(index)];
        m_files.erase(m_files.begin() + index);
        m_files.insert(m_files.begin() + std::ptrdiff_t(place), file);
        m_selected.erase(m_selected.begin() + index);
        m_selected.insert(m_selected.begin() + std::ptrdiff_t(place), selected);
        rebuildAdapters();
        showPage();
    }
    updateCount();
}

void FolderTabView::Download(const ZelFileList& files)
{
    // While a select-all waits for pages, the download waits too, then takes the full selection.
    if (!m_afterAllLoaded.empty()) {
        // A select-all is still loading: download what it selects.
        LoadAll([this] { Download(Selection()); });
        return;
    }
    if (files.empty()) return;
    const std::string folder = base::PickFolder(window()->Handle());
    if (folder.empty()) return;
    if (folder == "/") {
        // The top of the file system: ask before filling it.
        if (ShowErrBoxExKeys("TQ_UI_DOWN_MSG_WARNMSG", "TQ_UI_DOWN_MSG_WARNMSG_1", "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL",
                             "drawable/err_box_icon.png") != ui::IDOK)
            return;
    }
    // Search results carry no listing folder, so an empty path is passed for them.
    queueDownload({files, folder, m_searchMode ? std::string() : CurrentPath()});
}

void FolderTabView::queueDownload(DownloadRequest request)
{
    {
        std::lock_guard g(m_down->lock);
        // The window handle is refreshed with each request so the worker reports to the current
        // window.
        m_down->queue.push_back(std::move(request));
        m_down->window = window()->Handle();
        if (!m_down->started) {
            m_down->started = true;
            // One worker job is started once and then serves the queue. It holds the shared queue,
            // so it can outlive the view.
            RunWindowJob("folder-download", [down = m_down] { downloadWorker(*down); });
        }
    }
    m_down->cv.notify_all();
}

void FolderTabView::downloadWorker(DownloadQueue& down)
{
    for (;;) {
        DownloadRequest request;
        {
            std::unique_lock g(down.lock);
            // Requests run one at a time, in order. stop makes the worker return even with
            // requests left.
            down.cv.wait(g, [&down] { return down.stop || !down.queue.empty(); });
            if (down.stop) return;
            request = std::move(down.queue.front());
            down.queue.pop_front();
        }
        std::promise<int> done;
        auto finished = done.get_future();
        bgops::BgRequest bg;
        bg.files = request.files;
        bg.text = request.folder;
        bg.path = request.listedIn;
        // The future blocks this worker until the folder download reports its result.
        bg.done = [&done](uint32_t, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int result) {
            done.set_value(result);
        };
        bgops::BgRunner runner;
        const int started = runner.folderDownload(std::move(bg));
        // A download that could not start reports its start error as the result.
        const int result = started == bgops::kBgOk ? finished.get() : started;
        runner.join();
        // What was left out is said, never passed over as a whole download.
        if (result != bgops::kBgOk) {
            ui::HWND window = nullptr;
            {
                std::lock_guard g(down.lock);
                window = down.window;
            }
            // Any incomplete result is shown as a toast on the window, through a posted closure.
            PostToWindow(window, [] { ShowErrToastText(GetLangString("TQ_UI_MSG_DOWN_INCOMPLETE")); });
        }
    }
}

void FolderTabView::Copy(bool cut)
{
    ZelFileList sel = Selection();
    if (sel.empty() || AtRoot() || m_mode == kModeVault) return;
    m_clipboard.files = std::move(sel);
    // Clipboard mode 1 is copy and 2 is cut. The source folder is recorded for Paste.
    m_clipboard.mode = cut ? 2 : 1;
    m_clipboard.source = CurrentPath();
}

void FolderTabView::Paste()
{
    if (m_createPending || m_clipboard.files.empty() || AtRoot() || m_searchMode) return;
    const std::string here = CurrentPath();
    // Pasting into the source folder, or a folder into itself or below it, is refused.
    if (here == m_clipboard.source) return;
    for (const ZelFilePtr& f : m_clipboard.files) {
        if (IsFolderType(f->kind) && within(here, f->path)) return;
    }
    // Only mode 1 reaches PasteIntoFolder, and the clipboard is emptied once it is used.
    if (m_clipboard.mode != 1) return;
    const ZelFileList files = std::move(m_clipboard.files);
    m_clipboard = {};
    PasteIntoFolder(window(), files, here);
}

void FolderTabView::Search(const std::string& text)
{
    // One search at a time. An empty text leaves search mode and lists the folder again.
    if (!m_searchIdle) return;
    if (text.empty()) {
        if (m_searchMode) {
            m_searchMode = false;
            ChangeFolder();
            postMain(UM_UPLOAD_ENABLE, 0, 1);
        }
        return;
    }
    showLoading(true);
    CancelEdit();
    m_searchMode = true;
    CancelPictures();
    // The old entries are cleared before the search runs, so no stale rows show during it.
    m_files.clear();
    m_selected.clear();
    rebuildAdapters();
    rebuildBreadcrumb();
    m_searchIdle = false;
    bgops::ClearSearchResults();
    bgops::BgRequest request;
    request.text = text;
    request.path = CurrentPath() == "/" ? "/" : CurrentPath();
    request.sortCode = m_sortMode;
    std::weak_ptr<bool> alive = m_alive;
    request.done = [this, alive](uint32_t msg, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int result) {
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, msg, result] {
                if (!alive.expired()) applySearch(msg, result);
            },
            Qt::QueuedConnection);
    };
    updateSortArrows();
    // The name arrow is cleared for the search.
    setArrow(Find<QLabel>("lbl_sort_name"), 0, false);
    // If the search cannot start, the failure is applied at once, so m_searchIdle is reset.
    if (m_runner->search(std::move(request)) != bgops::kBgOk) applySearch(bgops::kMsgSearchFailed, -1);
    postMain(UM_UPLOAD_DISABLE, 0, 1);
}

void FolderTabView::applySearch(uint32_t msg, int result)
{
    // Idle is reset even if search mode was left meanwhile, and then the answer is ignored.
    m_searchIdle = true;
    showLoading(false);
    if (!m_searchMode) return;
    m_files.clear();
    if (msg == bgops::kMsgSearchDone) {
        for (const ZelFilePtr& f : bgops::SearchResults()) {
            auto copy = std::make_shared<ZelFile>(*f);
            ClassifyFile(*copy);
            m_files.push_back(std::move(copy));
        }
    } else {
        TQ_LOG_E("search failed %d", result);
    }
    // A failed search shows in the results' own place, not in a popup.
    m_readFailed = msg != bgops::kMsgSearchDone;
    m_selected.assign(m_files.size(), 0);
    rebuildAdapters();
    showPage();
    updateCount();
    updateToolbar();
}

void FolderTabView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType == "click") {
        const std::string& n = msg.sName;
        if (n == "folder_create") {
            CreateFolder();
        } else if (n == "folder_refresh") {
            refresh();
        } else if (n == "folder_download") {
            Download(Selection());
        } else if (n == "folder_del") {
            DeleteFromBrowser(window(), Selection());
        } else if (n == "folder_copy" || n == "folder_move") {
            if (UploadView* panel = UploadView::Of(window()))
                panel->OpenCopyMove(n == "folder_copy" ? UploadView::kCopy : UploadView::kMove, Selection(), CurrentPath());
        } else if (n == "folder_share") {
            if (SelectedCount() > 0) ShareMakeView::Run(window(), Selection());
        } else if (n == "folder_tlist") {
            SetLayoutPage(0);
        } else if (n == "folder_ttile") {
            SetLayoutPage(1);
        } else if (n == "folder_s_name") {
            SetSortMode(0);
        } else if (n == "folder_s_time") {
            SetSortMode(3);
        } else if (n == "list_header_name") {
            HeaderClick(0);
        } else if (n == "list_header_size") {
            HeaderClick(1);
        } else if (n == "list_header_date") {
            HeaderClick(2);
        }
    } else if (msg.sType == "return" && msg.sName == "folder_search") {
        // The search box's text is trimmed before searching.
        if (auto* e = qobject_cast<QLineEdit*>(msg.pSender)) Search(QUtf8(e->text().trimmed()));
    }
}

bool FolderTabView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    // Takes ownership of a record posted by postWithRecord and frees it. A zero wParam means the
    // selection is used.
    auto takeRecord = [wParam]() -> ZelFileList {
        if (!wParam) return {};
        std::unique_ptr<ZelFilePtr> rec(reinterpret_cast<ZelFilePtr*>(wParam));
        return {*rec};
    };
    switch (msg) {
        case UM_DELETE_FAILED:
            ShowErrToast(window(), "TQ_UI_MSG_ERR_DELETE");
            return true;
        case UM_FOLDER_REFRESH:
            refresh();
            return true;
        case UM_FOLDER_RELOAD:
            // A nonzero wParam reloads. Zero only clears the selection.
            if (wParam) {
                refresh();
            } else {
                SelectAll(false);
            }
            return true;
        case UM_FILE_DOWNLOAD: {
            ZelFileList files = takeRecord();
            Download(wParam ? files : Selection());
            return true;
        }
        case UM_FILE_DELETE: {
            ZelFileList files = takeRecord();
            DeleteFromBrowser(window(), wParam ? files : Selection());
            return true;
        }
        case UM_FILE_COPY:
        case UM_FILE_MOVE: {
            ZelFileList files = takeRecord();
            if (UploadView* panel = UploadView::Of(window()))
                panel->OpenCopyMove(msg == UM_FILE_COPY ? UploadView::kCopy : UploadView::kMove,
                                    wParam ? files : Selection(), CurrentPath());
            return true;
        }
        case UM_FILE_SHARE: {
            ZelFileList files = takeRecord();
            ShareMakeView::Run(window(), wParam ? files : Selection());
            return true;
        }
        case UM_RENAME_START:
            StartRename(int(wParam));
            return true;
        case UM_ITEM_SELECT:
            SelectIndex(int(lParam), wParam != 0);
            return true;
        case views::WM_SIZE:
            Relayout();
            // Returning false lets the window's own handling of the size message go on.
            return false;
        default:
            return false;
    }
}
