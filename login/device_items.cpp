/*
 * Gives each box list its row widgets and fills them from a ZelDevice: each DeviceRowView subclass
 * builds its tree, from a layout file or in code, and writes the name, a mode or address text and
 * the radio picture. The adapter makes one row view per new widget, keeps ownership of it, and
 * stores its pointer on the widget so a recycled widget is bound again to another index.
 * SelectDevice sets the selected flag across several adapters' rows and redraws their lists.
 */
#include "login/device_items.h"

#include <QLabel>
#include <QPixmap>

#include "base/easy_log.h"
#include "shell/lang_strings.h"

void DeviceRowView::SetData(const std::any& item)
{
    // The pointer form of any_cast yields null when the item holds another type; that, or a null
    // device, leaves the row's old contents.
    const auto* device = std::any_cast<ZelDevicePtr>(&item);
    if (device && *device) {
        Fill(**device);
    }
}

void DeviceRowView::SetRadio(QWidget* picture, bool selected)
{
    if (auto* label = qobject_cast<QLabel*>(picture)) {
        label->setPixmap(ui::SkinPixmap(selected ? QStringLiteral("drawable/radio-check.png")
                                                 : QStringLiteral("drawable/radio-uncheck.png")));
    }
}

QWidget* CDeviceItemView::Build(QWidget* list)
{
    return ui::LoadLayout(QStringLiteral("layout/device_list_item.xml"), list);
}

void CDeviceItemView::Fill(const ZelDevice& device)
{
    SetControlText(Find("device_list_item_name"), device.name);
    // Any mode other than the tunnel shows the local text.
    SetControlText(Find("device_list_item_mode"),
                   GetLangString(device.connectionMode == kZelModeTunnel ? "TQ_UI_DEVICEVIEW_MSG_DEVICEREMOTE"
                                                                         : "TQ_UI_DEVICEVIEW_MSG_DEVICELOCAL"));
    SetRadio(Find("device_list_item_pic"), device.selected);
}

QWidget* CDeviceItem1View::Build(QWidget* list)
{
    return ui::LoadLayout(QStringLiteral("layout/device_list_item1.xml"), list);
}

void CDeviceItem1View::Fill(const ZelDevice& device)
{
    SetControlText(Find("device_list_item_name1"), device.name);
    SetControlText(Find("device_list_item_mode1"), device.host);
    SetRadio(Find("device_list_item_pic1"), device.selected);
}

QWidget* CFingerItemView::Build(QWidget* list)
{
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("finger_tab_item"));
    row->setFixedHeight(44);
    row->setStyleSheet(QStringLiteral("QWidget#finger_tab_item { background: #fff1f1f1; margin: 0 3px; }"));
    QLabel* check = ui::NewLabel(row);
    check->setObjectName(QStringLiteral("finger_tab_cb"));
    check->setGeometry(10, 12, 20, 20);
    check->setScaledContents(true);
    QLabel* name = ui::NewLabel(row);
    name->setObjectName(QStringLiteral("finger_tab_name"));
    name->setGeometry(40, 12, 220, 22);
    name->setStyleSheet(QStringLiteral("color: #666666;"));
    QLabel* remote = ui::NewLabel(row);
    remote->setObjectName(QStringLiteral("finger_tab_remote"));
    remote->setGeometry(260, 12, 90, 22);
    remote->setProperty("cls", QStringLiteral("hint"));
    remote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

void CFingerItemView::Fill(const ZelDevice& device)
{
    SetControlText(Find("finger_tab_name"), device.name);
    const bool remote = device.connectionMode == kZelModeTunnel;
    // LAN boxes get an empty marker rather than a local text.
    SetControlText(Find("finger_tab_remote"), remote ? GetLangString("TQ_UI_DEVICEVIEW_MSG_DEVICEREMOTE") : "");
    SetRadio(Find("finger_tab_cb"), device.selected);
}

ZelDevicePtr DeviceListAdapter::Row(int index) const
{
    // Out-of-range indexes give null, e.g. index 3 with three rows.
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

QWidget* DeviceListAdapter::GetView(QWidget* recycled, int index, QWidget* list)
{
    DeviceRowView* view = nullptr;
    if (recycled) {
        // The pointer was stored at creation below; the view it names stays alive in m_views as
        // long as the adapter.
        view = static_cast<DeviceRowView*>(recycled->property("itemView").value<void*>());
    } else {
        // A missing factory result or a failed Build returns null and keeps nothing.
        std::unique_ptr<DeviceRowView> made = m_factory();
        QWidget* root = made ? made->Build(list) : nullptr;
        if (!root) {
            return nullptr;
        }
        CEasyLog::LogInfoMsg("create view\n");
        view = made.get();
        m_views.push_back(std::move(made));
        view->Attach(root, m_owner);
        view->Init();
        view->ApplyStringTable();
        root->setProperty("itemView", QVariant::fromValue<void*>(view));
        // A click on the row's labels reaches the list, which selects it.
        for (QWidget* child : root->findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        recycled = root;
    }
    // Rewritten on every bind so a reused widget tells its current index.
    recycled->setProperty("row", index);
    // The index is not checked here; callers pass one below GetCount.
    view->SetData(m_rows[size_t(index)]);
    return recycled;
}

void SelectDevice(const ZelDevicePtr& chosen,
                  const std::vector<std::pair<ui::AdapterListView*, DeviceListAdapter*>>& lists)
{
    for (const auto& [list, adapter] : lists) {
        for (const ZelDevicePtr& d : adapter->Rows()) {
            // Compares shared pointers, not contents: an equal copy of the box stays unselected,
            // and a null choice clears every row.
            d->selected = d == chosen;
        }
        // A null list still gets its flags set, only without a redraw.
        if (list) {
            list->NotifyDataChanged();
        }
    }
}
