/*
 * Loads Qt Designer layouts from a skin folder and builds on them a small window framework that
 * mimics a message-based window API. Each window records its address in a process-wide set, so a
 * handle can be checked before it is turned back into an object. Posted and sent messages travel
 * through the application object's event queue. After a layout loads, each widget's signals and
 * focus changes are wired to string-typed notifications that the window passes to its hosted
 * views. Text from outside is kept plain: labels lose automatic rich-text detection and tooltips
 * that look like markup are shown escaped. AdapterListView places one adapter-supplied widget over
 * each visible row of a QListView and recycles widgets that scroll away.
 */
#include "platform/ui/ui_kit.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <mutex>
#include <set>

namespace ui {

// ---- skin folder ---------------------------------------------------------

namespace {

QString& skinOverride()
{
    // An empty value means no override; SetSkinFolder writes it.
    static QString folder;
    return folder;
}

class SkinLoader : public QUiLoader {
public:
    // The skin uses Qt's own widgets and ours only: Designer's widget plugins
    // installed on the machine (a web view's pulls in a whole browser engine)
    // are never loaded.
    SkinLoader() { clearPluginPaths(); }

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // Plugin paths are cleared, so this class is built here from its name, and it takes the
        // object name given in the file.
        if (className == QLatin1String("AdapterListView")) {
            auto* list = new AdapterListView(parent);
            list->setObjectName(name);
            return list;
        }
        QWidget* w = QUiLoader::createWidget(className, parent, name);
        // Before the file's properties: a textFormat in the file still wins.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setTextFormat(Qt::PlainText);
        }
        return w;
    }
};

}  // namespace

// Lookup order: the folder set by SetSkinFolder, then the environment variable, then two folders
// relative to the application directory. When neither folder exists, the first candidate is
// returned anyway, so later file opens fail with a meaningful path.
QString SkinFolder()
{
    if (!skinOverride().isEmpty()) {
        return skinOverride();
    }
    const QByteArray env = qgetenv("OMBRIX_SKIN_DIR");
    if (!env.isEmpty()) {
        return QString::fromLocal8Bit(env);
    }
    const QString app = QCoreApplication::applicationDirPath();
    for (const char* rel : {"/../xml_bsd", "/../share/ombrix/xml_bsd"}) {
        const QString candidate = QDir::cleanPath(app + QLatin1String(rel));
        if (QFileInfo(candidate).isDir()) {
            return candidate;
        }
    }
    return QDir::cleanPath(app + QLatin1String("/../xml_bsd"));
}

void SetSkinFolder(const QString& folder)
{
    skinOverride() = folder;
}

QString SkinPath(const QString& relative)
{
    return SkinFolder() + QLatin1Char('/') + relative;
}

// On success the tree belongs to parent. The loader's working directory is the skin folder, so
// relative resource paths in the layout file resolve there. On failure error, if given, says why.
QWidget* LoadLayout(const QString& relative, QWidget* parent, QString* error)
{
    QFile file(SkinPath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = QStringLiteral("cannot open ") + file.fileName();
        }
        return nullptr;
    }
    SkinLoader loader;
    loader.setWorkingDirectory(QDir(SkinFolder()));
    QWidget* tree = loader.load(&file, parent);
    if (!tree && error) {
        *error = loader.errorString();
    }
    return tree;
}

namespace {

QString pictureFile(const QString& relative)
{
    QString path = SkinPath(relative);
    // Falls back from a missing .png to an .svg with the same base name. For example, if
    // icons/close.png is absent but icons/close.svg exists, the svg path is returned. Otherwise
    // the original path is returned, even if that file is missing.
    if (!QFileInfo::exists(path) && relative.endsWith(QLatin1String(".png"))) {
        const QString svg = path.left(path.size() - 4) + QLatin1String(".svg");
        if (QFileInfo::exists(svg)) {
            return svg;
        }
    }
    return path;
}

}  // namespace

QPixmap SkinPixmap(const QString& relative)
{
    if (relative.isEmpty()) {
        return {};
    }
    // Absolute paths are used as given, without the svg fallback. An empty name gives a null
    // pixmap.
    if (QFileInfo(relative).isAbsolute()) {
        return QPixmap(relative);
    }
    return QPixmap(pictureFile(relative));
}

QIcon SkinIcon(const QString& relative)
{
    if (relative.isEmpty()) {
        return {};
    }
    return QIcon(QFileInfo(relative).isAbsolute() ? relative : pictureFile(relative));
}

