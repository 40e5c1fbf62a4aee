/*
 * Test hooks driven by environment variables. ScreenLog is an application-wide event filter that
 * appends one tab-separated line per window shown or hidden, and one per text control painted with
 * a new position or text. DropFeed polls a file on a timer and turns each complete line into a
 * drag-enter followed by a drop on the widget under a screen point. Both objects are parented to
 * qApp, so they live until the application is destroyed, and ScreenLog closes its file then.
 */
#include "shell/test_hooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <unordered_map>

#include "platform/ui/ui_kit.h"

namespace {

// Only labels, buttons and line edits yield text. Every other widget gives an empty string, so it
// is skipped by the show and hide lines.
QString textOf(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    // A hidden entry (a password) is never written out.
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->echoMode() == QLineEdit::Normal ? e->text() : QString();
    return {};
}

// The window's layout file ("main" for layout/main.xml), else its class.
QString windowName(const QWidget* w)
{
    // Example: the skin "layout/main.xml" has its last '/' at index 6, so mid(7) gives "main.xml"
    // and chopping 4 leaves "main". A path with no '/' gives -1 + 1 = 0 and keeps the whole name.
    const QWidget* top = w->window();
    if (auto* window = dynamic_cast<const ui::WindowImplBase*>(top)) {
        const QString skin = window->GetSkinFile();
        return skin.mid(skin.lastIndexOf(QLatin1Char('/')) + 1).chopped(skin.endsWith(QLatin1String(".xml")) ? 4 : 0);
    }
    return QString::fromLatin1(top->metaObject()->className());
}

class ScreenLog : public QObject {
public:
    explicit ScreenLog(std::FILE* out) : QObject(qApp), m_out(out) {}
    ~ScreenLog() override { std::fclose(m_out); }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override
    {
        // Every path returns false, so the filter only watches and each event still reaches its
        // widget.
        if (!obj->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(obj);
        switch (event->type()) {
            case QEvent::Paint: {
                if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w))
                    break;
                // The control's centre on the screen, so a test can click it.
                const QPoint c = w->mapToGlobal(w->rect().center());
                const QString text = QStringLiteral("%1,%2\t").arg(c.x()).arg(c.y()) + textOf(w);
                // The screen position is part of the stored text, so a repaint with the same text
                // at the same place writes nothing, but a moved window logs again.
                auto it = m_painted.find(w);
                if (it != m_painted.end() && it->second == text) break;
                // The entry is removed when the widget dies, so a new widget at the same address
                // is not taken for the old one. The destroyed connection is made once, on the
                // first paint.
                if (it == m_painted.end()) connect(w, &QObject::destroyed, this, [this, w] { m_painted.erase(w); });
                m_painted[w] = text;
                write("text", windowName(w), w->objectName(), text);
                break;
            }
            case QEvent::Show:
            case QEvent::Hide:
                if (w->isWindow()) {
                    // Every text the window holds at that moment, in one line.
                    QStringList texts;
                    // findChildren searches the whole subtree. isVisibleTo(w) leaves out children
                    // hidden inside the window even while the window itself is hiding.
                    for (QWidget* c : w->findChildren<QWidget*>()) {
                        const QString t = textOf(c);
                        if (!t.isEmpty() && c->isVisibleTo(w)) texts << t;
                    }
                    const QPoint c = w->mapToGlobal(w->rect().center());
                    write(event->type() == QEvent::Show ? "show" : "hide", windowName(w), QString(),
                          QStringLiteral("%1,%2\t").arg(c.x()).arg(c.y()) + texts.join(QStringLiteral(" | ")));
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    // One line: time, what, window, control name, centre x,y, text.
    void write(const char* what, const QString& window, const QString& name, QString text)
    {
        // Newlines inside a text would split the record across lines, so they become spaces.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
        std::fprintf(m_out, "%s\t%s\t%s\t%s\t%s\n", time.constData(), what, window.toUtf8().constData(),
                     name.toUtf8().constData(), text.toUtf8().constData());
        // Flushing after each line lets a reader outside the program see each line at once.
        std::fflush(m_out);
    }

    std::FILE* m_out;
    std::unordered_map<const QWidget*, QString> m_painted;
};

// Reads the drop file twice a second; a complete line is taken and the
// file emptied.
class DropFeed : public QObject {
public:
    explicit DropFeed(QString path) : QObject(qApp), m_path(std::move(path))
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { poll(); });
        timer->start(500);
    }

private:
    void poll()
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadWrite)) return;
        const QByteArray all = f.readAll();
        // A partly written line leaves the file untouched, and the next poll reads it again whole.
        if (!all.endsWith('\n')) return;
        f.resize(0);
        // The trailing '\n' produces an empty last piece, which is skipped.
        for (const QByteArray& line : all.split('\n')) {
            if (!line.isEmpty()) drop(QString::fromUtf8(line));
        }
    }
    static void drop(const QString& line)
    {
        const QStringList parts = line.split(QLatin1Char('\t'));
        const QStringList at = parts.value(0).split(QLatin1Char(' '));
        // Example: "100 200\t/a\t/b" gives at = ["100","200"] and two file URLs. A line with no
        // tab, or with a point that is not two numbers, is ignored.
        if (parts.size() < 2 || at.size() != 2) return;
        const QPoint global(at[0].toInt(), at[1].toInt());
        QWidget* target = QApplication::widgetAt(global);
        while (target && !target->acceptDrops()) target = target->isWindow() ? nullptr : target->parentWidget();
        if (!target) return;
        QMimeData data;
        QList<QUrl> urls;
        for (int i = 1; i < parts.size(); ++i) urls << QUrl::fromLocalFile(parts[i]);
        data.setUrls(urls);
        const QPointF local = target->mapFromGlobal(QPointF(global));
        QDragEnterEvent enter(local.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // As in a real drag, the drop is sent only when the target accepted the drag-enter.
        if (!enter.isAccepted()) return;
        QDropEvent dropped(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
    }

    QString m_path;
};

}  // namespace

void InstallTestHooks()
{
    // Without an application, the hooks have nothing to attach to.
    if (!qApp) return;
    const QByteArray path = qgetenv("OMBRIX_TEST_SCREEN_LOG");
    if (!path.isEmpty()) {
        // Append mode keeps earlier runs' lines in the same log.
        if (std::FILE* out = std::fopen(path.constData(), "a")) qApp->installEventFilter(new ScreenLog(out));
    }
    const QString drops = qEnvironmentVariable("OMBRIX_TEST_DROP");
    if (!drops.isEmpty()) new DropFeed(drops);
}
