"""The device list and the network scan views of the login window, and the
rows of the scan view's lists."""
from skin_layouts import W, L, B, link, icon_button, title_bar


def _panel(name, kids, visible=False):
    return W("QWidget", name, 0, 44, 400, 356, kids, visible=visible)


def _busy(prefix, msg_name, msg_key):
    return [
        L(f"{prefix}_pic", 164, 40, 72, 72, "", pixmap="drawable/box.svg", scaledContents=True),
        L(msg_name, 20, 128, 360, 48, msg_key, align="Qt::AlignCenter", wordWrap=True, cls="headline"),
        W("QProgressBar", f"{prefix}_busy", 100, 186, 200, 4, minimum=0, maximum=0, textVisible=False),
    ]


def _result(prefix, pic, msg, msg_key, text, text_key):
    return [
        L(f"{prefix}_pic", 168, 24, 64, 64, "", pixmap=pic, scaledContents=True),
        L(msg, 20, 100, 360, 28, msg_key, align="Qt::AlignCenter", wordWrap=True, cls="headline"),
        L(text, 40, 132, 320, 96, text_key, align="Qt::AlignHCenter|Qt::AlignTop", wordWrap=True, cls="hint"),
    ]


def _row(name, buttons):
    """A row of buttons at the bottom of a panel, right-aligned."""
    kids, x = [], 380
    for bname, key, cls, w in reversed(buttons):
        x -= w
        kids.insert(0, B(bname, x - 20, 0, w, 38, key, cls=cls, focus="StrongFocus"))
        x -= 10
    return W("QWidget", name, 20, 290, 360, 38, kids)


