"""The share dialog, the shares tab and the recycle bin tab with their rows."""
from skin_layouts import W, L, B, Box, fixed, link, icon_button, box_root


def share_view():
    """The share dialog: the settings page, then the result page in its place."""
    def radio(name, x, y, w, key, checked=False):
        return W("QRadioButton", name, x, y, w, 24, text=key, checked=checked, cursor="PointingHandCursor",
                 focus="TabFocus")
    setting = W("QWidget", "share_setting", 0, 52, 440, 276, [
        L("share_type", 24, 4, 392, 20, "TQ_UI_SHAREVIEW_LBL_TYPE", cls="strong"),
        W("QWidget", "share_type_group", 24, 28, 392, 100, [
            radio("share_encrypt", 0, 0, 392, "TQ_UI_SHAREVIEW_OPT_ENCRYPT", True),
            L("share_con", 24, 24, 368, 20, "TQ_UI_SHAREVIEW_LBL_ENCRYPT", cls="hint"),
            radio("share_open", 0, 50, 392, "TQ_UI_SHAREVIEW_OPT_OPEN"),
            L("share_con1", 24, 74, 368, 20, "TQ_UI_SHAREVIEW_LBL_OPEN", cls="hint"),
        ]),
        L("share_type1", 24, 136, 392, 20, "TQ_UI_SHAREVIEW_LBL_TIME", cls="strong"),
        W("QWidget", "share_time", 24, 160, 392, 24, [
            radio("share_long", 0, 0, 190, "TQ_UI_SHAREVIEW_OPT_SHAREFOREVER", True),
            radio("share_short", 200, 0, 192, "TQ_UI_SHAREVIEW_OPT_SHARESHORT"),
        ]),
        L("share_warnlaw", 24, 196, 392, 20, "TQ_UI_SHAREVIEW_LBL_WARNLAW", cls="hint", wordWrap=True),
        L("share_make_loading_view", 24, 232, 180, 32, "TQ_UI_SHAREVIEW_MSG_MAKING", cls="hint", visible=False),
        B("share_cancel", 204, 230, 100, 34, "TQ_UI_BTN_CANCEL", focus="TabFocus"),
        B("share_make", 316, 230, 100, 34, "TQ_UI_SHAREVIEW_BTN_MAKE", cls="primary", focus="TabFocus"),
    ])
    result = W("QWidget", "share_result", 0, 52, 440, 276, [
        L("share_res_pic", 24, 8, 32, 32, "", pixmap="drawable/ok.svg", scaledContents=True),
        L("share_res_msg", 68, 4, 348, 22, "TQ_UI_SHAREVIEW_MSG_SUCCESS", cls="strong"),
        L("share_res_msg1", 68, 26, 348, 20, "", cls="hint"),
        L("share_res_link", 24, 64, 96, 24, "TQ_UI_SHAREVIEW_LBL_SHAREADDR", cls="hint"),
        W("QLineEdit", "share_res_link1", 120, 62, 296, 28, readOnly=True, cls="field"),
        L("share_res_pass", 24, 100, 96, 24, "TQ_UI_SHAREVIEW_LBL_SHAREPWD", cls="hint"),
        W("QLineEdit", "share_res_pass1", 120, 98, 296, 28, readOnly=True, cls="field"),
        L("share_res_time", 24, 136, 392, 20, "", cls="hint"),
        B("share_res_copy", 276, 230, 140, 34, "TQ_UI_SHAREVIEW_BTN_COPYADDR", cls="primary", focus="TabFocus"),
    ], visible=False)
    return box_root("share_view", 440, 330, [
        L("share_title", 20, 14, 340, 24, "TQ_UI_SHAREVIEW_LBL_TITLE", cls="caption"),
        icon_button("share_close", 396, 12, 28, "drawable/close.svg", cls="close"),
        setting,
        result,
    ])


def tool(name, key, icon=None):
    extra = dict(icon=icon, iconSize=18) if icon else {}
    return fixed(B(name, text=key, cls="tool", focus="TabFocus", **extra), h=32)


def nav_bar(prefix, count=None):
    items = [Box("QWidget", f"{prefix}_nav", False, [
        W("QPushButton", "nav_btn", cls="navfirst", focus="NoFocus", iconSize=16)])]
    if count:
        items.append(count)
    items.append("stretch")
    return items


def header(check, cols):
    items = [fixed(W("QCheckBox", check, focus="TabFocus"), w=22), fixed(L(f"{check}_pad", text=""), w=36)]
    for name, key, width in cols:
        lbl = L(name, text=key, cls="headertext")
        items.append(fixed(lbl, w=width) if width else lbl)
    return Box("QWidget", f"{check}_header", False, items, (16, 0, 16, 0), 8, h=34, cls="listheader")


def loading(prefix):
    return W("QWidget", f"{prefix}_loading_viewVer", 0, 0, 220, 64, [
        L(f"{prefix}_loading_view", 0, 0, 220, 64, "TQ_UI_MSG_LOADING", cls="busytext", align="Qt::AlignCenter"),
    ], cls="busy", visible=False)


def empty_page(name, title_name, title_key, hint_name=None, hint_key=None):
    items = ["stretch", fixed(L(f"{name}_pic", text="", pixmap="drawable/empty.svg", align="Qt::AlignCenter"), h=96),
             L(title_name, text=title_key, cls="emptytitle", align="Qt::AlignCenter")]
    if hint_name:
        items.append(L(hint_name, text=hint_key, cls="hint", align="Qt::AlignCenter"))
    items.append("stretch")
    return Box("QWidget", name, True, items, spacing=8, cls="empty", visible=False)