void ApplySkinStyle()
{
    QFile file(SkinPath(QStringLiteral("style.qss")));
    if (file.open(QIODevice::ReadOnly)) {
        // If style.qss cannot be opened, the current application sheet stays unchanged.
        QString sheet = QString::fromUtf8(file.readAll());
        // Pictures in the sheet are named relative to the skin folder.
        sheet.replace(QLatin1String("url(skin:"), QLatin1String("url(") + SkinFolder() + QLatin1Char('/'));
        qApp->setStyleSheet(sheet);
    }
}

// ---- outside text --------------------------------------------------------

namespace {

// Labels left on Qt::AutoText become plain before they are first laid out;
// tooltips that would pass for markup are shown escaped.
class PlainTextGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on qApp, this filter sees the events of every object. Polish arrives before a
    // widget is first shown, so labels created anywhere later are caught too, while labels
    // explicitly set to RichText keep that format. Returning true for the tooltip event stops the
    // widget's own handling, which would show the raw text.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            auto* label = qobject_cast<QLabel*>(watched);
            // Qt's own tooltip label shows what showText was given.
            if (label && label->textFormat() == Qt::AutoText && label->windowType() != Qt::ToolTip) {
                label->setTextFormat(Qt::PlainText);
            }
        } else if (event->type() == QEvent::ToolTip) {
            auto* widget = qobject_cast<QWidget*>(watched);
            const QString tip = widget ? widget->toolTip() : QString();
            if (!tip.isEmpty() && Qt::mightBeRichText(tip)) {
                auto* help = static_cast<QHelpEvent*>(event);
                // The escaped tip appears at the event's position and uses the widget's own
                // duration. The empty QRect does not tie it to any area.
                QToolTip::showText(help->globalPos(), EscapedText(tip), widget, QRect(), widget->toolTipDuration());
                event->accept();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

QLabel* NewLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Created plain, so its text never goes through rich-text detection, even before the guard
    // sees it.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label deliberately set to RichText keeps that format, but the text is shown escaped so
// characters such as < appear literally. Any other format becomes PlainText. A null label is
// ignored.
void SetPlainText(QLabel* label, const QString& text)
{
    if (!label) {
        return;
    }
    if (label->textFormat() == Qt::RichText) {
        label->setText(EscapedText(text));
        return;
    }
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString EscapedText(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpacePre); }

void InstallPlainTextGuard()
{
    // The QPointer makes repeat calls do nothing while the guard exists. Because the guard is
    // parented to qApp, it dies with the application, and a call made before qApp exists installs
    // nothing.
    static QPointer<QObject> guard;
    if (!guard && qApp) {
        guard = new PlainTextGuard(qApp);
        qApp->installEventFilter(guard);
    }
}

// The root itself is checked first, then all descendants recursively. If several widgets share the
// name, the first one found wins.
QWidget* FindWidget(QWidget* root, const char* name)
{
    if (!root || !name) {
        return nullptr;
    }
    const QString wanted = QString::fromLatin1(name);
    if (root->objectName() == wanted) {
        return root;
    }
    return root->findChild<QWidget*>(wanted);
}

// ---- views ---------------------------------------------------------------

void CustomBaseView::Hide()
{
    if (m_root) {
        m_root->hide();
    }
}

void CustomBaseView::Show()
{
    if (m_root) {
        m_root->show();
    }
}

bool CustomBaseView::IsVisible() const
{
    // Uses isHidden, so a root that was not hidden itself counts as visible even when an ancestor
    // is hidden.
    return m_root && !m_root->isHidden();
}

bool CustomBaseView::HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    // A hidden view never sees messages, so the dispatch moves on to the next view or to the
    // window.
    if (!IsVisible()) {
        return false;
    }
    return OnMessage(msg, wParam, lParam);
}

// ---- window registry, message sink, front window ---------------------------

namespace {

// Holds the addresses of live windows. The mutex is needed because posting and sending can start
// on any thread.
struct Registry {
    std::mutex lock;
    std::set<const void*> live;
};

Registry& registry()
{
    static Registry r;
    return r;
}

bool isLive(HWND hwnd)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The handle is only compared as a pointer value here and is never dereferenced.
    return r.live.count(hwnd) != 0;
}

std::atomic<HWND> g_front{nullptr};

bool postToWindow(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    // The live check only decides whether to queue the message. The window may be destroyed before
    // delivery, so the lambda resolves the handle again and drops the message if the window is
    // gone.
    if (!qApp || !isLive(hwnd)) {
        return false;
    }
    // Queued on the application object: one queue, so posts keep their order,
    // and the window is looked up again when the message is delivered.
    return QMetaObject::invokeMethod(
        qApp,
        [hwnd, msg, wParam, lParam] {
            if (WindowImplBase* window = FromHandle(hwnd)) {
                window->DispatchWindowMessage(msg, wParam, lParam);
            }
        },
        Qt::QueuedConnection);
}

// On the GUI thread the message is dispatched at once and re-entrantly. A blocking queued call
// from that thread would deadlock, which is why the direct branch exists. From other threads the
// caller blocks until the GUI thread has run the message; it gets 0 if the window is gone at
// either check.
LRESULT sendToWindow(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    if (!qApp) {
        return 0;
    }
    auto deliver = [hwnd, msg, wParam, lParam]() -> LRESULT {
        WindowImplBase* window = FromHandle(hwnd);
        return window ? window->DispatchWindowMessage(msg, wParam, lParam) : 0;
    };
    if (QThread::currentThread() == qApp->thread()) {
        return deliver();
    }
    if (!isLive(hwnd)) {
        return 0;
    }
    LRESULT result = 0;
    // result and deliver can be captured by reference because the caller waits until the lambda
    // has run.
    QMetaObject::invokeMethod(
        qApp, [&result, &deliver] { result = deliver(); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace

HWND HandleOf(WindowImplBase* window)
{
    // The handle is just the object's address; it is not checked against the registry here.
    return static_cast<HWND>(window);
}

WindowImplBase* FromHandle(HWND hwnd)
{
    // Only registered addresses are cast back, so a stale or arbitrary handle yields nullptr.
    return isLive(hwnd) ? static_cast<WindowImplBase*>(hwnd) : nullptr;
}

void InstallMessageSink()
{
    static std::once_flag once;
    // Every window constructor calls this, but the sink is registered only once per process.
    std::call_once(once, [] { platform::SetMessageSink({postToWindow, sendToWindow}); });
}

void SetFrontWindow(HWND hwnd)
{
    // The value is atomic because message senders on other threads may read it.
    g_front.store(hwnd);
}

HWND FrontWindow()
{
    return g_front.load();
}

WindowImplBase* FrontWindowObject()
{
    return FromHandle(FrontWindow());
}

// ---- notification adapter ------------------------------------------------

namespace {

// Turns focus changes into notifications; one per window.
class FocusFilter : public QObject {
public:
    // Parented to its window, it lives as long as the window, and WireNotifications finds it again
    // as a direct child.
    explicit FocusFilter(WindowImplBase* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && event->type() == QEvent::FocusIn) {
            m_window->SendNotify("setfocus", widget);
        } else if (widget && event->type() == QEvent::FocusOut) {
            m_window->SendNotify("killfocus", widget);
        }
        // Never consumes the event, so focus handling goes on as usual.
        return false;
    }

private:
    WindowImplBase* m_window;
};

void wireOne(WindowImplBase* window, QWidget* w, QObject* focusFilter)
{
    // A marker property makes wiring repeatable: later calls connect only widgets not yet wired,
    // never one twice.
    if (w->property("ombrixWired").toBool()) {
        return;
    }
    w->setProperty("ombrixWired", true);
    // Only widgets that can take focus get the focus filter.
    if (w->focusPolicy() != Qt::NoFocus) {
        w->installEventFilter(focusFilter);
    }
    // The first matching class in this chain wins, so each widget gets one set of connections.
    // Every connection uses the window as its context, so it ends when the window is destroyed.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        QObject::connect(button, &QAbstractButton::clicked, window, [window, button] {
            window->SendNotify("click", button);
            if (button->isCheckable()) {
                // A checkable button sends "selectchanged" with 1 or 0 after its "click".
                window->SendNotify("selectchanged", button, button->isChecked() ? 1 : 0);
            }
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QObject::connect(edit, &QLineEdit::textChanged, window, [window, edit] { window->SendNotify("textchanged", edit); });
        QObject::connect(edit, &QLineEdit::returnPressed, window, [window, edit] { window->SendNotify("return", edit); });
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
        QObject::connect(text, &QTextEdit::textChanged, window, [window, text] { window->SendNotify("textchanged", text); });
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        QObject::connect(plain, &QPlainTextEdit::textChanged, window,
                         [window, plain] { window->SendNotify("textchanged", plain); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QObject::connect(combo, &QComboBox::currentIndexChanged, window,
                         [window, combo](int index) { window->SendNotify("itemselect", combo, WPARAM(index)); });
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        QObject::connect(slider, &QAbstractSlider::valueChanged, window,
                         [window, slider](int value) { window->SendNotify("valuechanged", slider, WPARAM(value)); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        QObject::connect(spin, &QSpinBox::valueChanged, window,
                         [window, spin](int value) { window->SendNotify("valuechanged", spin, WPARAM(value)); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        QObject::connect(tabs, &QTabWidget::currentChanged, window,
                         [window, tabs](int index) { window->SendNotify("selectchanged", tabs, WPARAM(index)); });
    } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
        QObject::connect(bar, &QTabBar::currentChanged, window,
                         [window, bar](int index) { window->SendNotify("selectchanged", bar, WPARAM(index)); });
    } else if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
        QObject::connect(stack, &QStackedWidget::currentChanged, window,
                         [window, stack](int index) { window->SendNotify("selectchanged", stack, WPARAM(index)); });
    } else if (auto* items = qobject_cast<QAbstractItemView*>(w)) {
        QObject::connect(items, &QAbstractItemView::clicked, window, [window, items](const QModelIndex& index) {
            // Only the row is sent; the column of the index is dropped.
            window->SendNotify("itemclick", items, WPARAM(index.row()));
        });
        QObject::connect(items, &QAbstractItemView::doubleClicked, window, [window, items](const QModelIndex& index) {
            window->SendNotify("itemactivate", items, WPARAM(index.row()));
        });
    }
}

}  // namespace

void WindowImplBase::WireNotifications(QWidget* tree)
{
    if (!tree) {
        return;
    }
    // Only direct children are searched, and these are where FocusFilter objects are placed.
    auto* filter = findChild<FocusFilter*>(QString(), Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new FocusFilter(this);
    }
    // The root is wired first, then every descendant.
    wireOne(this, tree, filter);
    for (QWidget* w : tree->findChildren<QWidget*>()) {
        wireOne(this, w, filter);
    }
}

void WindowImplBase::SendNotify(const std::string& type, QWidget* sender, WPARAM wParam, LPARAM lParam)
{
    TNotifyUI msg;
    msg.sType = type;
    // A null sender gives an empty name.
    msg.sName = sender ? sender->objectName().toStdString() : std::string();
    msg.pSender = sender;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Notify(msg);
}

// ---- windows -------------------------------------------------------------

WindowImplBase::WindowImplBase(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    // Both installs run only once. Registering the address lets the handle of this window resolve
    // from the moment it is constructed.
    InstallMessageSink();
    InstallPlainTextGuard();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(static_cast<const void*>(this));
}

WindowImplBase::~WindowImplBase()
{
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Removed first, so messages delivered from now on find no window.
        r.live.erase(static_cast<const void*>(this));
    }
    if (FrontWindow() == Handle()) {
        SetFrontWindow(nullptr);
    }
    // Ends a running modal loop. ShowModal then sees its QPointer cleared and returns IDCANCEL.
    if (m_loop) {
        m_loop->quit();
    }
}

// Returns false only when the main layout fails; a hosted view whose layout fails just logs a
// warning. The order matters: hosted trees are inserted before wiring so their widgets notify too.
// The views' Init runs before InitWindow, and "windowinit" comes last.
bool WindowImplBase::Create(const QString& title)
{
    if (!title.isEmpty()) {
        setWindowTitle(title);
    }
    QString error;
    m_root = LoadLayout(GetSkinFile(), this, &error);
    if (!m_root) {
        qWarning("layout %s: %s", qPrintable(GetSkinFile()), qPrintable(error));
        return false;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_root);
    // Containers with a style class paint their own background.
    m_root->setAttribute(Qt::WA_StyledBackground);
    for (QWidget* w : m_root->findChildren<QWidget*>()) {
        // The exact metaobject check limits this to plain QWidget containers that have a cls
        // property, not subclasses.
        if (w->property("cls").isValid() && w->metaObject() == &QWidget::staticMetaObject) {
            w->setAttribute(Qt::WA_StyledBackground);
        }
    }
    // Layouts give the size; a window is resizable only when its root says so.
    if (m_root->property("resizable").toBool()) {
        // The size comes from what the layout file gave the root.
        resize(m_root->size());
    } else {
        setFixedSize(m_root->size());
    }
    // Hosted views: a placeholder named after the entry's class takes the
    // view's layout.
    const QList<QWidget*> all = m_root->findChildren<QWidget*>();
    // Placeholders are matched by object name, ignoring case, and the first match in findChildren
    // order is used. The holder is hidden after the view's tree goes in, and the view is handed
    // the holder and this window.
    for (HostedView& entry : m_hosted) {
        QWidget* holder = nullptr;
        for (QWidget* w : all) {
            if (w->objectName().compare(entry.className, Qt::CaseInsensitive) == 0) {
                holder = w;
                break;
            }
        }
        if (!holder) {
            continue;
        }
        QWidget* tree = LoadLayout(entry.layout, holder, &error);
        if (!tree) {
            qWarning("layout %s: %s", qPrintable(entry.layout), qPrintable(error));
            continue;
        }
        auto* holderLayout = holder->layout() ? holder->layout() : new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(tree);
        holder->hide();
        entry.view->Attach(holder, this);
    }
    WireNotifications(m_root);
    for (HostedView& entry : m_hosted) {
        // Init and ApplyStringTable run only for views whose root() is set, which excludes those
        // whose placeholder or layout was not found.
        if (entry.view->root()) {
            entry.view->Init();
            entry.view->ApplyStringTable();
        }
    }
    InitWindow();
    SendNotify("windowinit", m_root);
    return true;
}

void WindowImplBase::Notify(TNotifyUI& msg)
{
    // Notifications are fanned out to each view with a root, in the order of m_hosted.
    for (HostedView& entry : m_hosted) {
        if (entry.view->root()) {
            entry.view->Notify(msg);
        }
    }
}

LRESULT WindowImplBase::HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // By default nothing is handled and the result is 0.
    handled = false;
    return 0;
}

LRESULT WindowImplBase::DispatchWindowMessage(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    // Views get the first chance, in order. The first one that handles the message ends dispatch
    // with 1; otherwise the window's own HandleMessage result is returned.
    for (HostedView& entry : m_hosted) {
        if (entry.view->root() && entry.view->HandleMessage(msg, wParam, lParam)) {
            return 1;
        }
    }
    bool handled = false;
    return HandleMessage(msg, wParam, lParam, handled);
}

void WindowImplBase::SetTimer(WPARAM id, int ms)
{
    // There is one QTimer per id. Calling again with an existing id restarts it with the new
    // interval instead of adding a second timer.
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] { DispatchWindowMessage(WM_TIMER, id, 0); });
    }
    timer->start(ms);
}

void WindowImplBase::KillTimer(WPARAM id)
{
    // Unknown ids are ignored.
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        it->second->stop();
        // The timer may be the one firing now: let it go after this event.
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }
}

