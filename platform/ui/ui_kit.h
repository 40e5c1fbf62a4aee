// The window layer of the desktop program, on Qt 6 Widgets.
//
// What it offers (all on the UI thread unless said otherwise):
//
// Skins. Layout files are Qt Designer .ui files read at run time from the
//   skin folder (SkinFolder(): <program folder>/../xml_bsd, else
//   <program folder>/../share/ombrix/xml_bsd, or OMBRIX_SKIN_DIR) under
//   names such as "layout/login_view.xml". LoadLayout builds a widget tree;
//   FindControl<T>(root, "name") finds a control by object name (null when
//   missing, never an error). SkinPixmap/SkinIcon load pictures (PNG or SVG)
//   by their skin-relative name ("drawable/up2.png"; a missing .png falls
//   back to the .svg of the same name). The application stylesheet is
//   "style.qss" in the skin folder (ApplySkinStyle).
//
// Notifications. WindowImplBase wires every widget of its tree, once, to one
//   adapter that turns signals and events into TNotifyUI records handed to
//   the window's Notify with the sender's object name:
//     "click"          button clicked (check boxes too)
//     "selectchanged"  check state of a checkable button, current tab/page
//     "textchanged"    text of an edit changed
//     "return"         Enter in an edit (or in the window)
//     "setfocus"/"killfocus"  a control gained/lost the keyboard focus
//     "itemclick"      row clicked in a list (wParam = row)
//     "itemactivate"   row double-clicked (wParam = row)
//     "itemselect"     current row or combo entry changed (wParam = row)
//     "valuechanged"   slider/spin value changed (wParam = value)
//     "windowinit"     once, after InitWindow (sender = the window root)
//     "timer"          a control timer fired (SetControlTimer; wParam = id)
//   Trees built later (list rows) are wired with WireNotifications.
//
// Messages. platform::PostMessage / platform::SendMessage (window_messages.h)
//   reach windows once InstallMessageSink ran (WindowImplBase does it):
//   HWND is the WindowImplBase* (HandleOf/FromHandle). Post is queued and
//   safe from any thread; posts from one thread arrive in order. Send runs
//   the handler and returns its answer: directly on the UI thread, else it
//   blocks the worker until the UI thread ran it. A message to a window that
//   no longer exists is dropped (post answers false). Delivery: each hosted
//   view's HandleMessage first (first to answer handled wins, the window then
//   answers 1), else the window's HandleMessage.
//
// Timers. SetTimer(id, ms) / KillTimer(id): WM_TIMER with wParam = id.
//
// Windows. WindowImplBase is a top-level QWidget: GetSkinFile names its
//   layout, Create builds it (hosted views included), InitWindow runs once,
//   ShowModal runs a nested loop and returns the result given to Close
//   (1 OK, 2 cancel, 8 close). Escape calls OnEscape (default Close(2)).
//   Frameless windows are dragged by their caption: the root widget's
//   dynamic property "caption" (pixels from the top); HitTest answers the
//   HT codes of the point (border, caption, client).
//
// Views. CustomBaseView is the base of embedded views: the host table
//   (SetHostedViews: control class name, layout file, view) is matched
//   against placeholder widgets of the window's layout by object name
//   (case-insensitively); each match gets the view's layout inside it, is
//   hidden, and the view is attached. After Create the host calls Init then
//   ApplyStringTable on each view, in table order.
//
// Lists. AdapterListView is a QListView over a ListAdapter
//   (GetCount/GetView(recycled, index)); item widgets exist only for the
//   visible rows and are recycled while scrolling. Layout files name it as
//   a widget class ("AdapterListView") and the loader builds it.
//
// Front window. SetFrontWindow/FrontWindow: the process-wide window in front.
//
// Outside text. Names, firmware texts, hints and messages from the box, the
//   cloud, files or settings are never read as markup. Every label the layer
//   builds (layout files, NewLabel) shows Qt::PlainText, and a guard on the
//   application (InstallPlainTextGuard; every window installs it) turns any
//   other label still on Qt::AutoText plain when it is first polished. Rich
//   text is an explicit choice: the textFormat property in a layout file or
//   setTextFormat(Qt::RichText) in code, only for our own language strings,
//   with outside parts escaped (EscapedText). SetPlainText puts outside text
//   on any label. A tooltip Qt would take for markup is shown escaped, so
//   tooltips are always plain text.
#pragma once

#include <QEventLoop>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_messages.h"

class QLabel;
class QTimer;

namespace ui {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr WPARAM SC_MINIMIZE = 0xF020;

// Hit-test codes.
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;
constexpr int HTLEFT = 10;
constexpr int HTRIGHT = 11;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;
constexpr int HTBOTTOM = 15;
constexpr int HTBOTTOMLEFT = 16;
constexpr int HTBOTTOMRIGHT = 17;

// Modal results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDCLOSE = 8;

// Skin folder.
QString SkinFolder();
void SetSkinFolder(const QString& folder);
QString SkinPath(const QString& relative);
// The tree of a layout file; null (and `error` filled) when it cannot load.
QWidget* LoadLayout(const QString& relative, QWidget* parent, QString* error = nullptr);
QPixmap SkinPixmap(const QString& relative);
QIcon SkinIcon(const QString& relative);
// Applies "style.qss" of the skin folder to the application.
void ApplySkinStyle();

// A label that shows plain text.
QLabel* NewLabel(QWidget* parent);
// Outside text on a label: as it is, or escaped when the label shows rich text.
void SetPlainText(QLabel* label, const QString& text);
// Rich text that shows `text` as it is (line feeds kept).
QString EscapedText(const QString& text);
// Application-wide; idempotent. Needs the QApplication.
void InstallPlainTextGuard();

QWidget* FindWidget(QWidget* root, const char* name);
template <typename T = QWidget>
T* FindControl(QWidget* root, const char* name)
{
    return qobject_cast<T*>(FindWidget(root, name));
}

struct TNotifyUI {
    std::string sType;
    std::string sName;  // the sender's object name
    QWidget* pSender = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class WindowImplBase;

class CustomBaseView {
public:
    using WPARAM = ui::WPARAM;
    using LPARAM = ui::LPARAM;
    using LRESULT = ui::LRESULT;
    virtual ~CustomBaseView() = default;
    virtual void Attach(QWidget* root, WindowImplBase* window)
    {
        m_root = root;
        m_window = window;
    }
    virtual void Notify(TNotifyUI&) {}
    virtual void Init() {}
    virtual void SetData(const std::any&) {}
    // No view takes texts from string resources; all come from the language
    // strings.
    virtual int GetStringTable(std::vector<std::pair<int, std::string>>&) { return 0; }
    virtual void ApplyStringTable() {}
    virtual void Hide();
    virtual void Show();
    bool HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam);
    virtual bool OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) { return false; }
    virtual void Reset() {}
    virtual void Activate(WPARAM param) {}

