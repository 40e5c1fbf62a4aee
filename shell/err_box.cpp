/*
 * Builds modal message boxes and error toasts from skin layouts. Every Show function goes through
 * runBox. runBox creates an ErrBoxView for one layout file, lets a callback fill in the texts,
 * sizes and centres the box, and returns ShowModal's answer. Error and info boxes take one shared
 * guarded slot, so opening one closes a visible earlier one with cancel; message and bc boxes stay
 * out of that slot. Toasts are created and shown first, then get their text, which may make them
 * taller.
 */
#include "shell/err_box.h"

#include <QLabel>
#include <QPushButton>

#include "shell/lang_strings.h"

namespace {

QPointer<ErrBoxView>& currentBox()
{
    // QPointer turns null once the box is destroyed, so Current never hands out a deleted box.
    static QPointer<ErrBoxView> box;
    return box;
}

QWidget* frontWidget()
{
    return ui::FrontWindowObject();
}

// Steps shared by every box: create, centre, initialise; `fill` puts the
// message in; then the box runs modally.
template <typename Fill>
int runBox(QWidget* parent, const char* skin, bool registerAsCurrent, Fill fill)
{
    if (registerAsCurrent) {
        ErrBoxView* old = currentBox();
        if (old && old->isVisible()) {
            // The old box ends with the cancel answer before the new one is built; its own
            // ShowModal caller then receives that answer.
            old->Close(ui::IDCANCEL);
        }
    }
    auto* box = new ErrBoxView(parent, QString::fromLatin1(skin));
    if (registerAsCurrent) {
        // Registered before Create, so Current already returns the new box while it is being
        // built.
        currentBox() = box;
    }
    if (!box->Create(QStringLiteral("Ombrix"))) {
        // A box whose layout fails to load answers cancel, and the registered pointer goes null
        // with the deleted box.
        delete box;
        return ui::IDCANCEL;
    }
    // fill runs after Create, so the controls it looks up by name exist. It also runs before
    // adjustSize, so the size fits the new text.
    fill(*box);
    box->adjustSize();
    box->CenterWindow();
    return box->ShowModal();
}

}  // namespace

ErrBoxView::ErrBoxView(QWidget* parent, const QString& skinFile) : BaseWindowView(parent), m_skinFile(skinFile) {}

ErrBoxView* ErrBoxView::Current()
{
    return currentBox();
}

void ErrBoxView::InitWindow()
{
    LocalizeText(Find("err_box_title"));
    LocalizeText(Find("err_box_msg"));
    LocalizeText(Find("err_box_ok"));
    LocalizeText(Find("err_box_cancel"));
    // Layouts that have a second message label hide the single one and show the plain-text pair
    // instead.
    if (QWidget* msg1 = Find("err_box_msg1")) {
        if (QWidget* msg = Find("err_box_msg")) {
            msg->hide();
        }
        LocalizeTextPlain(msg1);
    }
    LocalizeTextPlain(Find("err_box_msg2"));
    if (auto* ok = Find<QPushButton>("err_box_ok")) {
        ok->setDefault(true);
        ok->setFocus();
    }
}

void ErrBoxView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") {
        return;
    }
    if (msg.sName == "err_box_close") {
        Close(ui::IDCLOSE);
    } else if (msg.sName == "err_box_cancel") {
        Close(ui::IDCANCEL);
    } else if (msg.sName == "err_box_ok") {
        Close(ui::IDOK);
    }
}

void ErrBoxView::SetText(const std::string& text)
{
    if (QWidget* msg1 = Find("err_box_msg1")) {
        if (QWidget* msg = Find("err_box_msg")) {
            msg->hide();
        }
        // Only the multi-line label turns backslash-n into line feeds; the single label gets the
        // text exactly as given.
        SetControlText(msg1, ConvertNewlines(text));
        msg1->adjustSize();
    } else {
        SetControlText(Find("err_box_msg"), text);
    }
}

void ErrBoxView::SetLines(const std::string& line1, const std::string& line2)
{
    QWidget* msg1 = Find("err_box_msg1");
    // Layouts with a single message have no line pair, so there the call changes nothing.
    if (!msg1) {
        return;
    }
    SetControlText(msg1, ConvertNewlines(line1));
    SetControlText(Find("err_box_msg2"), ConvertNewlines(line2));
}

void ErrBoxView::SetButtons(const std::string& okKey, const std::string& cancelKey)
{
    // An empty key keeps the layout's own button caption.
    if (!okKey.empty()) {
        SetControlText(Find("err_box_ok"), GetLangText(okKey, true));
    }
    if (!cancelKey.empty()) {
        SetControlText(Find("err_box_cancel"), GetLangText(cancelKey, true));
    }
}

void ErrBoxView::SetPicture(const std::string& picture)
{
    if (auto* pic = Find<QLabel>("err_box_pic")) {
        // An empty name clears the picture to an empty pixmap.
        pic->setPixmap(picture.empty() ? QPixmap() : ui::SkinPixmap(QString::fromStdString(picture)));
    }
}

