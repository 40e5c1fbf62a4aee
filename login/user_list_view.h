// CUserListView: the drop-down list of remembered bind codes under the code
// field. A click on a row posts UM_CODE_CHOSEN to the owner, the row's delete
// button UM_CODE_DELETE to the front window (lParam: a new std::string with
// the code, freed by the receiver). Closes when it loses the focus.
#pragma once

#include <memory>
#include <vector>

#include "shell/window_base.h"
#include "transfers/db/db_manager.h"

class CUserItemView : public ui::CustomBaseView {
public:
    void Init() override;
    void SetData(const std::any& item) override;
    const DbUser& Record() const { return m_record; }

private:
    DbUser m_record;
    bool m_hasRecord = false;
    int m_nameTop = -1;  // the code's place in the layout, above the box name
};

class CUserListAdapter : public ui::ListAdapter {
public:
    explicit CUserListAdapter(ui::WindowImplBase* owner) : m_owner(owner) {}
    int GetCount() const override { return int(m_rows.size()); }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    void SetRows(std::vector<std::shared_ptr<DbUser>> rows) { m_rows = std::move(rows); }
    std::shared_ptr<DbUser> Row(int index) const;

private:
    ui::WindowImplBase* m_owner;
    std::vector<std::shared_ptr<DbUser>> m_rows;
    std::vector<std::unique_ptr<CUserItemView>> m_views;
};

class CUserListView : public ToastView {
public:
    CUserListView(int left, int top, int width, int height, ui::HWND owner, DBManager& db);
    QString GetSkinFile() const override { return QStringLiteral("layout/user_list_view.xml"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void Fill();
    // The list is never shorter than this (up to its placement height), so
    // it covers what lies below the field rather than leaving a sliver.
    void SetMinHeight(int height) { m_minHeight = height; }
    int RowCount() const { return m_adapter.GetCount(); }
    ui::AdapterListView* List() const { return m_list; }

private:
    ui::HWND m_owner;
    DBManager& m_db;
    CUserListAdapter m_adapter;
    ui::AdapterListView* m_list = nullptr;
    int m_minHeight = 0;
};
