/*
 * Signs in to a device either by a 16-character bind code or by a QR code from the cloud. Code
 * login runs webapi::lookupByBindCode on a worker thread. Back on the window thread it applies the
 * device, records the code in m_db and requests the tunnel view. A QR thread fetches a QR picture,
 * retries once a second on failure and starts over whenever m_qrGeneration changes. A one-second
 * timer then counts down the code's lifetime and starts a new fetch at zero. An auth answer
 * continues as a code login when it carries an account, else fetches a new QR code.
 */
#include "login/bind_view.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_cloud_auth.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/user_list_view.h"
#include "login/view_util.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"

namespace {

// The login button is enabled only when the edit holds this many characters, which is also its
// maximum length.
constexpr int kBindCodeLength = 16;
constexpr int kRemoteServicePort = 13128;

// Seconds left of the QR code on display. onQrTimer decrements it once per tick.
std::atomic<int> g_qrCountdown{30};
// Each new code is shown this long: the last validity above 30 seconds
// the cloud gave, else 30. Keeping the run-down countdown instead would
// renew a short-lived code every second.
std::atomic<int> g_qrPeriod{30};
// True between a successful startBinding and ReleasePendingAuth. The exchange in
// ReleasePendingAuth makes the release happen at most once for each set.
std::atomic<bool> g_authPending{false};

const QString kQrInvalid = QStringLiteral("drawable/QR_Code_Invalid.png");

void setPicture(QPushButton* button, const char* picture)
{
    if (button) {
        button->setIcon(ui::SkinIcon(QString::fromLatin1(picture)));
    }
}

}  // namespace

CBindView::CBindView() = default;

CBindView::~CBindView()
{
    // m_stopping stops the loops and keeps bindThread from posting. m_qrFetching set to false ends
    // the fetch loop before the joins.
    m_stopping = true;
    m_qrFetching = false;
    joinThreads();
}

void CBindView::joinThreads()
{
    if (m_qrThread.joinable()) {
        // The QR thread is stopped through its stop token before the join. The bind thread has no
        // stop request, so this join waits for its lookup to end.
        m_qrThread.request_stop();
        m_qrThread.join();
    }
    if (m_bindThread.joinable()) {
        m_bindThread.join();
    }
}

int CBindView::QrCountdown()
{
    return g_qrCountdown.load();
}

void CBindView::ReleasePendingAuth()
{
    // exchange returns the old value, so when two callers race only one of them releases.
    if (g_authPending.exchange(false)) {
        zel_tqslTQSLRARelease();
    }
}

void CBindView::Init()
{
    m_bc = Find<QLineEdit>("bind_bc");
    m_login = Find<QPushButton>("bind_login");
    m_pulldown = Find<QPushButton>("bind_pulldown");
    m_auto = Find<QCheckBox>("bind_auto");
    m_qrcode = Find<QLabel>("bind_qrcode");
    m_qrFresh = Find<QPushButton>("bind_qrcodeFresh");
    m_qrRefreshTip = Find("bind_qrcodeRefreshTip");
    if (m_bc) {
        m_bc->setMaxLength(kBindCodeLength);
    }
    if (m_login) {
        m_login->setEnabled(false);
    }
    // Uses the control name as it stands.
    if (QWidget* err = Find("baind_err_layout")) {
        err->hide();
    }
    for (const char* name : {"bind_msg", "bind_qrcodeScanTip", "bind_qrcodeTextTip", "bind_qrcodeTextTip1",
                             "bind_qrcodeRefreshTip", "bind_qrchangeTip", "bind_loginQR", "bind_loginBC"}) {
        LocalizeText(Find(name));
    }
    for (const char* name :
         {"bind_bc", "bind_login", "bind_loginSwitchQR", "bind_loginSwitchBC", "warn_box_text1", "warn_box_text2",
          "warn_box_ok", "warn_box_cancel", "bind_auto", "bind_qrcodeFresh", "bind_findlan"}) {
        LocalizeTextPlain(Find(name));
    }
    // A link: the underline comes from the style sheet.
    LocalizeTextPlain(Find("bind_clear"));
    if (m_auto) {
        m_auto->setChecked(settings::MarkerPresent(settings::Marker::Auto));
    }
    // The view opens in QR mode.
    ShowQrLogin();
    // The hint is shown by the edit itself while it is empty.
    m_hint = GetLangString("TQ_UI_MSG_BIND_BC");
    if (m_bc) {
        m_bc->setPlaceholderText(QString::fromStdString(m_hint));
    }
    zel_setAuthWindow(m_window->Handle());
}

