#!/usr/bin/env python3
"""Writes the layout files of the skin folder (Qt Designer .ui XML).

The layouts are kept here in a compact form so that sizes and positions stay
consistent across windows; run it after changing one:
    python3 scripts/skin_layouts.py skin/layout
Texts are language keys; the views replace them when they initialise.
Colours and fonts live in skin/style.qss (the "cls" property picks a rule).
"""
import os
import sys
from xml.sax.saxutils import escape


def W(klass, name, x=0, y=0, w=0, h=0, children=(), **props):
    return dict(cls=klass, name=name, geo=(x, y, w, h), children=list(children), props=props)


def prop_xml(key, value):
    if key == "cls":
        return f'<property name="cls" stdset="0"><string>{escape(value)}</string></property>'
    if key == "caption":
        return f'<property name="caption" stdset="0"><number>{value}</number></property>'
    if key in ("text", "placeholderText", "toolTip"):
        return f'<property name="{key}"><string>{escape(value)}</string></property>'
    if key == "icon":
        return f'<property name="icon"><iconset><normaloff>{escape(value)}</normaloff></iconset></property>'
    if key == "iconSize":
        return f'<property name="iconSize"><size><width>{value}</width><height>{value}</height></size></property>'
    if key == "pixmap":
        return f'<property name="pixmap"><pixmap>{escape(value)}</pixmap></property>'
    if key == "align":
        return f'<property name="alignment"><set>{value}</set></property>'
    if key == "echo":
        return f'<property name="echoMode"><enum>QLineEdit::{value}</enum></property>'
    if key == "focus":
        return f'<property name="focusPolicy"><enum>Qt::{value}</enum></property>'
    if key == "cursor":
        return f'<property name="cursor"><cursorShape>{value}</cursorShape></property>'
    if isinstance(value, bool):
        return f'<property name="{key}"><bool>{"true" if value else "false"}</bool></property>'
    if isinstance(value, int):
        return f'<property name="{key}"><number>{value}</number></property>'
    return f'<property name="{key}"><string>{escape(str(value))}</string></property>'


def widget_xml(wd, indent="  "):
    x, y, w, h = wd["geo"]
    out = [f'{indent}<widget class="{wd["cls"]}" name="{wd["name"]}">']
    out.append(f'{indent} <property name="geometry"><rect><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height></rect></property>')
    for k, v in wd["props"].items():
        out.append(f"{indent} {prop_xml(k, v)}")
    mins = [0, 0]
    maxs = [16777215, 16777215]
    for fw, fh in wd.get("sizes", []):
        if fw is not None:
            mins[0] = maxs[0] = fw
        if fh is not None:
            mins[1] = maxs[1] = fh
    if wd.get("sizes"):
        out.append(f"{indent} {size_xml('minimumSize', *mins)}")
        out.append(f"{indent} {size_xml('maximumSize', *maxs)}")
    if "box" in wd:
        out.append(box_xml(wd, indent + " "))
    for c in wd["children"]:
        out.append(widget_xml(c, indent + " "))
    out.append(f"{indent}</widget>")
    return "\n".join(out)


# Boxes: widgets laid out by a QHBoxLayout / QVBoxLayout, for views that
# grow with the window. An item is a widget, or "stretch".
def size_xml(key, w, h):
    return f'<property name="{key}"><size><width>{w}</width><height>{h}</height></size></property>'


def Box(klass, name, vertical, items, margins=(0, 0, 0, 0), spacing=0, w=None, h=None, **props):
    wd = W(klass, name, 0, 0, w or 0, h or 0, **props)
    wd["box"] = (vertical, list(items), margins, spacing)
    return fixed(wd, w, h)


def fixed(wd, w=None, h=None):
    """Fixes a widget's width and/or height inside a box."""
    wd.setdefault("sizes", [])
    if w is not None:
        wd["sizes"].append((w, None))
    if h is not None:
        wd["sizes"].append((None, h))
    return wd


