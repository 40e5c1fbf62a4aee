// The right-click menu of the folder browser. Its entries act on the
// selection and post to the main window; it closes after any click.
#pragma once

#include "shell/window_base.h"

class FolderTabView;

class RbMenu : public ToastView {
public:
    RbMenu(FolderTabView* owner, int index, bool multiple, const QPoint& at);
    QString GetSkinFile() const override { return QStringLiteral("layout/rbmenu.xml"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

private:
    FolderTabView* m_owner;
    int m_index;
    bool m_multiple;
};
