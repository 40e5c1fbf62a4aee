// A window that starts a drag of the files named on its command line when
// the mouse is pressed on it, so a test can drop them on another program
// with xdotool through the X server's own drag-and-drop protocol. Prints
// "dropped N" (N: the action taken, 0 for none) and ends after the drag.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %d\n", int(action));
        std::fflush(stdout);
        QApplication::quit();
    }

private:
    QList<QUrl> m_urls;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Source w(urls);
    w.setWindowTitle(QStringLiteral("drag source"));
    w.setGeometry(0, 0, 120, 80);
    w.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