def box_xml(wd, indent):
    vertical, items, margins, spacing = wd["box"]
    kind = "QVBoxLayout" if vertical else "QHBoxLayout"
    out = [f'{indent}<layout class="{kind}" name="{wd["name"]}_box">',
           f'{indent} <property name="spacing"><number>{spacing}</number></property>']
    for side, value in zip(("left", "top", "right", "bottom"), margins):
        out.append(f'{indent} <property name="{side}Margin"><number>{value}</number></property>')
    for n, item in enumerate(items):
        if item == "stretch":
            orient = "Vertical" if vertical else "Horizontal"
            out.append(f'{indent} <item><spacer name="{wd["name"]}_sp{n}"><property name="orientation">'
                       f'<enum>Qt::{orient}</enum></property>{size_xml("sizeHint", 1, 1)}</spacer></item>')
        else:
            out.append(f"{indent} <item>")
            out.append(widget_xml(item, indent + "  "))
            out.append(f"{indent} </item>")
    out.append(f"{indent}</layout>")
    return "\n".join(out)


def ui_file(root):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">\n <class>'
            + root["name"] + "</class>\n" + widget_xml(root) + "\n <resources/>\n <connections/>\n</ui>\n")


# Shared pieces.
def L(name, x=0, y=0, w=0, h=0, text="", **p):
    return W("QLabel", name, x, y, w, h, text=text, **p)


def B(name, x=0, y=0, w=0, h=0, text="", cls="secondary", **p):
    return W("QPushButton", name, x, y, w, h, text=text, cls=cls, cursor="PointingHandCursor", **p)


def link(name, x, y, w, h, text, **p):
    return B(name, x, y, w, h, text, cls="link", focus="TabFocus", **p)


def icon_button(name, x, y, size, icon, cls="icon", tip=""):
    return W("QPushButton", name, x, y, size, size, icon=icon, iconSize=16 if size <= 28 else 20, cls=cls,
             cursor="PointingHandCursor", focus="NoFocus", toolTip=tip)


def title_bar(prefix, width, title_key, title_name=None, minimise=True):
    items = [L(title_name or f"{prefix}_msg", 20, 12, width - 110, 24, title_key, cls="caption")]
    if minimise:
        items.append(icon_button(f"{prefix}_small", width - 72, 10, 28, "drawable/min.svg"))
    items.append(icon_button(f"{prefix}_close", width - 40, 10, 28, "drawable/close.svg", cls="close"))
    return items


def box_root(name, w, h, children):
    return W("QWidget", name, 0, 0, w, h, children, cls="dialog", caption=44)


def err_box(name, multi):
    kids = [
        L("err_box_title", 20, 14, 280, 24, "TQ_UI_ERRBOX_LBL_TITLE", cls="caption"),
        icon_button("err_box_close", 320, 12, 28, "drawable/close.svg", cls="close"),
        L("err_box_pic", 24, 62, 40, 40, "", pixmap="drawable/err_box_icon.svg", scaledContents=True),
        L("err_box_msg", 80, 56, 256, 84, "", wordWrap=True, align="Qt::AlignLeft|Qt::AlignVCenter", cls="message"),
    ]
    if multi:
        kids += [
            L("err_box_msg1", 80, 54, 256, 44, "", wordWrap=True, align="Qt::AlignLeft|Qt::AlignBottom", cls="message"),
            L("err_box_msg2", 80, 100, 256, 44, "", wordWrap=True, align="Qt::AlignLeft|Qt::AlignTop", cls="detail"),
            B("err_box_cancel", 132, 160, 100, 34, "TQ_UI_BTN_CANCEL"),
        ]
    kids.append(B("err_box_ok", 244, 160, 100, 34, "TQ_UI_BTN_OK", cls="primary"))
    return box_root(name, 364, 212, kids)


def message_box():
    return box_root("message_box", 364, 212, [
        L("err_box_title", 20, 14, 280, 24, "TQ_UI_MSGBOX_LBL_TITLE", cls="caption"),
        icon_button("err_box_close", 320, 12, 28, "drawable/close.svg", cls="close"),
        L("err_box_pic", 24, 62, 40, 40, "", pixmap="drawable/info.svg", scaledContents=True),
        L("err_box_msg", 80, 56, 256, 84, "", wordWrap=True, cls="message"),
        B("err_box_cancel", 132, 160, 100, 34, "TQ_UI_BTN_CANCEL"),
        B("err_box_ok", 244, 160, 100, 34, "TQ_UI_BTN_OK", cls="primary"),
    ])


