/*
 * Fills and drives the drop-down of remembered bind codes. Fill reads every user from the
 * database, wraps each one in a shared row, hands the rows to the adapter and sizes the list. The
 * adapter makes one item view per layout instance it loads, keeps that view alive in m_views and
 * links it to its widget through the "itemView" property, so recycled widgets find their view
 * again; each widget also carries its current index in "row". Notify turns a row click or a
 * delete-button click into a posted message carrying a newly allocated copy of that row's code.
 */
#include "login/user_list_view.h"

#include <QLabel>

#include "login/login_messages.h"
#include "shell/lang_strings.h"

namespace {

constexpr int kRowHeight = 48;

}  // namespace

void CUserItemView::Init() {}

void CUserItemView::SetData(const std::any& item)
{
    const auto* row = std::any_cast<std::shared_ptr<DbUser>>(&item);
    if (!row || !*row) {
        return;
    }
    // The same code and box name as already shown: the texts and the label's position stay as they
    // are.
    if (m_hasRecord && m_record.name == (*row)->name && m_record.uname == (*row)->uname) {
        return;
    }
    m_record = **row;
    m_hasRecord = true;
    SetControlText(Find("user_list_item_name"), m_record.name);
    SetControlText(Find("user_list_item_uname"), m_record.uname);
    // Without a box name the code sits in the middle of its row.
    QWidget* name = Find("user_list_item_name");
    if (name && name->parentWidget()) {
        // Recorded once, on the first call and before any move, so a later row with a box name can
        // put the code back at its layout place.
        if (m_nameTop < 0) m_nameTop = name->y();
        // Example: a 48-pixel parent and a 20-pixel label give a middle of 14.
        const int middle = (name->parentWidget()->height() - name->height()) / 2;
        name->move(name->x(), m_record.uname.empty() ? middle : m_nameTop);
    }
}

std::shared_ptr<DbUser> CUserListAdapter::Row(int index) const
{
    // Any index outside the rows, negative included, gives null, and every caller tests for null
    // before use.
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

QWidget* CUserListAdapter::GetView(QWidget* recycled, int index, QWidget* list)
{
    CUserItemView* view = nullptr;
    if (recycled) {
        // The property was set on this widget when it was first built below; the view it points to
        // lives in m_views for as long as the adapter does.
        view = static_cast<CUserItemView*>(recycled->property("itemView").value<void*>());
    } else {
        QWidget* root = ui::LoadLayout(QStringLiteral("layout/user_list_item.xml"), list);
        if (!root) {
            return nullptr;
        }
        m_views.push_back(std::make_unique<CUserItemView>());
        view = m_views.back().get();
        view->Attach(root, m_owner);
        view->Init();
        view->ApplyStringTable();
        root->setProperty("itemView", QVariant::fromValue<void*>(view));
        m_owner->WireNotifications(root);
        recycled = root;
    }
    recycled->setProperty("row", index);
    // Unlike Row, this indexes m_rows unchecked, so index must be below GetCount.
    view->SetData(m_rows[size_t(index)]);
    return recycled;
}

CUserListView::CUserListView(int left, int top, int width, int height, ui::HWND owner, DBManager& db)
    : ToastView(left, top, width, height, QStringLiteral("userlistview")), m_owner(owner), m_db(db), m_adapter(this)
{
    // A click outside only closes the list; it does not reach what was clicked.
    setAttribute(Qt::WA_NoMouseReplay);
}

void CUserListView::InitWindow()
{
    m_list = dynamic_cast<ui::AdapterListView*>(ui::FindWidget(Root(), "user_item_list"));
    setFixedWidth(m_width);
    move(m_x, m_y);
}

void CUserListView::Fill()
{
    std::vector<DbUser> users;
    m_db.getUsers(users);
    std::vector<std::shared_ptr<DbUser>> rows;
    for (DbUser& user : users) {
        rows.push_back(std::make_shared<DbUser>(std::move(user)));
    }
    m_adapter.SetRows(std::move(rows));
    // Shows one to four rows. Example: 6 users give 4 × 48 + 2 = 194 pixels, and 0 users still
    // give one row, 50 pixels. A minimum height of 120 with a placement height of 100 gives
    // max(50, 100) = 100.
    const int visibleRows = std::max(1, std::min(4, m_adapter.GetCount()));
    const int height = std::max(visibleRows * kRowHeight + 2, std::min(m_minHeight, m_height));
    setFixedHeight(height);
    if (m_list) {
        // The 1-pixel inset on every side matches the +2 above and leaves a frame around the list.
        m_list->setGeometry(1, 1, m_width - 2, height - 2);
        m_list->SetAdapter(&m_adapter, kRowHeight);
    }
}

void CUserListView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType == "itemclick" && msg.sName == "user_item_list") {
        if (auto row = m_adapter.Row(int(msg.wParam))) {
            platform::PostMessage(m_owner, UM_CODE_CHOSEN, 0, reinterpret_cast<ui::LPARAM>(new std::string(row->name)));
        }
    } else if (msg.sType == "click" && msg.sName == "user_list_item_delete") {
        QWidget* item = msg.pSender;
        // The delete button sits inside an item widget, so the walk goes up to the ancestor that
        // GetView tagged with "row".
        while (item && !item->property("row").isValid()) {
            item = item->parentWidget();
        }
        if (item) {
            if (auto row = m_adapter.Row(item->property("row").toInt())) {
                platform::PostMessage(ui::FrontWindow(), UM_CODE_DELETE, 0,
                                      reinterpret_cast<ui::LPARAM>(new std::string(row->name)));
            }
        }
    }
}
