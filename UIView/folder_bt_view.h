// The main window's tab for the box's BT download service. A visit makes
// sure the service is on (asking the person before switching it on), then
// prepares the service page once and shows its link; the buttons copy the
// link or open the page in the person's web browser.
//
// The box calls run as window jobs; their answers come back on the window's
// thread, where the question and error boxes open. The view is a member of
// the main window, so a posted answer never outlives it.
#pragma once

#include <string>

#include "platform/ui/ui_kit.h"

class QLineEdit;

class CFolderBTView : public ui::CustomBaseView {
public:
    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;

    // The tab visit (false) and the refresh and open buttons (true).
    void Visit(bool openInBrowser);
    // The busy note over the tab while a visit runs.
    void ShowLoading();
    bool Busy() const { return m_busy; }
    // Empty until the first visit prepared the page.
    const std::string& PagePath() const { return m_pagePath; }
    // How many times the page was handed to the browser.
    int Opens() const { return m_opens; }

private:
    void afterCheck(bool openInBrowser);
    void preparePage();
    void endVisit();

    QLineEdit* m_link = nullptr;
    QWidget* m_browser = nullptr;  // ie_bt: kept for the layout, never navigated
    QWidget* m_loading = nullptr;
    QWidget* m_loadingBox = nullptr;
    bool m_busy = false;
    std::string m_pagePath;
    int m_opens = 0;
};