int ShowErrBox(QWidget* parent, const std::string& text)
{
    return runBox(parent, "layout/err_box.xml", true, [&](ErrBoxView& box) { box.SetText(text); });
}

int ShowErrMultiBox(QWidget* parent, const std::string& line1, const std::string& line2)
{
    return runBox(parent, "layout/err_multibox.xml", true, [&](ErrBoxView& box) { box.SetLines(line1, line2); });
}

int ShowErrBoxEx(const std::string& line1, const std::string& line2, const std::string& okKey,
                 const std::string& cancelKey, const std::string& picture)
{
    return runBox(frontWidget(), "layout/err_multibox.xml", true, [&](ErrBoxView& box) {
        if (line2.empty()) {
            box.SetText(line1);
        } else {
            box.SetLines(line1, line2);
        }
        box.SetButtons(okKey, cancelKey);
        box.SetPicture(picture);
    });
}

int ShowErrBoxExKeys(const std::string& key1, const std::string& key2, const std::string& okKey,
                     const std::string& cancelKey, const std::string& picture)
{
    // The keys are looked up first. An unknown key2 gives an empty line2, so the box falls back to
    // showing line1 alone.
    return ShowErrBoxEx(GetLangString(key1), GetLangString(key2), okKey, cancelKey, picture);
}

int ShowInfoBox(QWidget* parent, const std::string& line1, const std::string& line2)
{
    return runBox(parent, "layout/err_multibox.xml", true, [&](ErrBoxView& box) {
        if (line2.empty()) {
            box.SetText(line1);
        } else {
            box.SetLines(line1, line2);
        }
        // With cancel hidden, OK and the close button are the only answers left.
        if (QWidget* cancel = box.Find("err_box_cancel")) cancel->hide();
        box.SetPicture("drawable/info.svg");
    });
}

int ShowMessageBox(QWidget* parent, const std::string& text)
{
    // Not registered, so a message box neither closes an error box nor is closed by one.
    return runBox(parent, "layout/message_box.xml", false, [&](ErrBoxView& box) { box.SetText(text); });
}

int ShowBcBox(QWidget* parent)
{
    return runBox(parent, "layout/bc_box.xml", false, [](ErrBoxView&) {});
}

int ShowErrorCodeBox(int code, QWidget* parent)
{
    const std::string main = GetErrorText(code);
    // The detail key is "TQ_NAS_PPC_<code>_1", for example TQ_NAS_PPC_5_1 for code 5. With a
    // suffix, GetErrorText returns that text without the code, and it is empty when the key is
    // missing.
    const std::string detail = GetErrorText(code, "TQ_UI_API_MSG_ERRORCODE", "TQ_NAS_PPC_", "_1");
    QWidget* over = parent ? parent : frontWidget();
    if (!detail.empty()) {
        return ShowErrMultiBox(over, main, detail);
    }
    return ShowErrBox(over, main);
}

ErrToastView::ErrToastView(int x, int y) : ToastView(x, y, 0, 0, QStringLiteral("errToast")) {}

void ErrToastView::InitWindow()
{
    move(m_x, m_y);
}

void ErrToastView::SetText(const std::string& text)
{
    auto* label = Find<QLabel>("err_toast");
    SetControlText(label, text);
    // A text that wraps onto more lines than the layout's height holds (two
    // counts, a long name) grows the toast downwards instead of being cut.
    if (label && label->wordWrap()) {
        // heightForWidth gives the height the wrapped text needs at the current width. For
        // example, a label 20 high that needs 38 grows by 18, and the toast's fixed height grows
        // by the same 18.
        const int grow = label->heightForWidth(label->width()) - label->height();
        if (grow > 0) {
            label->resize(label->width(), label->height() + grow);
            setFixedSize(width(), height() + grow);
        }
    }
    adjustSize();
}

ErrToastView* ShowErrToast(QWidget* parent, const std::string& key)
{
    QRect r = parent ? parent->window()->frameGeometry() : QRect();
    // The toast sits 65 left of the parent window's middle and 140 below its top. With no parent,
    // the empty rect places it at (-65, 140).
    auto* toast = new ErrToastView(r.left() + r.width() / 2 - 65, r.top() + 140);
    toast->CreateAndShow();
    toast->SetText(GetLangString(key));
    return toast;
}

ErrToastView* ShowErrToastText(const std::string& text)
{
    QWidget* front = frontWidget();
    QRect r = front ? front->frameGeometry() : QRect();
    // A fixed offset from the front window's top-left corner, not centred. With no front window it
    // lands at (283, 100).
    auto* toast = new ErrToastView(r.left() + 283, r.top() + 100);
    toast->CreateAndShow();
    toast->SetText(text);
    return toast;
}
