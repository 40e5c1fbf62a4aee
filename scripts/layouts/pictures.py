"""The picture window and its thumbnail strip."""
from skin_layouts import W, L, Box, fixed


def _icon(name, icon, tip, size=40, icon_size=24):
    return fixed(W("QPushButton", name, icon=icon, iconSize=icon_size, cls="picbutton",
                   cursor="PointingHandCursor", focus="NoFocus", toolTip=tip), size, size)


def pic_custom_view():
    top = Box("QWidget", "pic_top", False, [
        L("pic_title", text="", cls="pictitle"),
        "stretch",
        L("pic_count", text="", cls="pichint"),
        fixed(W("QWidget", "pic_holder3"), 12, 12),
        _icon("pic_big", "drawable/play_big.svg", "TQ_UI_PIC_BIG", 32, 18),
        _icon("pic_view_close", "drawable/close_light.svg", "TQ_UI_PIC_CLOSE", 32, 18),
    ], (16, 6, 10, 6), 8, h=44)
    middle = Box("QWidget", "pic_container", False, [
        _icon("pic_before", "drawable/pic_prev.svg", "TQ_UI_PIC_BEFORE", 48, 32),
        Box("QWidget", "pic_stage", True, [
            W("QLabel", "pic_content", text="", align="Qt::AlignCenter"),
            fixed(L("pic_fail", text="TQ_UI_PIC_LOAD_FAIL", cls="picfail", align="Qt::AlignCenter",
                    visible=False), h=32),
        ]),
        _icon("pic_after", "drawable/pic_next.svg", "TQ_UI_PIC_AFTER", 48, 32),
    ], (8, 0, 8, 0), 8)
    strip = Box("QWidget", "pic_strip", False, [
        _icon("pic_list_before", "drawable/pic_prev.svg", "TQ_UI_PIC_LIST_BEFORE", 32, 20),
        W("QWidget", "pic_list_holder"),
        _icon("pic_list_after", "drawable/pic_next.svg", "TQ_UI_PIC_LIST_AFTER", 32, 20),
    ], (8, 6, 8, 8), 6, h=78)
    return Box("QWidget", "pic_custom_view", True, [top, middle, strip], w=1000, h=700, cls="picroot", caption=44)


def pic_item_view():
    return W("QWidget", "pic_item_view", 0, 0, 56, 56, [
        L("pic_item_content", 2, 2, 52, 52, ""),
    ], cls="picitem")


LAYOUTS = {
    "pic_custom_view.xml": pic_custom_view(),
    "pic_item_view.xml": pic_item_view(),
}