void CBindView::ShowQrLogin()
{
    // Every switch of mode clears the current device's password.
    ZelDevice device = zel_currentDevice();
    device.password.clear();
    zel_setCurrentDevice(device);
    m_qrLogin = true;
    for (const char* name : {"bind_login_qrcode", "bind_loginQR", "bind_loginSwitchBC", "bind_loginSwitch2"}) {
        if (QWidget* w = Find(name)) w->show();
    }
    for (const char* name : {"bind_login_bc", "bind_loginBC", "bind_loginSwitchQR", "bind_loginSwitch1", "bind_qrchangeTip"}) {
        if (QWidget* w = Find(name)) w->hide();
    }
    // Leaving code mode also closes the remembered-code popup.
    CloseCodeList();
}

void CBindView::ShowCodeLogin()
{
    ZelDevice device = zel_currentDevice();
    device.password.clear();
    zel_setCurrentDevice(device);
    m_qrLogin = false;
    for (const char* name : {"bind_login_bc", "bind_loginBC", "bind_loginSwitchQR", "bind_loginSwitch1", "bind_qrchangeTip"}) {
        if (QWidget* w = Find(name)) w->show();
    }
    for (const char* name : {"bind_login_qrcode", "bind_loginQR", "bind_loginSwitchBC", "bind_loginSwitch2"}) {
        if (QWidget* w = Find(name)) w->hide();
    }
    if (m_bc) {
        m_bc->setFocus();
    }
}

std::string CBindView::newestCode()
{
    std::vector<DbUser> users;
    // Returns the name of the first row m_db gives. It returns "" when the read fails or there are
    // no rows.
    if (m_db.getUsers(users) && !users.empty()) {
        return users.front().name;
    }
    return {};
}

void CBindView::setBindCode(const std::string& code)
{
    if (m_bc) {
        m_bc->setText(QString::fromStdString(code));
    }
}

void CBindView::Show()
{
    ui::CustomBaseView::Show();
    // Starts the TQ service with an empty argument each time the view is shown.
    zel_startTQService("");
    const std::string code = newestCode();
    if (!code.empty()) {
        setBindCode(code);
    }
    // Auto-login needs both a remembered code and the Auto marker. Even then the QR thread is
    // started alongside the code login.
    if (!code.empty() && settings::MarkerPresent(settings::Marker::Auto)) {
        ShowCodeLogin();
        StartCodeLogin();
        StartQrThread();  // refreshes the remembered names first
    } else {
        StartQrThread();
    }
}

void CBindView::Reset()
{
    if (m_login) {
        // Enabled only at 16 characters. The edit's maximum length keeps the count from going
        // higher.
        m_login->setEnabled(m_bc && m_bc->text().size() >= kBindCodeLength);
    }
}

void CBindView::Notify(ui::TNotifyUI& msg)
{
    // A hidden view ignores every notification.
    if (!IsVisible()) {
        return;
    }
    if (msg.sType == "click") {
        const std::string& n = msg.sName;
        if (n == "bind_close") {
            platform::PostMessage(m_window->Handle(), UM_APP_EXIT, 0, 0);
        } else if (n == "bind_small") {
            m_window->showMinimized();
        } else if (n == "bind_clear") {
            ShowBcBox(m_window);
        } else if (n == "warn_box_ok") {
            // Deletes the code chosen through UM_CODE_DELETE, then swaps the warning back to the
            // login panel.
            deletePendingCode();
            Find("bind_login_view")->show();
            Find("bind_warn_view")->hide();
        } else if (n == "warn_box_cancel") {
            Find("bind_login_view")->show();
            Find("bind_warn_view")->hide();
        } else if (n == "bind_auto") {
            // The check box has already changed: its new state says what to do.
            if (m_auto && m_auto->isChecked()) {
                settings::SetMarker(settings::Marker::Auto);
            } else {
                settings::ClearMarker(settings::Marker::Auto);
            }
        } else if (n == "bind_login") {
            ZelDevice device = zel_currentDevice();
            device.password.clear();
            zel_setCurrentDevice(device);
            StartCodeLogin();
        } else if (n == "bind_loginSwitchQR" || n == "bind_loginSwitch1") {
            ShowQrLogin();
        } else if (n == "bind_loginSwitchBC" || n == "bind_loginSwitch2") {
            ShowCodeLogin();
        } else if (n == "bind_qrcodeFresh") {
            if (!m_qrFetching) {
                StartQrThread();
            }
        } else if (n == "bind_pulldown") {
            ToggleCodeList();
        } else if (n == "bind_findlan") {
            platform::PostMessage(m_window->Handle(), UM_SHOW_DEVICE_SCAN, 0, 0);
        }
    } else if (msg.sType == "textchanged" && msg.sName == "bind_bc") {
        if (m_login) {
            // More than 15 characters is the same 16-character rule as in Reset.
            m_login->setEnabled(m_bc->text().size() > kBindCodeLength - 1);
        }
    } else if (msg.sType == "return") {
        // Enter starts a code login only in code mode, never in QR mode.
        if (m_login && m_login->isEnabled() && !m_qrLogin) {
            ZelDevice device = zel_currentDevice();
            device.password.clear();
            zel_setCurrentDevice(device);
            StartCodeLogin();
        }
    } else if (msg.sType == "setfocus") {
        // Focus moving to any control other than the edit or the pull-down closes the popup.
        if (msg.sName != "bind_bc" && msg.sName != "bind_pulldown") {
            CloseCodeList();
        }
    }
}

