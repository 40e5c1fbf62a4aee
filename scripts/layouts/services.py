"""The box's download and sync service tabs of the main window."""
from skin_layouts import B, Box, L, W, fixed


def overlay(prefix, text_key):
    # A busy note above the tab, placed by the view.
    return W("QWidget", prefix + "veclayout", 0, 0, 220, 64, cls="busy", visible=False, children=[
        L(prefix + "loading_view", 0, 0, 220, 64, text=text_key, cls="busytext", align="Qt::AlignCenter")])


def top_bar(prefix, title_key, refresh_name, refresh_key):
    return Box("QWidget", prefix + "top", False, [
        L(prefix + "title", text=title_key, cls="headline"),
        "stretch",
        fixed(B(refresh_name, text=refresh_key, focus="TabFocus"), h=32)], (24, 12, 24, 6), 8, h=56)


def bt_tab_view():
    root = Box("QWidget", "bt_tab_root", True, [
        top_bar("bt_", "TQ_UI_MAINVIEW_LBL_BT", "bt_tab_refresh", "TQ_UI_BTDOWN_BTN_REFRESH"),
        Box("QWidget", "bt_body", True, [
            L("bt_textwarn", text="TQ_UI_BTDOWN_LBL_WARN", cls="hint", wordWrap=True),
            L("bt_lbllink", text="TQ_UI_BTDOWN_LBL_LINK", cls="strong"),
            fixed(W("QLineEdit", "bt_textlink", text="TQ_UI_BTDOWN_LBL_TEXTLINK", cls="field", readOnly=True,
                    focus="StrongFocus"), h=34),
            Box("QWidget", "bt_buttons", False, [
                fixed(B("bt_btncopy", text="TQ_UI_BTDOWN_BTN_COPY", focus="TabFocus"), h=34),
                fixed(B("bt_btnopen", text="TQ_UI_BTDOWN_BTN_OPEN", cls="primary", focus="TabFocus"), h=34),
                "stretch"], (0, 6, 0, 0), 10),
            W("QWidget", "ie_bt", visible=False),
            "stretch"], (24, 8, 24, 24), 12),
    ], cls="view")
    root["children"].append(overlay("bt_", "TQ_UI_MSG_LOADING"))
    return root


def verysync_tab_view():
    root = Box("QWidget", "verysync_tab_root", True, [
        top_bar("verysync_", "TQ_UI_MAINVIEW_LBL_SYNC", "verysync_tab_refresh", "TQ_UI_VERYSYNC_BTN_REFRESH"),
        # The embedded browser is made on the first visit, inside this.
        W("QWidget", "ie_verysync"),
    ], cls="view")
    ver = overlay("verysync_", "TQ_UI_MSG_LOADING")
    ver["name"] = "verysync_loading_viewVer"
    root["children"].append(ver)
    return root


LAYOUTS = {
    "bt_tab_view.xml": bt_tab_view(),
    "verysync_tab_view.xml": verysync_tab_view(),
}