def device_scan():
    titles = [
        W("QWidget", "hor_title", 0, 0, 400, 44, [
            L("device_scan_logo", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
            L("device_scan_title", 44, 12, 280, 24, "TQ_UI_DEVSCAN_LBL_SELDEVICE", cls="caption"),
            icon_button("device_scan_small", 328, 10, 28, "drawable/min.svg"),
            icon_button("device_scan_close", 360, 10, 28, "drawable/close.svg", cls="close"),
        ]),
        W("QWidget", "con_title", 0, 0, 400, 44, [
            L("device_scan_logo1", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
            icon_button("device_scan_small1", 328, 10, 28, "drawable/min.svg"),
            icon_button("device_scan_close1", 360, 10, 28, "drawable/close.svg", cls="close"),
        ], visible=False),
    ]
    bindlist = W("QWidget", "vec_device_scan_bindlist", 20, 0, 360, 280, [
        L("device_scan_bind_online", 0, 4, 360, 20, "TQ_UI_DEVSCAN_LBL_ONLINE", cls="strong"),
        W("AdapterListView", "device_scan_onlinelist", 0, 28, 360, 120, cls="devlist"),
        L("device_scan_bind_onlinenone", 0, 28, 360, 40, "TQ_UI_DEVSCAN_LBL_ONLINENONE", wordWrap=True,
          cls="hint", visible=False),
        L("device_scan_bind_unline", 0, 156, 360, 20, "TQ_UI_DEVSCAN_LBL_UNLINE", cls="strong"),
        W("AdapterListView", "device_scan_unlinelist", 0, 180, 360, 96, cls="devlist"),
    ])
    panels = [
        _panel("vec_device_scan_connect", _busy("device_scan_connect", "device_scan_connect_msg",
                                                "TQ_UI_DEVSCAN_LBL_SCANNING"), visible=True),
        _panel("vec_device_scan_new", _busy("device_scan_new", "device_scan_new_msg", "TQ_UI_DEVSCAN_LBL_NEWSCAN")),
        _panel("vec_device_scan_login", _busy("device_scan_login", "device_scan_login_msg",
                                              "TQ_UI_DEVSCAN_LBL_LOGGINGIN")),
        _panel("vec_device_scan_bind", [
            bindlist,
            W("QWidget", "hor_device_bindbrush", 20, 290, 360, 38, [
                B("device_scan_brush", 0, 0, 140, 38, "TQ_UI_FDTABVIEW_BTN_BRUSH", focus="StrongFocus"),
                B("device_scan_ok", 220, 0, 140, 38, "TQ_UI_BIND_BTN_LOGIN", cls="primary", focus="StrongFocus"),
            ]),
        ]),
        _panel("vec_device_scan_bindno", [
            L("device_scan_nobind_pic", 168, 24, 64, 64, "", pixmap="drawable/box.svg", scaledContents=True),
            L("device_scan_nobind_msg", 30, 100, 340, 96, "TQ_UI_DEVSCAN_LBL_NOBIND", align="Qt::AlignHCenter|Qt::AlignTop",
              wordWrap=True, cls="message"),
            B("device_scan_nobind_add", 80, 214, 240, 40, "TQ_UI_DEVSCAN_BTN_ADD", cls="primary", focus="StrongFocus"),
            link("device_scan_nobind_switch", 80, 266, 240, 28, "TQ_UI_DEVSCAN_BTN_LIST"),
        ]),
        _panel("vec_device_scan_add", [
            L("device_scan_add_msg", 20, 4, 360, 20, "TQ_UI_DEVSCAN_LBL_ADDMSG", cls="strong"),
            W("AdapterListView", "device_scan_addlist", 20, 28, 360, 250, cls="devlist"),
            _row("hor_device_scan_add", [("device_scan_add_refresh", "TQ_UI_FDTABVIEW_BTN_BRUSH", "secondary", 104),
                                         ("device_scan_add_cancel", "TQ_UI_BTN_CANCEL", "secondary", 104),
                                         ("device_scan_add_bind", "TQ_UI_BIND_BTN_LOGIN", "primary", 120)]),
        ]),
        _panel("vec_device_scan_nodevice", [
            *_result("device_scan_nodevice", "drawable/err_box_icon.svg", "device_scan_nodevice_msg",
                     "TQ_UI_DEVSCAN_LBL_NODEVICE", "device_scan_nodevice_text", "TQ_UI_DEVICEVIEW_MSG_SCANDEVICEERR1"),
            _row("hor_device_scan_nodevice", [("device_scan_nodevice_return", "TQ_UI_DEVSCAN_BTN_RETURN", "secondary", 100),
                                              ("device_scan_nodevice_setup", "TQ_UI_DEVSCAN_BTN_SETUP", "secondary", 120),
                                              ("device_scan_nodevice_again", "TQ_UI_DEVSCAN_BTN_AGAIN", "primary", 120)]),
        ]),
        _panel("vec_device_scan_setupapp", [
            *_result("device_scan_setupapp", "drawable/qr_icon.svg", "device_scan_setupapp_msg",
                     "TQ_UI_DEVSCAN_BTN_SETUP", "device_scan_setupapp_text", "TQ_UI_DEVSCAN_LBL_APPSETUPTEXT"),
            _row("hor_device_scan_setupapp", [("device_scan_setupapp_return", "TQ_UI_DEVSCAN_BTN_RETURN", "secondary", 120),
                                              ("device_scan_setupapp_login", "TQ_UI_DEVSCAN_BTN_CODELOGIN", "primary", 180)]),
        ]),
    ]
    return W("QWidget", "device_scan_root", 0, 0, 400, 400, titles + panels, cls="view")


def device_list_item(name, suffix):
    return W("QWidget", f"device_list_item{suffix}_root", 0, 0, 360, 44, [
        L(f"device_list_item_pic{suffix}", 12, 14, 16, 16, "", pixmap="drawable/radio-uncheck.svg", scaledContents=True),
        L(name, 40, 4, 300, 20, "", cls="strong"),
        L(f"device_list_item_mode{suffix}", 40, 23, 300, 18, "", cls="hint"),
    ], cls="row")


def device_view():
    checks = W("QWidget", "device_fail", 40, 136, 320, 120, [
        L("device_check", 0, 0, 320, 20, "TQ_UI_DEVICEVIEW_LBL_CHECK", cls="strong"),
        L("device_check1", 12, 24, 308, 20, "TQ_UI_DEVICEVIEW_LBL_CHECK1", cls="hint"),
        L("device_check2", 12, 46, 308, 20, "TQ_UI_DEVICEVIEW_LBL_CHECK2", cls="hint"),
        L("device_check3", 12, 68, 308, 20, "TQ_UI_DEVICEVIEW_LBL_CHECK3", cls="hint"),
    ], visible=False)
    return W("QWidget", "device_root", 0, 0, 400, 400, [
        L("device_logo", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
        *[dict(c, geo=(c["geo"][0] + (24 if c["name"] == "device_title" else 0),) + c["geo"][1:])
          for c in title_bar("device", 400, "TQ_UI_DEVSCAN_LBL_SELDEVICE", title_name="device_title")],
        W("QWidget", "device_result", 20, 48, 360, 280, [
            W("AdapterListView", "device_list", 0, 0, 360, 280, cls="devlist"),
        ]),
        W("QWidget", "device_no_device", 20, 48, 360, 280, [
            L("device_no_device_pic", 148, 24, 64, 64, "", pixmap="drawable/err_box_icon.svg", scaledContents=True),
            L("device_small_msg", 0, 96, 360, 40, "TQ_UI_DEVICEVIEW_MSG_SCANDEVICEERR1", align="Qt::AlignCenter",
              wordWrap=True, cls="message"),
            checks,
        ], visible=False),
        W("QWidget", "device_loading", 20, 48, 360, 280, [
            L("device_loading_pic", 144, 60, 72, 72, "", pixmap="drawable/box.svg", scaledContents=True),
            L("device_loading_msg", 0, 144, 360, 28, "TQ_UI_DEVSCAN_LBL_SCANNING", align="Qt::AlignCenter",
              wordWrap=True, cls="headline"),
            W("QProgressBar", "device_loading_busy", 80, 184, 200, 4, minimum=0, maximum=0, textVisible=False),
        ], visible=False),
        W("QWidget", "device_logining", 20, 48, 360, 280, [
            L("device_logining_msg", 0, 144, 360, 28, "TQ_UI_DEVSCAN_LBL_LOGGINGIN", align="Qt::AlignCenter",
              wordWrap=True, cls="headline"),
            W("QProgressBar", "device_logining_busy", 80, 184, 200, 4, minimum=0, maximum=0, textVisible=False),
        ], visible=False),
        link("device_scan", 14, 344, 146, 28, "TQ_UI_DEVSCAN_BTN_SCAN"),
        B("device_refresh", 170, 338, 100, 38, "TQ_UI_FDTABVIEW_BTN_BRUSH", focus="StrongFocus"),
        B("device_login", 280, 338, 100, 38, "TQ_UI_BIND_BTN_LOGIN", cls="primary", focus="StrongFocus"),
        B("device_ok", 280, 338, 100, 38, "TQ_UI_BTN_OK", cls="primary", visible=False),
    ], cls="view")


LAYOUTS = {
    "device_scan.xml": device_scan(),
    "device_list_item.xml": device_list_item("device_list_item_name", ""),
    "device_list_item1.xml": device_list_item("device_list_item_name1", "1"),
    "device.xml": device_view(),
}