bool CBindView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    switch (msg) {
    case UM_AUTH_ANSWER:
        onAuthAnswer();
        return true;
    case UM_CODE_CHOSEN: {
        // lParam is a heap string that belongs to the receiver. unique_ptr deletes it after use,
        // and a null pointer only closes the list.
        std::unique_ptr<std::string> code(reinterpret_cast<std::string*>(lParam));
        if (code) {
            setBindCode(*code);
        }
        CloseCodeList();
        return true;
    }
    case UM_CODE_DELETE: {
        std::unique_ptr<std::string> code(reinterpret_cast<std::string*>(lParam));
        CloseCodeList();
        if (code) {
            // The row is kept for the warning box. The name is set from the message, so the
            // deletion can proceed even when getUser finds no row.
            m_pendingDelete = m_db.getUser(*code);
            m_pendingDelete.name = *code;
            Find("bind_login_view")->hide();
            Find("bind_warn_view")->show();
        }
        return true;
    }
    case ui::WM_TIMER:
        if (wParam == kQrTimerId) {
            onQrTimer();
            return true;
        }
        return false;
    case ui::WM_ACTIVATEAPP:
    case ui::WM_SYSCOMMAND:
        CloseCodeList();
        // Returns false so the window's default handling still runs after the popup closes.
        return false;
    default:
        return false;
    }
}

void CBindView::ToggleCodeList()
{
    if (m_userList) {
        CloseCodeList();
        return;
    }
    // No remembered code: no list, rather than an empty box.
    if (std::vector<DbUser> users; !m_db.getUsers(users) || users.empty()) {
        return;
    }
    setPicture(m_pulldown, "drawable/up2.png");
    // The popup sits 2 pixels below the edit and is as wide as the edit.
    const QPoint corner = m_bc->mapToGlobal(QPoint(0, m_bc->height() + 2));
    auto* list = new CUserListView(corner.x(), corner.y(), m_bc->width(), 196, m_window->Handle(), m_db);
    if (m_login && m_login->isVisible()) {
        // When the login button is visible, the popup reaches 8 pixels below the button's bottom.
        // For example, a corner at y 300 and a button bottom at 420 give a minimum height of 128.
        list->SetMinHeight(m_login->mapToGlobal(QPoint(0, m_login->height())).y() - corner.y() + 8);
    }
    m_userList = list;
    // When the popup is destroyed by any route, the arrow icon is reset to down.
    QObject::connect(list, &QObject::destroyed, m_root, [this] { setPicture(m_pulldown, "drawable/down2.png"); });
    list->CreateAndShow();
    list->Fill();
}

void CBindView::CloseCodeList()
{
    if (m_userList) {
        m_userList->Close(ui::IDOK);
        m_userList = nullptr;
    }
    setPicture(m_pulldown, "drawable/down2.png");
}

