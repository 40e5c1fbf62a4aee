// Rows of the box lists: CDeviceItemView (the scan view's lists of bound
// boxes), CDeviceItem1View (its list of boxes found) and the rows of the
// plain device list, built in code. One adapter serves them all; it keeps
// the records shown (shared with the view's lists) and the row views.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "facade/zel_records.h"
#include "platform/ui/ui_kit.h"

class DeviceRowView : public ui::CustomBaseView {
public:
    // The row's widget tree below `list`; null when it cannot be made.
    virtual QWidget* Build(QWidget* list) = 0;
    void SetData(const std::any& item) override;

protected:
    virtual void Fill(const ZelDevice& device) = 0;
    // The radio picture of the row by its selection.
    static void SetRadio(QWidget* picture, bool selected);
};

// Name and how the box is reached (LAN or remote).
class CDeviceItemView : public DeviceRowView {
public:
    QWidget* Build(QWidget* list) override;

protected:
    void Fill(const ZelDevice& device) override;
};

// Name and the address the box answered from.
class CDeviceItem1View : public DeviceRowView {
public:
    QWidget* Build(QWidget* list) override;

protected:
    void Fill(const ZelDevice& device) override;
};

// The plain list's row ("finger_tab_item"): check picture, name, and the
// remote marker for boxes reached through the tunnel.
class CFingerItemView : public DeviceRowView {
public:
    QWidget* Build(QWidget* list) override;

protected:
    void Fill(const ZelDevice& device) override;
};

class DeviceListAdapter : public ui::ListAdapter {
public:
    using Factory = std::function<std::unique_ptr<DeviceRowView>()>;
    DeviceListAdapter(ui::WindowImplBase* owner, Factory factory) : m_owner(owner), m_factory(std::move(factory)) {}
    int GetCount() const override { return int(m_rows.size()); }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    void SetRows(ZelDeviceList rows) { m_rows = std::move(rows); }
    const ZelDeviceList& Rows() const { return m_rows; }
    ZelDevicePtr Row(int index) const;

private:
    ui::WindowImplBase* m_owner;
    Factory m_factory;
    ZelDeviceList m_rows;
    std::vector<std::unique_ptr<DeviceRowView>> m_views;
};

// Marks `chosen` selected in every list and the others not; refreshes them.
void SelectDevice(const ZelDevicePtr& chosen,
                  const std::vector<std::pair<ui::AdapterListView*, DeviceListAdapter*>>& lists);
