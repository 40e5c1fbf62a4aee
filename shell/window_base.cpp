/*
 * Base window classes that destroy themselves through deleteLater once the UI kit reports their
 * final message. ToastView keeps its own placement: SetPlacement stores it and moves the window,
 * and ResizeTo reuses the stored corner. A ToastView closes with IDOK when it is hidden or
 * deactivated.
 */
#include "shell/window_base.h"

#include <QEvent>
#include <QMessageBox>
#include <cstdlib>

#include "base/easy_log.h"

BaseWindowView::BaseWindowView(QWidget* parent)
    : ui::WindowImplBase(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
}

void BaseWindowView::OnFinalMessage()
{
    // The delete is deferred so the object survives until the event that closed it has finished.
    deleteLater();
}

ToastView::ToastView(const QString& className)
    : ui::WindowImplBase(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_className(className)
{
}

ToastView::ToastView(int x, int y, int width, int height, const QString& className)
    : ui::WindowImplBase(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::Tool),
      m_x(x),
      m_y(y),
      m_width(width),
      m_height(height),
      m_className(className)
{
}

void ToastView::CreateAndShow()
{
    // A failed skin load is logged, shown in a message box, and ends the process with 1.
    if (!Create()) {
        CEasyLog::LogErrMsg("load skin failed: " + GetSkinFile().toStdString());
        QMessageBox::critical(nullptr, QStringLiteral("Ombrix"), QString::fromUtf8("加载资源文件失败"));
        std::exit(1);
    }
    show();
    activateWindow();
}

void ToastView::SetPlacement(int x, int y, int width, int height)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    // Only the position is applied here. The stored width and height do not change the window
    // until ResizeTo runs.
    move(x, y);
}

void ToastView::ResizeTo(int width, int height)
{
    // The stored corner is reused, and the new size is not stored back into m_width/m_height.
    setGeometry(m_x, m_y, width, height);
}

void ToastView::OnFinalMessage()
{
    deleteLater();
}

bool ToastView::event(QEvent* event)
{
    // A popup loses the focus when the user clicks elsewhere: Qt hides it.
    if ((event->type() == QEvent::Hide && isHidden()) || event->type() == QEvent::WindowDeactivate) {
        Close(ui::IDOK);
    }
    return ui::WindowImplBase::event(event);
}