void CBindView::StartCodeLogin()
{
    // While the previous lookup still runs, this call retries every 50 ms through a single-shot
    // timer with the button disabled. The window thread never blocks on the join.
    if (m_bindThread.joinable() && !m_bindEnded) {
        // The previous lookup may still wait on the cloud: this one starts
        // when it has ended, without the window waiting for it.
        if (m_login) {
            m_login->setEnabled(false);
        }
        QTimer::singleShot(50, m_root, [this] { StartCodeLogin(); });
        return;
    }
    if (m_bindThread.joinable()) {
        m_bindThread.join();
    }
    if (m_login) {
        m_login->setEnabled(false);
    }
    CEasyLog::LogInfoMsg("CreateThread bindThread", 0);
    // The code is read on the window thread. The worker gets a copy.
    std::string code = m_bc ? m_bc->text().toStdString() : std::string();
    m_bindEnded = false;
    m_bindThread = std::jthread([this, code] {
        bindThread(code);
        // Set only after bindThread returns, so a later StartCodeLogin knows its join will not
        // block.
        m_bindEnded = true;
    });
    CEasyLog::LogInfoMsg("CreateThread bindThread End", 0);
}

void CBindView::bindThread(std::string code)
{
    CEasyLog::LogInfoMsg("bindThread Start", 0);
    CEasyLog::LogInfoMsg("log->m_BC->GetText() End", 0);
    ZelDevice device = zel_currentDevice();
    // device starts as the current device, and the lookup may fill it. The step posted below runs
    // whether or not the lookup found a device.
    const bool found = webapi::lookupByBindCode(code, device);
    if (found) {
        CEasyLog::LogInfoMsg("getBindDeviceInfoByBC:", 1);
    } else {
        CEasyLog::LogErrMsg("getBindDeviceInfoByBC:", 0);
    }
    if (m_stopping) {
        return;
    }
    PostToUi(m_window->Handle(), [this, code, device]() mutable {
        QLabel* ip = Find<QLabel>("binds_ip");
        // The host is the text of the "binds_ip" label, or empty without the label. The mode and
        // port are fixed to tunnel and 13128.
        device.host = ip ? ip->text().toStdString() : std::string();
        device.connectionMode = kZelModeTunnel;
        device.servicePort = kRemoteServicePort;
        zel_setCurrentDevice(device);
        if (m_login) {
            m_login->setEnabled(m_bc && m_bc->text().size() >= kBindCodeLength);
        }
        zel_setCurrentUserName(code);
        const DbUser row = m_db.getUser(code);
        // A new code gets a row with empty pass and area. A known code keeps its pass and area,
        // and keeps its name when the lookup gave none.
        if (row.name.empty()) {
            m_db.addUser(code, "", "", device.name);
        } else {
            m_db.updateUser(code, row.pass, row.area, device.name.empty() ? row.uname : device.name);
        }
        platform::PostMessage(m_window->Handle(), UM_SHOW_TUTK, 0, 0);
    });
}

void CBindView::StartQrThread()
{
    // While the thread runs, bumping the generation makes it start over with a fresh code rather
    // than starting a second thread.
    if (m_qrThreadRunning) {
        // The running thread starts over with a new code.
        ++m_qrGeneration;
        return;
    }
    // A thread that is no longer running is joined here before m_qrThread is reused.
    if (m_qrThread.joinable()) {
        m_qrThread.join();
    }
    m_qrThreadRunning = true;
    m_qrThread = std::jthread([this](std::stop_token stop) { qrThread(stop); });
}

void CBindView::refreshRememberedNames()
{
    std::vector<DbUser> users;
    if (!m_db.getUsers(users)) {
        return;
    }
    for (const DbUser& user : users) {
        if (m_stopping) {
            return;
        }
        // Only rows without a device name are looked up, and the loop stops as soon as the view is
        // stopping.
        if (user.uname.empty()) {
            ZelDevice device;
            webapi::lookupByBindCode(user.name, device);
            if (!device.name.empty()) {
                m_db.updateUserName(user.name, device.name);
            }
        }
    }
}

