// PlayView: the player window, one per process: made on the first open,
// hidden by close and shown again by the next open, kept until the program
// ends. OpenPlayer is the one entry for the file views.
#pragma once

#include <QRect>
#include <string>

#include "media/player/play_ui.h"
#include "platform/ui/ui_kit.h"

class PlayView : public ui::WindowImplBase {
public:
    PlayView();
    QString GetSkinFile() const override { return QStringLiteral("layout/player_view.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("PlayVideoView"); }
    void InitWindow() override;
    ui::LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    PlayUI& View() { return m_play; }
    bool FullScreen() const { return m_fullScreen; }
    void ToggleFullScreen();

    // The window of the process, null before the first open.
    static PlayView* Instance();

protected:
    void OnEscape() override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PlayUI m_play;
    bool m_fullScreen = false;
    QRect m_savedGeometry;
    bool m_savedMaximized = false;
};

// Opens a box file in the player: the raw box path (UTF-8) and the vault's
// token (empty outside the vault) make the web link of the current box.
void OpenPlayer(const std::string& boxPath, const std::string& token = {});
// Opens a link as it is (the player window is made on first use).
void OpenPlayerUrl(const std::string& url);
// Stops the player and hides it, when there is one (log-out).
void StopPlayer();
// The web link the player opens for a box path on the current box.
std::string PlayerLinkOf(const std::string& boxPath, const std::string& token);
