// Message boxes and error toasts. Every box is modal and answers 1 (OK),
// 2 (cancel or Escape) or 8 (close button). At most one error box is open:
// showing another closes the first with 2. Texts are UTF-8, already
// translated; key arguments are looked up here. UI thread only.
#pragma once

#include <QPointer>
#include <string>

#include "shell/window_base.h"

class ErrBoxView : public BaseWindowView {
public:
    ErrBoxView(QWidget* parent, const QString& skinFile);
    QString GetSkinFile() const override { return m_skinFile; }
    QString GetWindowClassName() const override { return QStringLiteral("ErrBoxWnd"); }

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void SetText(const std::string& text);
    void SetLines(const std::string& line1, const std::string& line2);
    void SetButtons(const std::string& okKey, const std::string& cancelKey);
    void SetPicture(const std::string& picture);

    // The registered error box (null when none is open).
    static ErrBoxView* Current();

private:
    QString m_skinFile;
};

int ShowErrBox(QWidget* parent, const std::string& text);
int ShowErrMultiBox(QWidget* parent, const std::string& line1, const std::string& line2);
int ShowErrBoxEx(const std::string& line1, const std::string& line2, const std::string& okKey,
                 const std::string& cancelKey, const std::string& picture);
int ShowErrBoxExKeys(const std::string& key1, const std::string& key2, const std::string& okKey,
                     const std::string& cancelKey, const std::string& picture);
int ShowMessageBox(QWidget* parent, const std::string& text);
// A notice, not an error: the information picture and OK only; `line2`
// may be empty.
int ShowInfoBox(QWidget* parent, const std::string& line1, const std::string& line2);
int ShowBcBox(QWidget* parent);
// The error text of a result code, with its detail line when there is one;
// over `parent`, or the window in front when it is null.
int ShowErrorCodeBox(int code, QWidget* parent = nullptr);

class ErrToastView : public ToastView {
public:
    ErrToastView(int x, int y);
    QString GetSkinFile() const override { return QStringLiteral("layout/err_toast.xml"); }
    void InitWindow() override;
    void SetText(const std::string& text);
};

// Below the parent's middle; the toast closes when it loses the focus.
ErrToastView* ShowErrToast(QWidget* parent, const std::string& key);
ErrToastView* ShowErrToastText(const std::string& text);