def bc_box():
    return box_root("bc_box", 364, 250, [
        L("err_box_title", 20, 14, 280, 24, "TQ_UI_BCBOX_LBL_TITLE", cls="caption"),
        icon_button("err_box_close", 320, 12, 28, "drawable/close.svg", cls="close"),
        L("err_box_pic", 24, 60, 40, 40, "", pixmap="drawable/info.svg", scaledContents=True),
        L("err_box_msg", 80, 52, 260, 128, "TQ_UI_BCBOX_LBL_TEXT", wordWrap=True,
          align="Qt::AlignLeft|Qt::AlignTop", cls="message"),
        B("err_box_ok", 244, 198, 100, 34, "TQ_UI_BTN_OK", cls="primary"),
    ])


def err_toast():
    return W("QWidget", "err_toast_root", 0, 0, 300, 48, [
        L("err_toast", 0, 0, 300, 48, "", wordWrap=True, align="Qt::AlignCenter", cls="toast"),
    ], cls="toastroot")


def login_view():
    return W("QWidget", "login_root", 0, 0, 400, 400, [
        W("QWidget", "DeviceView", 0, 0, 400, 400),
        W("QWidget", "DeviceScanView", 0, 0, 400, 400),
        W("QWidget", "BindView", 0, 0, 400, 400),
        W("QWidget", "BTutkView", 0, 0, 400, 400),
        *[W("QWidget", name, 0, 0, 400, 400) for name in ("LoginView", "Reg1View", "Reg2View", "ForgetView",
                                                             "Forget1View", "DiskInitView", "DiskSyncView")],
    ], cls="window", caption=44)