void CBindView::qrThread(std::stop_token stop)
{
    // Starting at -1 makes the first pass run. The loop repeats as long as the generation changed
    // during a pass.
    int generation = -1;
    while (generation != m_qrGeneration && !stop.stop_requested() && !m_stopping) {
        generation = m_qrGeneration;
        refreshRememberedNames();
        // Each pass releases any open authorization and shows the invalid picture before it
        // fetches.
        ReleasePendingAuth();
        const ui::HWND hwnd = m_window->Handle();
        PostToUi(hwnd, [this] {
            if (m_qrcode) m_qrcode->setPixmap(ui::SkinPixmap(kQrInvalid));
            if (m_qrRefreshTip) m_qrRefreshTip->show();
        });
        m_qrFetching = true;
        // Tries startBinding until it succeeds, the generation changes or a stop arrives.
        while (m_qrFetching && generation == m_qrGeneration && !stop.stop_requested() && !m_stopping) {
            CEasyLog::LogInfoMsg("getAuthQR Start", 0);
            std::string path;
            int valid = 0;
            if (webapi::startBinding(path, valid)) {
                g_authPending = true;
                PostToUi(hwnd, [this, path, valid] {
                    QPixmapCache::clear();
                    if (m_qrcode) m_qrcode->setPixmap(QPixmap(QString::fromStdString(path)));
                    if (m_qrRefreshTip) m_qrRefreshTip->hide();
                    if (m_qrFresh) m_qrFresh->setEnabled(false);
                    // For example, valid 120 makes the period and countdown 120. Valid 20 leaves
                    // the period at its last value, which is 30 at start.
                    if (valid > 30) {
                        g_qrPeriod = valid;
                    }
                    g_qrCountdown = g_qrPeriod.load();
                    m_window->SetTimer(kQrTimerId, 1000);
                });
                // Leaves only the fetch loop. The outer condition still restarts the pass when the
                // generation moved.
                break;
            }
            PostToUi(hwnd, [this] {
                if (m_qrcode) m_qrcode->setPixmap(ui::SkinPixmap(kQrInvalid));
                if (m_qrRefreshTip) m_qrRefreshTip->show();
            });
            // Waits 10 × 100 ms, one second, between tries, checking every 100 ms so a generation
            // change or stop cuts the wait short.
            for (int i = 0; i < 10 && generation == m_qrGeneration && !stop.stop_requested() && !m_stopping; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        m_qrFetching = false;
        PostToUi(hwnd, [this] {
            if (m_qrFresh) {
                m_qrFresh->setEnabled(true);
                // The renew button sits on the picture: only while it is stale.
                m_qrFresh->setVisible(m_qrRefreshTip && m_qrRefreshTip->isVisible());
            }
        });
    }
    m_qrThreadRunning = false;
}

void CBindView::onQrTimer()
{
    // From 30 the count reaches 0 after 30 ticks. The 31st tick kills the timer and fetches a new
    // code.
    if (g_qrCountdown >= 1) {
        --g_qrCountdown;
        return;
    }
    m_window->KillTimer(kQrTimerId);
    StartQrThread();
}

void CBindView::onAuthAnswer()
{
    // Any open authorization is released first, whatever the answer holds.
    ReleasePendingAuth();
    ZelDevice current = zel_currentDevice();
    current.password.clear();
    zel_setCurrentDevice(current);
    const std::string answer = zel_lastAuthAnswer();
    // The answer carries the box password: only its size is logged.
    CEasyLog::LogInfoMsg("auth answer bytes:", int(answer.size()));
    ZelDevicePtr device = webapi::parseAuthAnswer(answer);
    // Only an answer with an account continues. Name, type, MAC and password are taken from it,
    // and the account becomes the bind code for a code login.
    if (device && !device->account.empty()) {
        current.name = device->name;
        current.deviceType = device->deviceType;
        current.mac = device->mac;
        current.password = device->password;
        zel_setCurrentDevice(current);
        setBindCode(device->account);
        StartCodeLogin();
    } else {
        // An empty or unparsable answer starts a new QR fetch.
        StartQrThread();
    }
}

void CBindView::deletePendingCode()
{
    const std::string code = m_pendingDelete.name;
    // Does nothing when no deletion is pending.
    if (code.empty()) {
        return;
    }
    m_db.deleteUser(code);
    QDir db(QString::fromStdString(settings::AppDataSubFolder(settings::kFolderDb)));
    const QString marker = QString::fromStdString(code + "_");
    // Removes every file in the database folder whose name contains "<code>_". For example, code
    // "AB12" removes "AB12_x.db" and any other file name containing "AB12_".
    for (const QString& file : db.entryList(QDir::Files)) {
        if (file.contains(marker)) {
            db.remove(file);
        }
    }
    // If the deleted code is in the edit, the first remaining code replaces it. With no codes
    // left, the edit keeps its text.
    if (m_bc && m_bc->text().toStdString() == code) {
        const std::string newest = newestCode();
        if (!newest.empty()) {
            setBindCode(newest);
        }
    }
    // Clears the pending row so a second OK deletes nothing.
    m_pendingDelete = DbUser();
}
