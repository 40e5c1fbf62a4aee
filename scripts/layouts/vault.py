"""The vault tab, its plain rows, and the decrypt's destination and progress boxes.

The vault tab is the folder browser's layout with the vault's toolbar; its
control names are the browser's with "encrypt_" before them."""
from skin_layouts import W, L, B, Box, fixed, progress_box, upload_view


def tool(name, text, icon):
    return fixed(B(name, text=text, cls="tool", icon=icon, iconSize=18, focus="TabFocus"), h=32)


def seg(name, icon, tip, checked=False):
    return fixed(W("QPushButton", name, icon=icon, iconSize=18, toolTip=tip, cls="seg", cursor="PointingHandCursor",
                   focus="TabFocus", checkable=True, checked=checked), 34, 30)


def header(name, key, arrow, width=None):
    box = Box("QWidget", name + "_box", False, [
        W("QPushButton", name, text=key, cls="header", cursor="PointingHandCursor", focus="TabFocus"),
        fixed(L(arrow), 12, 12), "stretch"], spacing=2)
    return fixed(box, w=width) if width else box


def page(name, child):
    return Box("QWidget", name, True, [child])


def folder_encrypt_view():
    p = "encrypt_"
    toolbar = Box("QWidget", p + "folder_toolbar", False, [
        tool(p + "folder_decrypt", "TQ_UI_FDTABVIEW_BTN_DECRYPT", "drawable/download.svg"),
        tool(p + "folder_del", "TQ_UI_FDTABVIEW_BTN_DELETE", "drawable/delete.svg"),
        tool(p + "folder_refresh", "TQ_UI_FDTABVIEW_BTN_BRUSH", "drawable/refresh.svg"),
        "stretch",
        fixed(W("QPushButton", p + "folder_s_name", cls="icon", visible=False), 1, 1),
        fixed(W("QPushButton", p + "folder_s_time", cls="icon", visible=False), 1, 1),
        seg(p + "folder_tlist", "drawable/view_list.svg", "TQ_UI_FDTABVIEW_TIP_LIST", True),
        seg(p + "folder_ttile", "drawable/view_tile.svg", "TQ_UI_FDTABVIEW_TIP_TILE"),
    ], (16, 10, 16, 6), 6, h=48, cls="toolbar")
    nav = Box("QWidget", p + "folder_hor_nav", False, [
        W("QWidget", p + "folder_list_nav"),
        Box("QWidget", p + "folder_count_container", False, [L(p + "folder_count", cls="hint")]),
        fixed(W("QLineEdit", p + "folder_search", visible=False), 1, 1),
    ], (16, 0, 16, 0), 8, h=36, cls="navbar")
    head = Box("QWidget", p + "folder_header", False, [
        fixed(W("QCheckBox", p + "folder_list_all_check", focus="TabFocus"), w=22),
        fixed(L(p + "folder_header_pad"), 36, 10),
        header(p + "list_header_name", "TQ_UI_FDTABVIEW_LBL_NAME", p + "lbl_sort_name"),
        header(p + "list_header_size", "TQ_UI_FDTABVIEW_LBL_SIZE", p + "lbl_sort_size", 150),
        header(p + "list_header_date", "TQ_UI_FDTABVIEW_LBL_TIME", p + "lbl_sort_date", 150),
    ], (16, 0, 16, 0), 8, h=34, cls="listheader")
    empty = Box("QWidget", p + "folder_show_empty", True, [
        "stretch",
        fixed(L(p + "folder_empty", pixmap="drawable/vault.svg", align="Qt::AlignCenter"), h=96),
        L(p + "folder_empty_des", text="TQ_UI_ENCRYPT_LBL_LOCKED", cls="emptytitle", align="Qt::AlignCenter"),
        L(p + "folder_empty_des1", text="TQ_UI_ENCRYPT_LBL_LOCKED1", cls="hint", align="Qt::AlignCenter"),
        "stretch"], spacing=8, cls="empty")
    tab = W("QStackedWidget", p + "folder_tab", children=[
        page(p + "folder_page_list", W("AdapterListView", p + "folder_list", cls="filelist")),
        page(p + "folder_page_tile", W("AdapterListView", p + "folder_tile_list", cls="filelist")),
        page(p + "folder_page_empty", empty),
    ])
    return Box("QWidget", "folder_encrypt_root", True, [toolbar, nav, head, tab], cls="view")


def folderd_list_item():
    """The vault's plain row: no buttons on hover, no rename."""
    return Box("QWidget", "folderd_item", False, [
        fixed(W("QCheckBox", "folder_list_item_cb", focus="NoFocus"), w=22),
        fixed(L("folder_list_item_pic"), 28, 28),
        fixed(L("folder_list_item_pic1", visible=False), 1, 1),
        L("folder_list_item_name", cls="filename"),
        fixed(L("folder_list_item_size", cls="cell"), w=150),
        fixed(L("folder_list_item_time", cls="cell"), w=150),
        W("QProgressBar", "folder_list_item_progress", visible=False),
    ], (16, 0, 16, 0), 8, h=44, cls="filerow")


def encrypt_encrypt_box():
    """The destination tree of a decrypt: the upload panel's controls in a box."""
    box = upload_view()
    box["name"] = "encrypt_encrypt_root"
    return box


LAYOUTS = {
    "folder_encrypt_view.xml": folder_encrypt_view(),
    "folderd_list_item.xml": folderd_list_item(),
    "encrypt_encrypt_box.xml": encrypt_encrypt_box(),
    "descrypt_box.xml": progress_box("descrypt_box", "TQ_UI_MSG_LOADING", "TQ_UI_DESCRYPTBOX_LBL_TITLE"),
}