void WindowImplBase::SetControlTimer(QWidget* control, WPARAM id, int ms)
{
    // Each call creates a new timer parented to the control, so it dies with the control. No id
    // bookkeeping is kept, so two calls with the same id give two timers.
    auto* timer = new QTimer(control);
    QPointer<QWidget> target(control);
    QObject::connect(timer, &QTimer::timeout, this, [this, target, id] {
        // The QPointer turns to null if the control is destroyed first, and the notification is
        // then skipped.
        if (target) {
            SendNotify("timer", target, id);
        }
    });
    timer->start(ms);
}

// Runs a nested event loop until Close or destruction. The result is m_result from Close, or
// IDCANCEL when the window was destroyed during the loop; in that case no member may be touched.
int WindowImplBase::ShowModal()
{
    QEventLoop loop;
    m_loop = &loop;
    // Reset here so a window shown modally again can be closed again.
    m_closing = false;
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QPointer<WindowImplBase> self(this);
    loop.exec();
    if (self) {
        m_loop = nullptr;
        return m_result;
    }
    return IDCANCEL;
}

void WindowImplBase::Close(int result)
{
    // The flag lets Close act once per modal run, including when closeEvent follows a Close call.
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_result = result;
    hide();
    if (m_loop) {
        m_loop->quit();
    }
    // loop.exec only returns after this call returns, so OnFinalMessage runs while ShowModal is
    // still waiting.
    OnFinalMessage();
}