def share_tab_view():
    return Box("QWidget", "share_tab_root", True, [
        Box("QWidget", "share_toolbar", False, [
            tool("share_tab_del", "TQ_UI_SHARTAB_BTN_DEL", "drawable/delete.svg"),
            tool("share_tab_refresh", "TQ_UI_FDTABVIEW_BTN_BRUSH", "drawable/refresh.svg"),
            "stretch",
            L("share_folder_size", text="", cls="hint"),
            link("share_folder_web", 0, 0, 0, 0, "TQ_UI_SHARTAB_BTN_HELP", visible=False),
            # Hiding the tab's own view would leave an empty page behind.
            icon_button("share_tab_close", 0, 0, 28, "drawable/close.svg"),
        ], (16, 10, 16, 6), 6, h=48, cls="toolbar"),
        Box("QWidget", "share_hor_nav", False, nav_bar("share_tab"), (16, 0, 16, 0), 8, h=36, cls="navbar"),
        header("share_all_cb", [("share_head_name", "TQ_UI_FDTABVIEW_LBL_NAME", None),
                                ("share_head_link", "TQ_UI_SHARTAB_LBL_LINK", 220),
                                ("share_head_time", "TQ_UI_SHARTAB_LBL_TIME", 130),
                                ("share_head_expire", "TQ_UI_SHARTAB_LBL_EXPIRE", 120)]),
        W("AdapterListView", "share_list_list", cls="filelist"),
        empty_page("share_show_empty", "share_empty", "TQ_UI_SHARTAB_LBL_EMPTY", "share_empty1",
                   "TQ_UI_SHARTAB_LBL_EMPTY1"),
        loading("share"),
    ], w=840, h=600, cls="view")


def row_button(name, icon, tip):
    return fixed(W("QPushButton", name, icon=icon, iconSize=18, cls="rowicon", cursor="PointingHandCursor",
                   focus="NoFocus", toolTip=tip), 28, 28)


def share_list_item():
    return Box("QWidget", "share_item_item", False, [
        fixed(W("QCheckBox", "share_list_item_cb", focus="NoFocus"), w=22),
        fixed(L("share_list_item_pic", text=""), 28, 28),
        L("share_list_item_name", text="", cls="filename"),
        fixed(Box("QWidget", "share_item_btn_view", False, [
            row_button("share_list_item_copy", "drawable/copy.svg", "TQ_UI_SHAREVIEW_BTN_COPYADDR"),
            row_button("share_list_item_cancel", "drawable/delete.svg", "TQ_UI_SHARTAB_BTN_DEL")], spacing=4,
            visible=False), w=64),
        fixed(L("share_list_item_url", text="", cls="cell"), w=220),
        fixed(L("share_list_item_time", text="", cls="cell"), w=130),
        fixed(L("share_list_item_expire", text="", cls="cell"), w=120),
    ], (16, 0, 16, 0), 8, w=840, h=44, cls="filerow")


def delete_tab_view():
    count = Box("QWidget", "recycle_folder_count_container", False, [
        L("recycle_folder_count", text="", cls="hint")])
    return Box("QWidget", "recycle_tab_root", True, [
        Box("QWidget", "recycle_toolbar", False, [
            tool("recycle_restore", "TQ_UI_RECYCLE_BTN_RESTORE", "drawable/up.svg"),
            tool("recycle_del", "TQ_UI_RECYCLE_BTN_DEL", "drawable/delete.svg"),
            tool("recycle_empty", "TQ_UI_RECYCLE_BTN_EMPTY"),
            tool("recycle_refresh", "TQ_UI_FDTABVIEW_BTN_BRUSH", "drawable/refresh.svg"),
            "stretch",
        ], (16, 10, 16, 6), 6, h=48, cls="toolbar"),
        Box("QWidget", "recycle_hor_nav", False, nav_bar("recycle_tab", count) + [
            L("recycle_del_days", text="TQ_UI_RECYCLE_MSG_DELDAYS", cls="hint")], (16, 0, 16, 0), 8, h=36,
            cls="navbar"),
        header("recycle_all_cb", [("recycle_head_name", "TQ_UI_FDTABVIEW_LBL_NAME", None),
                                  ("recycle_head_size", "TQ_UI_FDTABVIEW_LBL_SIZE", 150),
                                  ("recycle_head_time", "TQ_UI_RECYCLE_LBL_LEFT", 150)]),
        W("AdapterListView", "recycle_list", cls="filelist"),
        empty_page("recycle_show_empty", "recycle_empty_des", "TQ_UI_RECYCLE_LBL_EMPTY"),
        loading("recycle"),
    ], w=840, h=600, cls="view")


def delete_list_item():
    return Box("QWidget", "delete_item_item", False, [
        fixed(W("QCheckBox", "recycle_list_item_cb", focus="NoFocus"), w=22),
        fixed(L("recycle_list_item_pic", text=""), 28, 28),
        L("recycle_list_item_name", text="", cls="filename"),
        fixed(Box("QWidget", "recycle_list_item_btnv", False, [
            row_button("recycle_list_item_restore", "drawable/up.svg", "TQ_UI_RECYCLE_BTN_RESTORE"),
            row_button("recycle_list_item_del", "drawable/delete.svg", "TQ_UI_RECYCLE_BTN_DEL")], spacing=4,
            visible=False), w=64),
        fixed(L("recycle_list_item_size", text="", cls="cell"), w=150),
        fixed(L("recycle_list_item_time", text="", cls="cell"), w=150),
    ], (16, 0, 16, 0), 8, w=840, h=44, cls="filerow")


LAYOUTS = {
    "share_view.xml": share_view(),
    "share_tab_view.xml": share_tab_view(),
    "share_list_item.xml": share_list_item(),
    "delete_tab_view.xml": delete_tab_view(),
    "delete_list_item.xml": delete_list_item(),
}