    QWidget* root() const { return m_root; }
    WindowImplBase* window() const { return m_window; }
    bool IsVisible() const;
    template <typename T = QWidget>
    T* Find(const char* name) const
    {
        return FindControl<T>(m_root, name);
    }

protected:
    QWidget* m_root = nullptr;
    WindowImplBase* m_window = nullptr;
};

struct HostedView {
    QString className;
    QString layout;
    CustomBaseView* view;
};

class WindowImplBase : public QWidget {
public:
    using WPARAM = ui::WPARAM;
    using LPARAM = ui::LPARAM;
    using LRESULT = ui::LRESULT;
    using HWND = ui::HWND;
    explicit WindowImplBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint);
    ~WindowImplBase() override;

    virtual QString GetSkinFile() const = 0;
    virtual QString GetWindowClassName() const { return {}; }

    // Builds the tree from the skin file and the hosted views, wires the
    // notifications and runs InitWindow. False when the layout cannot load.
    bool Create(const QString& title = {});
    void SetHostedViews(std::vector<HostedView> views) { m_hosted = std::move(views); }
    const std::vector<HostedView>& HostedViews() const { return m_hosted; }
    QWidget* Root() const { return m_root; }
    template <typename T = QWidget>
    T* Find(const char* name) const
    {
        return FindControl<T>(m_root, name);
    }

    virtual void InitWindow() {}
    virtual void Notify(TNotifyUI& msg);
    // Handles what no hosted view took; `handled` false passes it on.
    virtual LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled);
    // Delivery of one message (views first, then HandleMessage).
    LRESULT DispatchWindowMessage(uint32_t msg, WPARAM wParam, LPARAM lParam);

    void SetTimer(WPARAM id, int ms);
    void KillTimer(WPARAM id);
    bool HasTimer(WPARAM id) const { return m_timers.count(id) != 0; }
    void SetControlTimer(QWidget* control, WPARAM id, int ms);

    int ShowModal();
    // Ends the window with a result: hides it, ends a modal loop, then
    // OnFinalMessage.
    void Close(int result);
    int Result() const { return m_result; }
    bool IsModalRunning() const { return m_loop != nullptr; }
    void CenterWindow();

    virtual int HitTest(const QPoint& local) const;
    // Wires the notifications of a tree built after Create (list rows).
    void WireNotifications(QWidget* tree);
    void SendNotify(const std::string& type, QWidget* sender, WPARAM wParam = 0, LPARAM lParam = 0);

    HWND Handle() { return static_cast<HWND>(this); }

protected:
    virtual void OnEscape() { Close(IDCANCEL); }
    virtual void OnCaptionDoubleClick();
    // After Close: the window may delete itself here.
    virtual void OnFinalMessage() {}
    virtual void OnKeyReturn();

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_root = nullptr;
    std::vector<HostedView> m_hosted;
    std::map<WPARAM, std::unique_ptr<QTimer>> m_timers;
    QEventLoop* m_loop = nullptr;
    int m_result = 0;
    bool m_closing = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

HWND HandleOf(WindowImplBase* window);
// The live window of a handle, else null (UI thread).
WindowImplBase* FromHandle(HWND hwnd);

// Routes platform::PostMessage/SendMessage to windows. Idempotent.
void InstallMessageSink();

void SetFrontWindow(HWND hwnd);
HWND FrontWindow();
WindowImplBase* FrontWindowObject();

// List adapters.
class ListAdapter {
public:
    virtual ~ListAdapter() = default;
    virtual int GetCount() const = 0;
    // Builds a row widget (recycled null) or refills a recycled one.
    virtual QWidget* GetView(QWidget* recycled, int index, QWidget* list) = 0;
};

class AdapterListView : public QListView {
public:
    explicit AdapterListView(QWidget* parent = nullptr);
    ~AdapterListView() override;
    void SetAdapter(ListAdapter* adapter, int rowHeight);
    // After the adapter's data changed.
    void NotifyDataChanged();
    // After rows were added at the end and the others kept their data: rows
    // in view stay as they are, so a page arriving costs only the new rows.
    // The last old row is refilled (a tile row may have been partly filled).
    // Falls back to NotifyDataChanged when the count did not grow.
    void NotifyRowsAppended();
    int LiveRowWidgets() const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void layoutRows();
    class Model;
    std::unique_ptr<Model> m_model;
    ListAdapter* m_adapter = nullptr;
    std::map<int, QWidget*> m_live;  // row -> widget
    std::vector<QWidget*> m_spare;
    int m_rowHeight = 40;
};

}  // namespace ui
