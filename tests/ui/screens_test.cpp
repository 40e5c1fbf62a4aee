// Every window and state in the three languages: texts fit their controls
// (one-line labels and buttons), and with OMBRIX_SCREENSHOT_DIR set each
// state is written as a PNG named after the view, state and language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "facade/webapi/web_api.h"
#include "facade/zel_session.h"
#include "login/encrypt_login_view.h"
#include "login/login_window.h"
#include "login/tutk_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"
#include "transfers/db/db_manager.h"

namespace {

// code names the test instance and each screenshot; file is the strings file read from values_bsd.
struct Language {
    const char* code;
    const char* file;
};

class Screens : public ::testing::TestWithParam<Language> {
protected:
    // Each instance loads its own language, and a current device is set so views that show the
    // box's name have one to show.
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath(std::string("values_bsd/") + GetParam().file)));
        ZelDevice device;
        device.name = "Zelvik Home";
        device.deviceId = "ZV-0001";
        zel_setCurrentDevice(device);
    }
    void TearDown() override { zel_shutdownTQService(); }

    // One-line texts that need more room than their control has.
    void expectTextsFit(QWidget* window, const std::string& state)
    {
        // Hidden or zero-width widgets, wrapping or empty labels, labels with a pixmap and texts
        // with a newline are skipped. For buttons the room loses 24 px on check boxes, nothing on
        // buttons whose cls property is "link", and 20 px on others, so a 120 px push button
        // allows 100 px of text.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window) || w->width() == 0) continue;
            QString text;
            int room = w->width();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
                text = label->text();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                text = button->text();
                room -= qobject_cast<QCheckBox*>(w) ? 24 : (button->property("cls").toString() == QStringLiteral("link") ? 0 : 20);
            } else {
                continue;
            }
            if (text.isEmpty() || text.contains(QLatin1Char('\n'))) continue;
            const int need = w->fontMetrics().horizontalAdvance(text);
            EXPECT_LE(need, room) << state << " " << GetParam().code << ": " << w->objectName().toStdString() << " \""
                                  << text.toStdString() << "\"";
        }
    }

    // Without OMBRIX_SCREENSHOT_DIR nothing is written. With it, the folder is created if needed,
    // and state "bind_qr_login" in "zh_cn" becomes bind_qr_login_zh_cn.png there.
    void save(const QPixmap& shot, const std::string& name)
    {
        const QByteArray dir = qgetenv("OMBRIX_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        const QString path = QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromStdString(name) +
                             QLatin1Char('_') + QString::fromLatin1(GetParam().code) + QStringLiteral(".png");
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }

    // A window with popups painted over it at their screen positions.
    QPixmap composite(QWidget* base, std::initializer_list<QWidget*> overlays)
    {
        // grab() takes only the base window, so each visible popup's own grab is drawn at its
        // offset from the base; null or hidden overlays are left out.
        QPixmap shot = base->grab();
        QPainter p(&shot);
        for (QWidget* o : overlays) {
            if (o && o->isVisible()) p.drawPixmap(o->pos() - base->pos(), o->grab());
        }
        return shot;
    }

    ombrix_test::LoginEnv m_env;
};

