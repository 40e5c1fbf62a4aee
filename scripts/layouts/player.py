"""The player window, the player view (also the main window's overlay) and
its volume popup."""
from skin_layouts import Box, L, W, fixed


def _button(name, icon, tip):
    return fixed(W("QPushButton", name, 0, 0, 32, 32, icon=icon, iconSize=20, cls="playicon",
                   cursor="PointingHandCursor", focus="NoFocus", toolTip=tip), 32, 32)


def play_custom_view():
    top = Box("QWidget", "play_holder1", False, [
        L("player_name", text="", cls="playtitle"),
        _button("player_close", "drawable/player_close.svg", "TQ_UI_PLAYER_TIP_CLOSE"),
    ], (14, 4, 8, 4), 8, h=40, cls="playbar")
    seek = Box("QWidget", "play_holder2", False, [
        W("QSlider", "player_progress", focus="NoFocus", cls="playseek"),
    ], (12, 6, 12, 0), 0, h=26, cls="playbar")
    controls = Box("QWidget", "play_holder3", False, [
        _button("player_pause", "drawable/pause.svg", "TQ_UI_PLAYER_TIP_PLAY"),
        L("player_time", text="0:00:00/0:00:00", cls="playtime"),
        "stretch",
        _button("player_volume", "drawable/vol5.svg", "TQ_UI_PLAYER_TIP_VOLUME"),
        _button("player_big", "drawable/play_big.svg", "TQ_UI_PLAYER_TIP_BIG"),
    ], (10, 0, 10, 0), 8, h=42, cls="playbar")
    foot = fixed(W("QWidget", "play_holder4", cls="playbar"), h=4)
    return Box("QWidget", "play_custom_root", True, [
        top,
        W("QWidget", "player_content", controlClass="VideoUI", cls="playvideo"),
        seek, controls, foot,
    ], cls="player")


def player_view():
    root = Box("QWidget", "player_view_root", True, [W("QWidget", "PlayUI")], w=None, h=None,
               cls="player", resizable=True, caption=40, minW=480, minH=320)
    root["geo"] = (0, 0, 800, 520)
    return root


def volume_menu():
    return W("QWidget", "volume_menu_root", 0, 0, 140, 36, [
        W("QSlider", "player_volume_menu", 10, 8, 120, 20, cls="playvolume"),
    ], cls="playpopup")


LAYOUTS = {
    "play_custom_view.xml": play_custom_view(),
    "player_view.xml": player_view(),
    "volume_menu.xml": volume_menu(),
}
