// Bases of the program's own windows: BaseWindowView (modal and popup
// windows that delete themselves once closed) and ToastView (borderless
// popups that close with result 1 when they lose the focus, then delete
// themselves). Callers keep no pointer to either after they closed.
#pragma once

#include <QString>

#include "platform/ui/ui_kit.h"

class BaseWindowView : public ui::WindowImplBase {
public:
    explicit BaseWindowView(QWidget* parent = nullptr);
    QString GetSkinFile() const override { return {}; }

protected:
    void OnFinalMessage() override;
};

class ToastView : public ui::WindowImplBase {
public:
    explicit ToastView(const QString& className);
    ToastView(int x, int y, int width, int height, const QString& className);
    QString GetWindowClassName() const override { return m_className; }

    // Builds the tree (a skin that cannot load ends the program with 1, as
    // nothing useful can be shown), runs InitWindow, shows and activates it.
    void CreateAndShow();
    virtual void SetPlacement(int x, int y, int width, int height);
    virtual void ResizeTo(int width, int height);

protected:
    void OnFinalMessage() override;
    bool event(QEvent* event) override;

    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    QString m_className;
};
