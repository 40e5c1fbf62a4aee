// The main window's tab for the box's sync service: after making sure the
// service is on (asking before switching it on), the box's own sync page is
// shown inside the tab in an embedded web view.
//
// The refresh button loads the page again; a tab visit gives the view its
// home address and loads it only when that address is new (first visit,
// another box, the tunnel instead of the LAN), so coming back to the tab
// keeps the page where the person left it.
#pragma once

#include <QString>
#include <QUrl>

#include "platform/ui/ui_kit.h"

class QWebEngineView;

class CFolderVerySyncView : public ui::CustomBaseView {
public:
    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;

    // The tab visit (false) and the refresh button (true).
    void Visit(bool startedByButton);
    bool Busy() const { return m_busy; }
    void SetFromButton(bool fromButton) { m_fromButton = fromButton; }
    // Null until the first visit made it.
    QWebEngineView* Browser() const { return m_web; }
    // The address the last visit set.
    QUrl Home() const { return m_home; }
    // Loads the view was asked for.
    int Navigations() const { return m_navigations; }

private:
    void afterCheck(bool startedByButton);
    void endVisit(bool startedByButton);

    QWidget* m_holder = nullptr;  // ie_verysync
    QWebEngineView* m_web = nullptr;
    QUrl m_home;
    bool m_busy = false;
    bool m_fromButton = false;
    int m_navigations = 0;
};