TEST_P(Screens, LoginWindowStates)
{
    {
        // Three remembered codes, the last without a name, fill the code list opened later; the
        // block ends the manager before the window is made.
        DBManager db;
        db.addUser("AB12CD34EF56GH78", "", "", "Zelvik Home");
        db.addUser("QW98ER76TY54UI32", "", "", "Office box");
        db.addUser("ZX11CV22BN33MM44", "", "", "");
    }
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create(QStringLiteral("Ombrix")));
    window.move(200, 150);
    window.show();
    QTest::qWait(50);

    // QR login with a code shown.
    const std::string qr = m_env.root() + "/qr.png";
    // The code is written as a PNG file and loaded back as the label's pixmap.
    ASSERT_TRUE(webapi::writeQrPng("https://127.0.0.1/sl/auth?id=0123456789abcdef", qr));
    window.Find<QLabel>("bind_qrcode")->setPixmap(QPixmap(QString::fromStdString(qr)));
    // The refresh tip and button belong to the expired state, so they are hidden here and shown
    // again below.
    window.Find("bind_qrcodeRefreshTip")->hide();
    window.Find("bind_qrcodeFresh")->hide();
    expectTextsFit(&window, "qr_login");
    save(window.grab(), "bind_qr_login");

    // QR code expired.
    window.Find<QLabel>("bind_qrcode")->setPixmap(ui::SkinPixmap(QStringLiteral("drawable/QR_Code_Invalid.png")));
    window.Find("bind_qrcodeRefreshTip")->show();
    window.Find("bind_qrcodeFresh")->show();
    save(window.grab(), "bind_qr_expired");

    // Code login with the remembered list open.
    window.BindView().ShowCodeLogin();
    window.Find<QLineEdit>("bind_bc")->setText(QStringLiteral("AB12CD34EF56GH78"));
    expectTextsFit(&window, "code_login");
    save(window.grab(), "bind_code_login");
    // Keyboard focus on the login button is visible.
    if (auto* login = window.Find<QPushButton>("bind_login")) {
        window.activateWindow();
        login->setFocus(Qt::TabFocusReason);
        QTest::qWait(50);
        save(window.grab(), "bind_focus");
    }
    // The list is a popup of its own, so it gets its own fit check and is painted over the window.
    window.BindView().ToggleCodeList();
    CUserListView* list = window.BindView().CodeList();
    ASSERT_NE(list, nullptr);
    QTest::qWait(50);
    expectTextsFit(list, "code_list");
    save(composite(&window, {list}), "bind_code_login_list");
    window.BindView().CloseCodeList();

    // Delete confirmation.
    window.Find("bind_login_view")->hide();
    window.Find("bind_warn_view")->show();
    expectTextsFit(&window, "delete_code");
    save(window.grab(), "bind_delete_code");
    window.Find("bind_warn_view")->hide();
    window.Find("bind_login_view")->show();

    // Connecting and failure panels of the remote-access view.
    window.SwitchToView(1, 0);
    window.TutkView().Reset();
    SetControlText(window.Find("tutk_devname"), "Zelvik Home");
    window.Find("tutk_login")->show();
    window.Find("tutk_result")->hide();
    expectTextsFit(&window, "connecting");
    save(window.grab(), "tutk_connecting");
    SetControlText(window.Find("tutk_fail_devname"), "Zelvik Home");
    window.Find("tutk_login")->hide();
    window.Find("tutk_result")->show();
    expectTextsFit(&window, "failure");
    save(window.grab(), "tutk_failure");
    window.TutkView().ShowLoggedIn();
    save(window.grab(), "tutk_logged_in");
    ui::SetFrontWindow(window.Handle());

    // Password box with the wrong-password line.
    QTimer::singleShot(100, [&] {
        // ShowPasswordBox runs its own loop until the box closes, so this check is queued first.
        // It picks the box by its layout file, and the IDCANCEL it closes with is what the call
        // returns.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName().isEmpty() && w != &window && dynamic_cast<ui::WindowImplBase*>(w) &&
                static_cast<ui::WindowImplBase*>(w)->GetSkinFile() == QStringLiteral("layout/pwd_box.xml")) {
                auto* box = static_cast<ui::WindowImplBase*>(w);
                expectTextsFit(box, "password_box");
                save(composite(&window, {box}), "pwd_box");
                box->Close(ui::IDCANCEL);
            }
        }
    });
    PasswordRequest request;
    request.boxName = "Zelvik Home";
    request.errorText = GetLangString("TQ_UI_MSG_ERR_BINDPWD");
    EXPECT_EQ(ShowPasswordBox(&window, request), ui::IDCANCEL);

    // Vault login.
    QTimer::singleShot(100, [&] {
        // The error line is filled in before the check, so the fit test and the screenshot include
        // it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = dynamic_cast<CEncryptLoginView*>(w); box && box->isVisible()) {
                SetControlText(box->Find("err_pwdvalue"), GetLangString("TQ_UI_MSG_ERR_BINDPWD"));
                expectTextsFit(box, "vault_login");
                save(composite(&window, {box}), "encrypt_login_box");
                box->Close(ui::IDCANCEL);
            }
        }
    });
    std::string path, answer;
    EXPECT_EQ(OpenVaultLogin(&window, path, answer), ui::IDCANCEL);

    // Error box with its detail line.
    QTimer::singleShot(100, [&] {
        // The error box is reached through ErrBoxView::Current and closed with IDOK, which
        // ShowErrorCodeBox then returns.
        if (ErrBoxView* box = ErrBoxView::Current()) {
            expectTextsFit(box, "error_box");
            save(composite(&window, {box}), "err_box");
            box->Close(ui::IDOK);
        }
    });
    EXPECT_EQ(ShowErrorCodeBox(-10004), ui::IDOK);

    // Toast.
    window.SwitchToView(0, 0);
    // ShowErrToast returns at once with the toast, which is given a moment to paint, captured over
    // the window and closed directly.
    ErrToastView* toast = ShowErrToast(&window, "TQ_UI_MSG_LOGIN_AGAIN");
    QTest::qWait(50);
    save(composite(&window, {toast}), "err_toast");
    toast->Close(ui::IDOK);
}

// Three instances, each named by its code field, such as All/Screens.LoginWindowStates/zh_tw.
INSTANTIATE_TEST_SUITE_P(All, Screens,
                         ::testing::Values(Language{"en", "strings_en_us.xml"}, Language{"zh_cn", "strings_zh_cn.xml"},
                                           Language{"zh_tw", "strings_zh_tw.xml"}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace
