"""Layouts of the account views and the disk set-up views of the login window."""
from skin_layouts import W, L, B, link, icon_button, title_bar


def head(prefix, title_name, title_key):
    """The logo and the title bar of a login-window view."""
    return [L(f"{prefix}_logo", 20, 14, 20, 20, "", pixmap="drawable/logo.svg", scaledContents=True),
            *[dict(c, geo=(c["geo"][0] + (24 if c["name"] == title_name else 0),) + c["geo"][1:])
              for c in title_bar(prefix, 400, title_key, title_name=title_name)]]


def field(name, x, y, w, h=40, hint="", password=False, **p):
    extra = dict(echo="Password") if password else {}
    return W("QLineEdit", name, x, y, w, h, placeholderText=hint, cls="field", **extra, **p)


def area(name, y, h=40):
    return W("QComboBox", name, 50, y, 84, h, cls="area", cursor="PointingHandCursor")


def cover(name, x, y, w, h, key, focus):
    """A button over a password edit that shows its hint until clicked."""
    return W("QPushButton", name, x, y, w, h, text=key, cls="cover", cursor="IBeamCursor", focus=focus)


def view(name, children):
    return W("QWidget", name, 0, 0, 400, 400, children, cls="view")


def buttons(prefix, ok_key, y=330):
    return [B(f"{prefix}_back", 50, y, 140, 40, "TQ_UI_TUTK_BTN_BACK"),
            B(f"{prefix}_ok", 210, y, 140, 40, ok_key, cls="primary")]


def code_row(prefix, y):
    return [field(f"{prefix}_code", 50, y, 190, hint="TQ_UI_LOGINVIEW_EDIT_INPUTVERIFYCODE", maxLength=8),
            B(f"{prefix}_get_code", 246, y, 104, 40, "TQ_UI_LOGINVIEW_MSG_SENDVCODE")]


def phone_shown(prefix, y):
    """The number a code went to (Reg2View, LoginForget1View)."""
    return [L(f"{prefix}_sent", 50, y, 300, 20, "TQ_UI_REG_LBL_CODESENT", cls="hint"),
            L(f"{prefix}_area", 50, y + 22, 56, 24, "", cls="strong"),
            L(f"{prefix}_phone", 106, y + 22, 244, 24, "", cls="strong")]


def login():
    return view("login_root", [
        *head("login", "login_title", "TQ_UI_LOGINVIEW_LBL_TITLE"),
        L("login_tips", 30, 56, 340, 20, "TQ_UI_LOGINVIEV_LBL_TIPS", align="Qt::AlignCenter", cls="hint"),
        area("login_area", 92, 42),
        field("login_phone", 140, 92, 210, 42, "TQ_UI_LOGINVIEW_REDIT_PHONE"),
        field("login_pass", 50, 146, 300, 42, "TQ_UI_LOGINVIEW_EDIT_PASSWORD", password=True),
        cover("login_pass_c", 50, 146, 300, 42, "TQ_UI_LOGINVIEW_EDIT_PASSWORD", "TabFocus"),
        field("login_code", 50, 146, 190, 42, "TQ_UI_LOGINVIEW_EDIT_INPUTVERIFYCODE", visible=False),
        B("login_get_code", 246, 146, 104, 42, "TQ_UI_LOGINVIEW_MSG_SENDVCODE", visible=False),
        L("login_err", 50, 192, 300, 20, "", cls="error"),
        W("QCheckBox", "login_auto", 50, 214, 300, 24, text="TQ_UI_BIND_OPT_AUTOLOGIN", cursor="PointingHandCursor"),
        B("login_login", 50, 250, 300, 42, "TQ_UI_LOGINVIEW_BTN_LOGIN", cls="primary"),
        link("login_reg", 50, 306, 150, 24, "TQ_UI_LOGINVIEW_BTN_REG"),
        link("login_forget", 200, 306, 150, 24, "TQ_UI_LOGINVIEW_BTN_FORGET"),
        link("login_code_btn", 50, 340, 150, 24, "", visible=False),
        link("login_pass_btn", 200, 340, 150, 24, "", visible=False),
    ])


def reg_1():
    return view("reg1_root", [
        *head("reg1", "reg1_title", "TQ_UI_REG_LBL_TITLE"),
        area("reg1_area", 56),
        field("reg1_phone", 140, 56, 210, hint="TQ_UI_LOGINVIEW_REDIT_PHONE"),
        field("reg1_pass", 50, 102, 300, hint="TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1", password=True),
        field("reg1_pass_again", 50, 148, 300, hint="TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2", password=True),
        *code_row("reg1", 194),
        L("reg1_pic", 246, 194, 104, 40, "", scaledContents=True, visible=False),
        L("reg1_lbl_err", 50, 240, 300, 20, "", cls="error"),
        W("QCheckBox", "reg1_chk_prop", 50, 266, 300, 24, text="TQ_UI_REG_OPT_TERMS", cursor="PointingHandCursor"),
        link("reg1_btn_prop", 0, 0, 0, 0, "", visible=False),
        *buttons("reg1", "TQ_UI_REG_BTN_OK"),
    ])


def reg_2():
    return view("reg2_root", [
        *head("reg2", "reg2_title", "TQ_UI_REG_LBL_TITLE2"),
        *phone_shown("reg2", 60),
        *code_row("reg2", 120),
        L("reg2_code_msg", 50, 166, 300, 20, "", cls="error"),
        *buttons("reg2", "TQ_UI_BTN_OK"),
    ])


def forget():
    return view("forget_root", [
        *head("forget", "forget_title", "TQ_UI_FORGET_LBL_TITLE"),
        L("forget_tips", 50, 52, 300, 20, "TQ_UI_FORGET_LBL_TIPS", cls="hint"),
        area("forget_area", 80),
        field("forget_phone", 140, 80, 210, hint="TQ_UI_LOGINVIEW_REDIT_PHONE"),
        *code_row("forget", 126),
        L("forget_pic", 246, 126, 104, 40, "", scaledContents=True, visible=False),
        L("forget_msg", 50, 172, 300, 20, "", cls="error"),
        *buttons("forget", "TQ_UI_FORGET_BTN_NEXT"),
    ])


def forget1():
    return view("forget1_root", [
        *head("forget1", "forget1_title", "TQ_UI_FORGET_LBL_TITLE2"),
        *phone_shown("forget1", 52),
        field("forget1_pass", 50, 102, 300, hint="TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1", password=True),
        field("forget1_pass_again", 50, 148, 300, hint="TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2", password=True),
        *code_row("forget1", 194),
        L("forget1_lbl_err", 50, 240, 300, 20, "", cls="error"),
        *buttons("forget1", "TQ_UI_FORGET_BTN_RESET"),
    ])


# ---- disk set-up ------------------------------------------------------------

def panel(name, children):
    return W("QWidget", name, 0, 44, 400, 280, children, visible=False)


def picture(name, icon, size=64, y=16):
    return L(name, (400 - size) // 2, y, size, size, "", pixmap=icon, scaledContents=True)


def headline(name, key, y=92, h=28):
    return L(name, 20, y, 360, h, key, align="Qt::AlignCenter", wordWrap=True, cls="headline")


def hint(name, key, y, h=40):
    return L(name, 30, y, 340, h, key, align="Qt::AlignHCenter|Qt::AlignTop", wordWrap=True, cls="hint")


def busy(name, y=160):
    return W("QProgressBar", name, 80, y, 240, 4, minimum=0, maximum=0, textVisible=False)


def row(name, children):
    return W("QWidget", name, 0, 330, 400, 50, children, visible=False)


def choice_hint(name, key, y):
    return L(name, 64, y, 296, 36, key, align="Qt::AlignLeft|Qt::AlignTop", wordWrap=True, cls="hint")


def check(name, key, y):
    return W("QCheckBox", name, 40, y, 320, 24, text=key, cursor="PointingHandCursor")


def choice(name, key, y):
    return W("QRadioButton", name, 40, y, 320, 28, text=key, cursor="PointingHandCursor")


def pwd(n, y):
    return [
        field(f"disk_initupsuccess_pwd{n}", 50, y, 300, password=True),
        cover(f"disk_initupsuccess_pwdcover{n}", 50, y, 300, 40, "", "NoFocus"),
        W("QPushButton", f"disk_initupsuccess_pwdeye{n}", 314, y + 6, 28, 28, icon="drawable/pwd_hide.svg", iconSize=16,
          cls="icon", focus="NoFocus", cursor="PointingHandCursor"),
    ]


def disk_init():
    return view("disk_root", [
        *head("disk", "disk_title", "TQ_UI_DISKINIT_LBL_TITLE"),
        panel("vec_disk_none", [
            picture("disk_none_pic", "drawable/box.svg"),
            headline("disk_none_selectmsg", "TQ_UI_DISKINIT_LBL_READING"),
            hint("disk_none_selectstatus", "", 124, 20),
            busy("disk_none_busy"),
        ]),
        panel("vec_disk_single", [
            picture("disk_single_pic", "drawable/icon_disk.svg"),
            headline("disk_single_selectmode", "TQ_UI_DISKINIT_LBL_SINGLE"),
            hint("disk_single_selectmsg", "TQ_UI_DISKINIT_LBL_SINGLEMSG", 124),
            L("disk_single_selecttext", 30, 176, 340, 44, "", align="Qt::AlignCenter", cls="strong"),
        ]),
        panel("vec_disk_multi", [
            picture("disk_multi_pic", "drawable/icon_disk.svg"),
            headline("disk_multi_selectmode", "TQ_UI_DISKINIT_LBL_MULTI"),
            hint("disk_multi_selectmsg", "TQ_UI_DISKINIT_LBL_MULTIMSG", 124),
            L("disk_multi_selecttext", 30, 176, 340, 44, "", align="Qt::AlignCenter", cls="strong"),
        ]),
        panel("vec_disk_needinit", [
            picture("disk_needinit_pic", "drawable/warn.svg", 48),
            headline("disk_needinit_text", "TQ_UI_DISKINIT_LBL_NEEDINIT", 72),
            hint("disk_needinit_warn", "TQ_UI_DISKINIT_LBL_WARN", 104, 60),
            L("disk_needinit_status", 30, 168, 340, 20, "", cls="hint"),
            check("disk_needinit_check", "TQ_UI_DISKINIT_OPT_ERASE", 200),
        ]),
        panel("vec_disk_initing", [
            picture("disk_initing_pic", "drawable/icon_disk.svg"),
            headline("disk_initing_msg", "TQ_UI_DISKINIT_LBL_INITING"),
            W("QProgressBar", "disk_initing_progress", 80, 140, 240, 4, minimum=0, maximum=1, textVisible=False),
        ]),
        panel("vec_disk_initup", [
            picture("disk_initup_pic", "drawable/box.svg"),
            headline("disk_initup_msg", "TQ_UI_DISKINIT_LBL_SETTINGPWD"),
            busy("disk_initup_busy", 140),
        ]),
        panel("vec_disk_initupsuccess", [
            picture("disk_initupsuccess_pic", "drawable/ok.svg", 40, 4),
            headline("disk_initupsuccess_msg", "TQ_UI_DISKINIT_LBL_DONE", 48),
            hint("disk_initupsuccess_status", "TQ_UI_DISKINIT_LBL_SETPWD", 78, 40),
            *pwd(1, 124),
            *pwd(2, 172),
        ]),
        panel("vec_disk_initfail", [
            picture("disk_initfail_pic", "drawable/fail.svg"),
            headline("disk_initfail_msg", "TQ_UI_DISKINIT_LBL_FAIL"),
            hint("disk_initfail_status", "", 126, 60),
        ]),
        panel("vec_disk_initupfail", [
            picture("disk_initupfail_pic", "drawable/fail.svg"),
            headline("m_disk_initupfail_msg", "TQ_UI_DISKINIT_LBL_PWDFAIL"),
            hint("disk_initupfail_status", "", 126, 60),
        ]),
        panel("vec_disk_dbupgrading", [
            picture("disk_dbupgrading_pic", "drawable/box.svg"),
            headline("disk_dbupgrading_msg", "TQ_UI_DISKINIT_LBL_DBUPGRADING"),
            busy("disk_dbupgrading_progress", 140),
        ]),
        panel("vec_disk_fwupgrading", [
            picture("disk_fwupgrading_pic", "drawable/box.svg"),
            headline("disk_fwupgrading_msg", "TQ_UI_DISKINIT_LBL_FWUPGRADING"),
            busy("disk_fwupgrading_progress", 140),
        ]),
        row("hor_disk_initcontrol", [
            B("disk_back", 50, 0, 140, 40, "TQ_UI_TUTK_BTN_BACK"),
            B("disk_next", 210, 0, 140, 40, "TQ_UI_DISKINIT_BTN_NEXT", cls="primary"),
            B("disk_btnstart", 210, 0, 140, 40, "TQ_UI_DISKINIT_BTN_START", cls="danger"),
        ]),
        row("hor_disk_initfail", [B("disk_btnrelogin", 110, 0, 180, 40, "TQ_UI_DISKINIT_BTN_RELOGIN")]),
        row("hor_disk_initsuccess", [
            B("disk_setpwd", 110, 0, 180, 40, "TQ_UI_DISKINIT_BTN_SETADMINPWD", cls="primary"),
        ]),
    ])


def disk_sync():
    return view("disk_sync_root", [
        *head("disk_sync", "disk_sync_title", "TQ_UI_DISKSYNC_LBL_TITLE"),
        panel("vec_disk_sync_message", [
            picture("disk_sync_message_pic", "drawable/box.svg"),
            headline("disk_sync_message_msg", "TQ_UI_DISKINIT_LBL_READING"),
            hint("disk_sync_message_status", "", 124, 20),
            busy("disk_sync_message_busy"),
            hint("disk_sync_message_text", "", 176, 20),
            hint("disk_sync_message_time", "", 198, 20),
        ]),
        panel("vec_disk_sync_select", [
            headline("disk_sync_select_msg", "TQ_UI_DISKSYNC_LBL_SELECT", 16),
            hint("disk_sync_select_status", "", 50, 40),
            choice("disk_sync_select_sync", "TQ_UI_DISKSYNC_OPT_SYNC", 104),
            choice_hint("disk_sync_select_synchint", "TQ_UI_DISKSYNC_LBL_SYNCHINT", 132),
            choice("disk_sync_select_unsync", "TQ_UI_DISKSYNC_OPT_UNSYNC", 178),
            choice_hint("disk_sync_select_unsynchint", "TQ_UI_DISKSYNC_LBL_UNSYNCHINT", 206),
        ]),
        panel("vec_disk_sync_capacityerr", [
            picture("disk_sync_capacityerr_pic", "drawable/fail.svg"),
            headline("disk_sync_capacityerr_selectmsg", "TQ_UI_DISKSYNC_LBL_CAPERR"),
            hint("disk_sync_capacityerr_selectstatus", "", 126, 40),
        ]),
        panel("vec_disk_sync_warn1", [
            picture("disk_sync_warn1_pic", "drawable/info.svg", 48),
            headline("disk_sync_warn1_text", "TQ_UI_DISKSYNC_LBL_WARN1", 72),
            hint("disk_sync_warn1_warn", "TQ_UI_DISKSYNC_LBL_WARN1TEXT", 106, 80),
        ]),
        panel("vec_disk_sync_warn2", [
            picture("disk_sync_warn2_pic", "drawable/warn.svg", 48),
            headline("disk_sync_warn2_text", "TQ_UI_DISKSYNC_LBL_WARN2", 72),
            hint("disk_sync_warn2_warn", "TQ_UI_DISKSYNC_LBL_WARN2TEXT", 106, 60),
            check("disk_sync_warn2_check", "TQ_UI_DISKSYNC_OPT_ERASE", 200),
        ]),
        panel("vec_disk_sync_warn3", [
            picture("disk_sync_warn3_pic", "drawable/info.svg", 48),
            headline("disk_sync_warn3_text", "TQ_UI_DISKSYNC_LBL_WARN3", 72),
            hint("disk_sync_warn3_time", "", 106, 20),
            hint("disk_sync_warn3_keep", "TQ_UI_DISKSYNC_LBL_KEEPON", 132, 40),
        ]),
        panel("vec_disk_sync_ing", [
            picture("disk_sync_ing_pic", "drawable/icon_disk.svg"),
            headline("disk_sync_ing_msg", "TQ_UI_DISKSYNC_LBL_SYNCING"),
            busy("disk_sync_ingprogress", 136),
            hint("disk_sync_ing_time", "", 152, 20),
        ]),
        panel("vec_disk_sync_success", [
            picture("disk_sync_success_pic", "drawable/ok.svg"),
            headline("disk_sync_success_msg", "TQ_UI_DISKSYNC_LBL_SYNCDONE"),
        ]),
        panel("vec_disk_extend_select", [
            headline("disk_sync_extend_msg", "TQ_UI_DISKSYNC_LBL_EXSELECT", 16),
            hint("disk_sync_extend_status", "", 50, 40),
            choice("disk_sync_extend_sync", "TQ_UI_DISKSYNC_OPT_EXTEND", 104),
            choice_hint("disk_sync_extend_synchint", "TQ_UI_DISKSYNC_LBL_EXTENDHINT", 132),
            choice("disk_sync_extend_unsync", "TQ_UI_DISKSYNC_OPT_SEPARATE", 178),
            choice_hint("disk_sync_extend_unsynchint", "TQ_UI_DISKSYNC_LBL_SEPARATEHINT", 206),
        ]),
        panel("vec_disk_extend_warn", [
            picture("disk_extend_warn_pic", "drawable/warn.svg", 48),
            headline("disk_extend_warn_text", "TQ_UI_DISKSYNC_LBL_EXWARN", 72),
            hint("disk_extend_warn_warn", "TQ_UI_DISKSYNC_LBL_EXWARNTEXT", 106, 60),
            check("disk_extend_warn_check", "TQ_UI_DISKSYNC_OPT_ERASE", 200),
        ]),
        panel("vec_disk_extend_ing", [
            picture("disk_extend_ing_pic", "drawable/icon_disk.svg"),
            headline("disk_extend_ing_msg", "TQ_UI_DISKSYNC_LBL_EXMSG"),
            busy("disk_extend_ing_ingprogress", 136),
        ]),
        panel("vec_disk_extend_success", [
            picture("disk_extend_success_pic", "drawable/ok.svg"),
            headline("disk_extend_success_msg", "TQ_UI_DISKSYNC_LBL_EXDONE"),
            hint("disk_extend_success_capacity", "", 126, 20),
        ]),
        row("hor_disk_sync_initcontrol", [
            B("disk_sync_back", 50, 0, 140, 40, "TQ_UI_TUTK_BTN_BACK"),
            B("disk_sync_next", 210, 0, 140, 40, "TQ_UI_DISKINIT_BTN_NEXT", cls="primary"),
            B("disk_sync_btnstart", 210, 0, 140, 40, "TQ_UI_DISKSYNC_BTN_START", cls="danger"),
        ]),
        row("hor_disk_sync_fail", [B("disk_sync_btnrelogin", 110, 0, 180, 40, "TQ_UI_DISKINIT_BTN_RELOGIN")]),
        row("hor_disk_sync_success", [
            B("disk_sync_done", 110, 0, 180, 40, "TQ_UI_DISKSYNC_BTN_DONE", cls="primary"),
        ]),
    ])


LAYOUTS = {
    "login.xml": login(),
    "reg_1.xml": reg_1(),
    "reg_2.xml": reg_2(),
    "forget.xml": forget(),
    "forget1.xml": forget1(),
    "disk_init.xml": disk_init(),
    "disk_sync.xml": disk_sync(),
}