void WindowImplBase::CenterWindow()
{
    QRect area;
    // Centres on the parent's top-level frame when the parent is visible, otherwise on the primary
    // screen's available area. Example: area 0,0 1920x1040 with a 400x300 window gives a centre of
    // (959,519) and a move to (759,369).
    if (parentWidget() && parentWidget()->isVisible()) {
        area = parentWidget()->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

int WindowImplBase::HitTest(const QPoint& local) const
{
    // A 4-pixel resize border. Corners are tested first, so (2,2) is top-left and not just left.
    const int border = 4;
    const bool left = local.x() < border;
    const bool right = local.x() >= width() - border;
    const bool top = local.y() < border;
    const bool bottom = local.y() >= height() - border;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    // The caption height comes from the root's "caption" property. Without it the height is 0 and
    // no caption area exists.
    const int caption = m_root ? m_root->property("caption").toInt() : 0;
    if (local.y() < caption) {
        // Controls in the caption (close, minimise) stay clickable.
        QWidget* child = childAt(local);
        // A point counts as caption over empty space, the root, widgets that cannot take focus, or
        // labels, but never over buttons or line edits.
        if (!child || child == m_root || !child->focusPolicy() || qobject_cast<const QLabel*>(child)) {
            if (!qobject_cast<QAbstractButton*>(child) && !qobject_cast<QLineEdit*>(child)) {
                return HTCAPTION;
            }
        }
    }
    return HTCLIENT;
}

void WindowImplBase::OnCaptionDoubleClick()
{
    isMaximized() ? showNormal() : showMaximized();
}

void WindowImplBase::OnKeyReturn()
{
    SendNotify("return", focusWidget());
}

void WindowImplBase::keyPressEvent(QKeyEvent* event)
{
    // Escape and Return/Enter are consumed here and do not reach QWidget.
    if (event->key() == Qt::Key_Escape) {
        OnEscape();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnKeyReturn();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowImplBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int hit = HitTest(event->position().toPoint());
    if (hit == HTCAPTION) {
        // The native move is tried first. Manual dragging, which keeps the grab offset, is used
        // only when there is no native window or the platform refuses.
        if (!windowHandle() || !windowHandle()->startSystemMove()) {
            m_dragging = true;
            m_dragOffset = event->globalPosition().toPoint() - pos();
        }
        return;
    }
    // Relies on the eight border codes lying in the range HTLEFT..HTBOTTOMRIGHT.
    if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT && windowHandle()) {
        static const std::map<int, Qt::Edges> edges = {
            {HTLEFT, Qt::LeftEdge},
            {HTRIGHT, Qt::RightEdge},
            {HTTOP, Qt::TopEdge},
            {HTBOTTOM, Qt::BottomEdge},
            {HTTOPLEFT, Qt::TopEdge | Qt::LeftEdge},
            {HTTOPRIGHT, Qt::TopEdge | Qt::RightEdge},
            {HTBOTTOMLEFT, Qt::BottomEdge | Qt::LeftEdge},
            {HTBOTTOMRIGHT, Qt::BottomEdge | Qt::RightEdge},
        };
        windowHandle()->startSystemResize(edges.at(hit));
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowImplBase::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        // Moves the window so that the point grabbed stays under the cursor.
        move(event->globalPosition().toPoint() - m_dragOffset);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void WindowImplBase::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void WindowImplBase::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (HitTest(event->position().toPoint()) == HTCAPTION) {
        OnCaptionDoubleClick();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void WindowImplBase::closeEvent(QCloseEvent* event)
{
    // A close from the window manager: the close button's result.
    if (!m_closing) {
        // A close from the window manager produces the result IDCLOSE. If Close already ran,
        // m_closing skips it.
        Close(IDCLOSE);
    }
    QWidget::closeEvent(event);
}

// ---- list adapter --------------------------------------------------------

class AdapterListView::Model : public QAbstractListModel {
public:
    explicit Model(AdapterListView* owner) : m_owner(owner) {}
    // The count the view was told of; the adapter may already hold more.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::SizeHintRole) {
            // Every row is as wide as the viewport and has the fixed height given to SetAdapter.
            return QSize(m_owner->viewport()->width(), m_owner->m_rowHeight);
        }
        return {};
    }
    void reset()
    {
        beginResetModel();
        m_count = m_owner->m_adapter ? m_owner->m_adapter->GetCount() : 0;
        endResetModel();
    }
    // False when the adapter did not grow.
    bool append()
    {
        const int count = m_owner->m_adapter ? m_owner->m_adapter->GetCount() : 0;
        if (count <= m_count) {
            return false;
        }
        // For example, growing from 10 to 14 inserts rows 10 to 13.
        beginInsertRows({}, m_count, count - 1);
        m_count = count;
        endInsertRows();
        return true;
    }
    int count() const { return m_count; }

private:
    AdapterListView* m_owner;
    int m_count = 0;
};

AdapterListView::AdapterListView(QWidget* parent) : QListView(parent), m_model(std::make_unique<Model>(this))
{
    // The model is owned by m_model, not by Qt parenting.
    setModel(m_model.get());
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

AdapterListView::~AdapterListView()
{
    // The adapter is cleared first, so any layoutRows run while the model is detached does
    // nothing. Detaching the model before m_model deletes it keeps the view from holding a deleted
    // model.
    m_adapter = nullptr;
    setModel(nullptr);
}

void AdapterListView::SetAdapter(ListAdapter* adapter, int rowHeight)
{
    // The adapter is not owned; rowHeight is in pixels.
    m_adapter = adapter;
    m_rowHeight = rowHeight;
    NotifyDataChanged();
}

void AdapterListView::NotifyDataChanged()
{
    // Every live widget is hidden and kept as a spare rather than deleted. After the reset, all
    // visible rows are rebuilt through GetView.
    for (auto& [row, widget] : m_live) {
        widget->hide();
        m_spare.push_back(widget);
    }
    m_live.clear();
    m_model->reset();
    layoutRows();
}

void AdapterListView::NotifyRowsAppended()
{
    const int oldCount = m_model->count();
    // When there is no adapter or the count did not grow, a full refresh runs instead.
    if (!m_adapter || !m_model->append()) {
        NotifyDataChanged();
        return;
    }
    // The widget of the row that was last before the append goes back through GetView so the
    // adapter can update it in place. With oldCount 0 the lookup of row -1 finds nothing.
    if (auto it = m_live.find(oldCount - 1); it != m_live.end()) {
        m_adapter->GetView(it->second, it->first, this);
    }
    layoutRows();
}

int AdapterListView::LiveRowWidgets() const
{
    return int(m_live.size());
}

void AdapterListView::scrollContentsBy(int dx, int dy)
{
    // This override and the next two call layoutRows after the base class, so row widgets follow
    // scrolling, resizing and geometry changes.
    QListView::scrollContentsBy(dx, dy);
    layoutRows();
}

void AdapterListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    layoutRows();
}

void AdapterListView::updateGeometries()
{
    QListView::updateGeometries();
    layoutRows();
}

void AdapterListView::layoutRows()
{
    if (!m_adapter) {
        return;
    }
    // Rows the view knows of and the adapter still has.
    const int count = std::min(m_model->count(), m_adapter->GetCount());
    const QRect visible = viewport()->rect();
    // Rows that scrolled out give their widgets back for reuse.
    for (auto it = m_live.begin(); it != m_live.end();) {
        const QRect r = visualRect(m_model->index(it->first));
        if (it->first >= count || !r.intersects(visible)) {
            it->second->hide();
            m_spare.push_back(it->second);
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    // Finds the top row in the viewport. An invalid index starts the loop at row 0.
    const QModelIndex first = indexAt(QPoint(1, 1));
    for (int row = first.isValid() ? first.row() : 0; row < count; ++row) {
        const QRect r = visualRect(m_model->index(row));
        // Rows run top to bottom, so the first row outside the viewport ends the loop.
        if (!r.intersects(visible)) {
            break;
        }
        QWidget* widget = nullptr;
        auto it = m_live.find(row);
        if (it != m_live.end()) {
            widget = it->second;
        } else {
            QWidget* recycled = nullptr;
            if (!m_spare.empty()) {
                recycled = m_spare.back();
                m_spare.pop_back();
            }
            // GetView receives a spare widget or nullptr and may return either one or a new
            // widget. A null return leaves the row empty.
            widget = m_adapter->GetView(recycled, row, this);
            if (!widget) {
                continue;
            }
            if (widget->parentWidget() != viewport()) {
                // Parented to the viewport, so r, which is in viewport coordinates, places the
                // widget over its row and the viewport clips it.
                widget->setParent(viewport());
            }
            m_live[row] = widget;
        }
        widget->setGeometry(r);
        widget->show();
    }
}

}  // namespace ui