def bind_view():
    qr = W("QWidget", "bind_login_qrcode", 0, 80, 400, 230, [
        L("bind_qrcode", 120, 0, 160, 160, "", pixmap="drawable/QR_Code_Invalid.svg", scaledContents=True, cls="qr"),
        B("bind_qrcodeFresh", 150, 58, 100, 34, "TQ_UI_BIND_BTN_QRREFRESH", cls="primary"),
        L("bind_qrcodeRefreshTip", 120, 96, 160, 40, "TQ_UI_BIND_LBL_QREXPIRED", align="Qt::AlignCenter",
          wordWrap=True, cls="qrtip"),
        L("bind_qrcodeScanTip", 20, 168, 360, 20, "TQ_UI_BIND_LBL_SCANTIP", align="Qt::AlignCenter", cls="strong"),
        L("bind_qrcodeTextTip", 30, 190, 340, 20, "TQ_UI_BIND_LBL_SCANTEXT", align="Qt::AlignCenter", cls="hint"),
        L("bind_qrcodeTextTip1", 30, 210, 340, 20, "TQ_UI_BIND_LBL_SCANTEXT1", align="Qt::AlignCenter", cls="hint"),
    ])
    bc = W("QWidget", "bind_login_bc", 0, 80, 400, 230, [
        W("QLineEdit", "bind_bc", 50, 10, 300, 42, placeholderText="TQ_UI_MSG_BIND_BC", maxLength=16, cls="field"),
        W("QPushButton", "bind_pulldown", 312, 17, 30, 28, icon="drawable/down2.svg", iconSize=16, cls="icon",
          focus="NoFocus", cursor="PointingHandCursor"),
        L("binds_ip", 0, 0, 0, 0, "", visible=False),
        W("QWidget", "baind_err_layout", 50, 56, 300, 20, [
            L("binds_errlogo", 0, 2, 16, 16, "", pixmap="drawable/warn.svg", scaledContents=True),
            L("binds_err", 22, 0, 278, 20, "", cls="error"),
        ], visible=False),
        W("QCheckBox", "bind_auto", 50, 80, 170, 24, text="TQ_UI_BIND_OPT_AUTOLOGIN", cursor="PointingHandCursor"),
        link("bind_clear", 200, 80, 150, 24, "TQ_UI_BIND_BTN_WHATBC"),
        B("bind_login", 50, 118, 300, 42, "TQ_UI_BIND_BTN_LOGIN", cls="primary"),
        L("bind_qrchangeTip", 30, 176, 340, 20, "TQ_UI_BIND_LBL_QRCHANGETIP", align="Qt::AlignCenter", cls="hint"),
    ])
    login = W("QWidget", "bind_login_view", 0, 0, 400, 400, [
        L("bind_loginQR", 0, 46, 400, 30, "TQ_UI_BIND_LBL_QRLOGIN", align="Qt::AlignCenter", cls="headline"),
        L("bind_loginBC", 0, 46, 400, 30, "TQ_UI_BIND_LBL_BCLOGIN", align="Qt::AlignCenter", cls="headline"),
        qr, bc,
        W("QPushButton", "bind_loginSwitch2", 120, 344, 28, 28, icon="drawable/keyboard.svg", iconSize=20,
          cls="icon", focus="NoFocus", cursor="PointingHandCursor"),
        link("bind_loginSwitchBC", 150, 344, 180, 28, "TQ_UI_BIND_BTN_TOBC"),
        W("QPushButton", "bind_loginSwitch1", 120, 344, 28, 28, icon="drawable/qr_icon.svg", iconSize=20,
          cls="icon", focus="NoFocus", cursor="PointingHandCursor"),
        link("bind_loginSwitchQR", 150, 344, 180, 28, "TQ_UI_BIND_BTN_TOQR"),
        link("bind_findlan", 0, 372, 400, 22, "TQ_UI_BIND_BTN_FINDLAN"),
    ])
    warn = W("QWidget", "bind_warn_view", 0, 0, 400, 400, [
        L("warn_pic", 176, 96, 48, 48, "", pixmap="drawable/warn.svg", scaledContents=True),
        L("warn_box_text1", 30, 160, 340, 28, "TQ_UI_BIND_LBL_DELTITLE", align="Qt::AlignCenter", cls="headline"),
        L("warn_box_text2", 40, 194, 320, 60, "TQ_UI_BIND_LBL_DELTEXT", align="Qt::AlignHCenter|Qt::AlignTop",
          wordWrap=True, cls="hint"),
        B("warn_box_cancel", 50, 290, 140, 40, "TQ_UI_BTN_CANCEL"),
        B("warn_box_ok", 210, 290, 140, 40, "TQ_UI_BIND_BTN_DELETE", cls="danger"),
    ], visible=False)
    return W("QWidget", "bind_root", 0, 0, 400, 400, [
        L("bind_logo", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
        *[dict(c, geo=(c["geo"][0] + (24 if c["name"] == "bind_msg" else 0),) + c["geo"][1:])
          for c in title_bar("bind", 400, "TQ_UI_BIND_LBL_TITLE")],
        login, warn,
    ], cls="view")


def tutk_view():
    steps = W("QWidget", "tutk_steps", 60, 190, 280, 84, [
        L("tutk_check", 0, 0, 280, 20, "TQ_UI_TUTK_LBL_CHECK", cls="strong"),
        L("tutk_check_one", 12, 22, 268, 20, "TQ_UI_TUTK_LBL_STEP1", cls="hint"),
        L("tutk_check_two", 12, 42, 268, 20, "TQ_UI_TUTK_LBL_STEP2", cls="hint"),
        L("tutk_check_three", 12, 62, 268, 20, "TQ_UI_TUTK_LBL_STEP3", cls="hint"),
    ])
    login = W("QWidget", "tutk_login", 0, 44, 400, 356, [
        L("tutk_pic", 164, 20, 72, 72, "", pixmap="drawable/box.svg", scaledContents=True),
        L("tutk_msg", 20, 100, 360, 24, "TQ_UI_TUTK_LBL_CONNECTING", align="Qt::AlignCenter", cls="headline"),
        L("tutk_devname", 20, 126, 360, 20, "", align="Qt::AlignCenter", cls="hint"),
        W("QProgressBar", "tutk_load", 100, 156, 200, 4, minimum=0, maximum=0, textVisible=False),
        dict(steps, geo=(60, 172, 280, 84)),
        B("tutk_cancel", 130, 280, 140, 38, "TQ_UI_BTN_CANCEL"),
    ])
    result = W("QWidget", "tutk_result", 0, 44, 400, 356, [
        L("tutk_fail", 168, 20, 64, 64, "", pixmap="drawable/fail.svg", scaledContents=True),
        L("tutk_fail_msg", 20, 96, 360, 48, "TQ_UI_TUTK_LBL_FAIL", align="Qt::AlignCenter", wordWrap=True,
          cls="headline"),
        L("tutk_fail_devname", 20, 146, 360, 20, "", align="Qt::AlignCenter", cls="hint"),
        L("tutk_fail_hint", 40, 172, 320, 60, "TQ_UI_TUTK_LBL_FAILHINT", align="Qt::AlignHCenter|Qt::AlignTop",
          wordWrap=True, cls="hint"),
        B("tutk_again", 50, 270, 140, 40, "TQ_UI_TUTK_BTN_BACK"),
        B("tutk_refresh", 210, 270, 140, 40, "TQ_UI_P2PVIEW_BTN_TRYAGAIN", cls="primary"),
    ], visible=False)
    return W("QWidget", "tutk_root", 0, 0, 400, 400, [
        L("tutk_logo", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
        *[dict(c, geo=(c["geo"][0] + (24 if c["name"] == "tutk_title" else 0),) + c["geo"][1:])
          for c in title_bar("tutk", 400, "TQ_UI_TUTK_LBL_TITLE", title_name="tutk_title")],
        login, result,
        L("tutk_ok_img", 168, 64, 64, 64, "", pixmap="drawable/ok.svg", scaledContents=True, visible=False),
        B("tutk_start", 130, 330, 140, 38, "TQ_UI_TUTK_BTN_START", cls="primary", visible=False),
    ], cls="view")


def pwd_box(name, vault):
    kids = [
        L("err_box_title", 20, 14, 280, 24, "TQ_UI_ENCRYPT_LBL_TITLE" if vault else "TQ_UI_PWDBOX_LBL_TITLE",
          cls="caption"),
        icon_button("err_box_close", 320, 12, 28, "drawable/close.svg", cls="close"),
    ]
    if vault:
        kids += [
            L("encrypt_pic", 24, 56, 36, 36, "", pixmap="drawable/vault.svg", scaledContents=True),
            L("encrypt_text", 72, 54, 270, 40, "TQ_UI_ENCRYPT_LBL_TEXT", wordWrap=True, cls="hint"),
        ]
    else:
        kids += [
            L("pwd_pic", 24, 56, 36, 36, "", pixmap="drawable/box.svg", scaledContents=True),
            L("device_name", 72, 54, 270, 20, "", cls="strong"),
            L("pwd_prompt", 72, 74, 270, 20, "TQ_UI_MSG_BIN_PWD", cls="hint"),
        ]
    kids += [
        W("QLineEdit", "device_pwd", 24, 104, 316, 40, placeholderText="TQ_UI_MSG_BIN_PWD", maxLength=32,
          echo="Password", cls="field"),
        W("QWidget", "baind_err_layout", 24, 148, 316, 20, [
            L("binds_errlogo", 0, 2, 16, 16, "", pixmap="drawable/warn.svg", scaledContents=True),
            L("binds_err", 22, 0, 294, 20, "", cls="error"),
        ], visible=False),
    ]
    if vault:
        kids += [
            L("err_pwdvalue", 24, 148, 316, 20, "", cls="error"),
            W("QWidget", "box_hori", 24, 172, 316, 24, [
                link("err_msgpwd", 0, 0, 150, 24, "TQ_UI_ENCRYPT_BTN_HINT"),
                link("err_forgetpwd", 166, 0, 150, 24, "TQ_UI_ENCRYPT_BTN_FORGET"),
            ]),
        ]
    else:
        kids.append(W("QWidget", "box_hori", 24, 172, 316, 24, [
            W("QCheckBox", "pwd_auto", 0, 0, 316, 24, text="TQ_UI_PWDBOX_OPT_REMEMBER", cursor="PointingHandCursor"),
        ]))
    kids += [
        B("err_box_cancel", 128, 212, 100, 34, "TQ_UI_BTN_CANCEL"),
        B("err_box_ok", 240, 212, 100, 34, "TQ_UI_BTN_OK", cls="primary"),
    ]
    return box_root(name, 364, 264, kids)


def user_list_view():
    return W("QWidget", "user_list_root", 0, 0, 300, 196, [
        W("AdapterListView", "user_item_list", 0, 0, 300, 196, cls="droplist"),
    ], cls="popup")


def user_list_item():
    return W("QWidget", "user_list_item", 0, 0, 300, 48, [
        L("user_list_item_name", 14, 6, 230, 20, "", cls="strong"),
        L("user_list_item_uname", 14, 25, 230, 18, "", cls="hint"),
        icon_button("user_list_item_delete", 262, 12, 24, "drawable/delete.svg"),
    ], cls="row")


def trans_section(p, run):
    """One section of a transfers page: a header and its list."""
    if run:
        head = [L(f"{p}total_name", text="", cls="strong"), "stretch",
                fixed(W("QProgressBar", f"{p}total_pro", textVisible=False), w=120),
                fixed(L(f"{p}total_pro_text", text="", cls="hint"), w=40),
                fixed(L(f"{p}total_speed", text="", cls="hint"), w=90),
                fixed(B(f"{p}total_pause", text="TQ_UI_TRANSVIEW_BTN_ALLPAUSE", focus="TabFocus"), h=28),
                fixed(B(f"{p}total_del", text="TQ_UI_TRANSVIEW_BTN_ALLDEL", focus="TabFocus"), h=28)]
        name, lst = f"{p}view", ("trans_up_run_list" if p == "trans_up_" else "trans_do_run_list")
    else:
        head = [L(f"{p}over_name", text="", cls="strong"), "stretch",
                fixed(B(f"{p}over_del", text="TQ_UI_TRANSVIEW_BTN_OVERDEL", focus="TabFocus"), h=28)]
        name, lst = f"{p}over_view", ("trans_up_over_list" if p == "trans_up_" else "trans_do_over_list")
    items = [Box("QWidget", f"{name}_head", False, head, (16, 6, 16, 6), 10, h=44, cls="transhead")]
    if run:
        items.append(Box("QWidget", f"{p}loading_viewVer", False, [
            L(f"{p}loading_view", text="TQ_UI_MSG_TRANS_LOADING", cls="hint")], (16, 0, 16, 0), 0, h=28,
            visible=False))
    items.append(W("AdapterListView", lst, cls="translist"))
    return Box("QWidget", name, True, items)


def trans_page(p, all_view):
    return Box("QWidget", all_view, True, [
        trans_section(p, True),
        trans_section(p, False),
        Box("QWidget", f"{p}bk", True, ["stretch", L(f"{p}des", text="TQ_UI_MSG_TRANS_EMPTY", cls="hint",
                                                     align="Qt::AlignCenter"), "stretch"], visible=False),
    ])


def trans_tab_view():
    return Box("QWidget", "trans_tab_root", True, [
        Box("QWidget", "trans_tab_top", False, [
            fixed(B("trans_upload", text="TQ_UI_TRANSVIEW_BTN_UPLOAD", cls="tabbutton", checkable=True,
                    autoExclusive=True, checked=True, focus="TabFocus"), h=32),
            fixed(B("trans_download", text="TQ_UI_TRANSVIEW_BTN_DOWNLOAD", cls="tabbutton", checkable=True,
                    autoExclusive=True, focus="TabFocus"), h=32),
            "stretch"], (16, 10, 16, 6), 8, h=48),
        W("QStackedWidget", "trans_list_tab", children=[
            trans_page("trans_up_", "tran_up_all_view"), trans_page("trans_do_", "trans_do_all_view")]),
    ], w=840, h=600, cls="transtab")


def trans_list_item():
    def btn(name, icon, tip):
        return fixed(W("QPushButton", name, icon=icon, iconSize=18, cls="rowicon", cursor="PointingHandCursor",
                       focus="NoFocus", toolTip=tip), 28, 28)
    return Box("QWidget", "trans_list_item", False, [
        fixed(L("trans_icon", text=""), 28, 28),
        Box("QWidget", "trans_l", True, [L("trans_name", text="", cls="filename"),
                                          L("trans_target", text="", cls="hint")], spacing=2),
        fixed(Box("QWidget", "trans_run_view", True, [
            W("QProgressBar", "trans_progress", textVisible=False),
            Box("QWidget", "trans_run_line", False, [L("trans_size", text="", cls="hint"), "stretch",
                                                     L("trans_time", text="", cls="hint")], spacing=6)],
            spacing=4), w=200),
        fixed(L("trans_speed", text="", cls="cell", align="Qt::AlignRight|Qt::AlignVCenter"), w=110),
        fixed(Box("QWidget", "trans_over_view", False, [L("trans_end_time", text="", cls="cell")]), w=320),
        fixed(Box("QWidget", "folder_list_item_btnv", False, [
            btn("trans_pause", "drawable/trans_pau.svg", "TQ_UI_TRANSVIEW_TIP_PAUSE"),
            btn("trans_jump", "drawable/nav_folder.svg", "TQ_UI_TRANSVIEW_TIP_JUMP"),
            btn("trans_del", "drawable/delete.svg", "TQ_UI_TRANSVIEW_TIP_DEL")], spacing=4), w=92),
    ], (16, 0, 16, 0), 10, w=840, h=56, cls="filerow")


def progress_box(name, msg_key, title_key):
    """The copy and move windows: a message, the bar with its text, items left."""
    return box_root(name, 400, 200, [
        L("copy_box_title", 20, 14, 300, 24, title_key, cls="caption"),
        icon_button("copy_box_close", 356, 12, 28, "drawable/close.svg", cls="close"),
        L("copy_box_msg", 24, 56, 352, 22, msg_key, cls="message"),
        W("QWidget", "copy_progress_view", 24, 86, 352, 40, [
            W("QProgressBar", "copy_progress", 0, 6, 300, 8, textVisible=False),
            L("copy_progress_text", 306, 0, 46, 20, "", cls="hint", align="Qt::AlignRight|Qt::AlignVCenter"),
            L("copy_box_remain", 0, 20, 352, 20, "", cls="hint"),
        ]),
        L("copy_loading", 24, 86, 352, 40, "TQ_UI_MSG_TRANS_LOADING", cls="hint", visible=False),
        B("copy_box_cancel", 164, 146, 100, 34, "TQ_UI_BTN_CANCEL", focus="TabFocus"),
        B("copy_box_ok", 276, 146, 100, 34, "TQ_UI_BTN_OK", cls="primary", focus="TabFocus", visible=False),
    ])


def upload_view():
    """The destination chooser of uploads, copies and moves."""
    return W("QWidget", "upload_view", 0, 0, 480, 430, [
        L("upload_title", 20, 14, 400, 24, "TQ_UI_MSG_UPFILE", cls="caption"),
        icon_button("upload_close", 436, 12, 28, "drawable/close.svg", cls="close"),
        L("upload_icon", 24, 56, 40, 40, "", scaledContents=True),
        L("upload_content", 76, 56, 380, 40, "", cls="message", wordWrap=True),
        L("upload_dst", 24, 108, 330, 24, "", cls="strong"),
        link("upload_change", 360, 108, 96, 24, "TQ_UI_MSG_UPLOAD_CHANGE"),
        W("QWidget", "upload_tv_view", 24, 140, 432, 220, [
            W("QTreeWidget", "upload_tv", 0, 0, 432, 220, headerHidden=True, cls="foldertree"),
        ], visible=False),
        L("upload_des", 24, 140, 432, 24, "", cls="hint", visible=False),
        B("upload_cancel", 244, 378, 100, 34, "TQ_UI_BTN_CANCEL", focus="TabFocus"),
        B("upload_ok", 356, 378, 100, 34, "TQ_UI_TRANSVIEW_BTN_OK", cls="primary", focus="TabFocus"),
    ], cls="dialog")


LAYOUTS = {
    "err_box.xml": err_box("err_box", False),
    "err_multibox.xml": err_box("err_multibox", True),
    "message_box.xml": message_box(),
    "bc_box.xml": bc_box(),
    "err_toast.xml": err_toast(),
    "login_view.xml": login_view(),
    "bBindQRView.xml": bind_view(),
    "bTutkView.xml": tutk_view(),
    "pwd_box.xml": pwd_box("pwd_box", False),
    "encrypt_login_box.xml": pwd_box("encrypt_login_box", True),
    "user_list_view.xml": user_list_view(),
    "user_list_item.xml": user_list_item(),
    "trans_tab_view.xml": trans_tab_view(),
    "trans_list_item.xml": trans_list_item(),
    "copy_box.xml": progress_box("copy_box", "TQ_UI_MSG_COPY_COPYFILE", "TQ_UI_COPYBOX_LBL_TITLE"),
    "upload_view.xml": upload_view(),
    "move_box.xml": progress_box("move_box", "TQ_UI_MSG_MOVE_MOVEFILE", "TQ_UI_MOVEBOX_LBL_TITLE"),
}


def all_layouts():
    """LAYOUTS, plus those of each module in scripts/layouts/ (its LAYOUTS dict).

    Each window area keeps its layouts in a module of its own there; the
    modules import the shared pieces from this file."""
    import runpy
    layouts = dict(LAYOUTS)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    folder = os.path.join(here, "layouts")
    for fname in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not fname.endswith(".py"):
            continue
        area = runpy.run_path(os.path.join(folder, fname))["LAYOUTS"]
        for name in area:
            if name in layouts:
                sys.exit(f"skin_layouts: {name} defined twice ({fname})")
        layouts.update(area)
    return layouts


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "skin", "layout")
    os.makedirs(out, exist_ok=True)
    for name, root in all_layouts().items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(ui_file(root))


if __name__ == "__main__":
    main()
