#!/usr/bin/python3
"""Controlling the peer from a session window, and the session toolbar's menus."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402
from peer_view import Session  # noqa: E402

PEER_ID = "123456789"

# Every entry of each toolbar menu a person meets with the simulated peer, with whether it can
# be chosen: the peer grants every permission, so nothing is greyed out.
MENUS = {
    "Control Actions": ["OS Password", "Send clipboard keystrokes", "Transfer file", "View camera",
                        "Terminal (beta)", "TCP tunneling", "Note", "Insert Ctrl + Alt + Del",
                        "Restart remote device", "Insert Lock", "Switch Sides", "Refresh", "Take screenshot"],
    "Display Settings": ["Scale original", "Scale adaptive", "Scale custom", "Image Quality", "Codec",
                         "Show remote cursor", "Show quality monitor", "Mute", "Enable file copy and paste",
                         "Disable clipboard", "Lock after session end", "True color (4:4:4)"],
    "Keyboard Settings": ["Legacy mode", "Map mode", "View Mode", "Show my cursor", "Swap control-command key",
                          "Reverse mouse wheel", "Swap left and right mouse buttons", "Trackpad speed"],
    "Chat": ["Text chat", "Voice call"],
}


def control_typed_line_shows_on_the_peer(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    s.fit_to_window()
    # A click on the picture gives the peer the keyboard.
    d.click_at(*s.on_screen(900, 500))
    d.type_text("hello 42")
    wait_for("the typed line in the peer's picture", lambda: s.typed_text() == "HELLO 42")


def peer_arrow_at(d: Desktop, s: Session, px: int, py: int) -> bool:
    """Whether the peer draws its cursor, a white arrow with its tip at the point, there: inside
    the arrow is white, right of its slanted edge is not."""
    def white(x, y):
        return min(d.screen.pixel(*s.on_screen(x, y))) > 215
    return (white(px + 3, py + 11) and white(px + 5, py + 11) and white(px + 2, py + 7)
            and not white(px + 12, py + 3) and not white(px + 3, py + 24))


def control_a_click_lands_where_the_pointer_is(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    s.fit_to_window()
    x, y, w, h = s.view()
    for px, py in ((900, 500), (1453, 777), (311, 862)):
        d.click_at(*s.on_screen(px, py))
        # Out of the window, where our own pointer covers nothing of the peer's picture: the peer's
        # cursor stays where the click was.
        d.xdotool("mousemove", "--sync", "2", str(d.size[1] - 2))
        wait_for(f"the peer's cursor drawn at its ({px}, {py}), where the click was",
                 lambda: peer_arrow_at(d, s, px, py))


def control_ctrl_alt_del_and_lock_show_on_the_peer(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    s.fit_to_window()
    s.choose("Control Actions", "Insert Ctrl + Alt + Del")
    wait_for("CTRL+ALT+DEL in the strip at the peer's top left", lambda: s.notice_text() == "CTRL+ALT+DEL")

    # The locked peer shows its lock screen: a dark blue picture without the moving square.
    def locked() -> bool:
        return all(d.screen.pixel(*s.on_screen(px, py)) == (0x20, 0x30, 0x60)
                   for px, py in ((200, 200), (1700, 300), (300, 900), (1600, 950)))

    s.choose("Control Actions", "Insert Lock")
    wait_for("the peer's lock screen", locked)


def toolbar_every_menu_lists_its_entries(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    for menu, entries in MENUS.items():
        s.open_menu(menu, entries[0])
        shown = d.shown_by_name(s.app, "label")
        for entry in entries:
            node = shown.get(entry)
            if node is None:
                raise ScenarioFailure(f"no {entry!r} in the menu {menu!r}")
            if not node.getState().contains(d._atspi.STATE_ENABLED):
                raise ScenarioFailure(f"{entry!r} in the menu {menu!r} is greyed out")
        d.key("Escape")
        wait_for(f"the menu {menu!r} closed", lambda: d.find(s.app, name=entries[0], role="label") is None)


def toolbar_view_style_changes_the_scale(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    # The peer's square is 64 pixels: seen at that size in the original scale...
    wait_for("the peer's square at its own size", lambda: s.square_side() == 64)
    # ... and at the picture's fitted scale once it fits the window.
    s.choose("Display Settings", "Scale adaptive")
    expected = round(64 * s.picture_rect()[2])
    wait_for(f"the square {expected} pixels wide", lambda: abs((s.square_side() or 0) - expected) <= 1)
    s.choose("Display Settings", "Scale original")
    wait_for("the peer's square at its own size again", lambda: s.square_side() == 64)


def toolbar_quality_monitor_shows_figures(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    names = ("Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma")
    assert d.find(s.app, name="Speed", role="label", within=s.frame) is None, "the monitor shows before it was asked for"
    s.choose("Display Settings", "Show quality monitor")

    def figures() -> dict[str, str] | None:
        shown = {}
        for name in names:
            label = d.find(s.app, name=name, role="label", within=s.frame)
            if label is None:
                return None
            value = label.parent.getChildAtIndex(label.getIndexInParent() + 1)
            shown[name] = value.name
        return shown if all(v and "-" not in v for v in shown.values()) else None

    shown = wait_for("figures in every row of the quality monitor", figures)
    if shown["Target Bitrate"].count("kb") != 1 or not shown["Target Bitrate"][:-2].isdigit():
        raise ScenarioFailure(f"the target bitrate reads {shown['Target Bitrate']!r}")
    print(f"quality monitor: {shown}")


def toolbar_pin_keeps_it_and_collapse_hides_it(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar(pin=False)
    view = s.view()
    # Not pinned, it collapses by itself a while after the pointer went back to the picture.
    d.xdotool("mousemove", "--sync", str(view[0] + 300), str(view[1] + 400))
    s.button("Show Toolbar")
    wait_for("the toolbar's buttons gone", lambda: d.find(s.app, description="Close", within=s.frame) is None)
    # Pinned, it stays: it is still there after a later collapse of the unpinned toolbar would
    # have happened, which the peer's clock of frames shows.
    s.show_toolbar(pin=True)
    d.xdotool("mousemove", "--sync", str(view[0] + 320), str(view[1] + 420))
    moved = time.monotonic()
    wait_for("twice the collapse delay gone by", lambda: time.monotonic() - moved > 10, timeout=60)
    # A look at the tree can miss a node while the machine is loaded: its presence is waited for.
    s.node("the pinned toolbar's buttons, still there", description="Close")
    # "Hide Toolbar" collapses it at once, pinned or not.
    d.click(s.button("Hide Toolbar"))
    s.button("Show Toolbar")
    wait_for("the toolbar's buttons gone", lambda: d.find(s.app, description="Close", within=s.frame) is None)


if __name__ == "__main__":
    sys.exit(run({
        "control_typed_line_shows_on_the_peer": control_typed_line_shows_on_the_peer,
        "control_ctrl_alt_del_and_lock_show_on_the_peer": control_ctrl_alt_del_and_lock_show_on_the_peer,
        "control_a_click_lands_where_the_pointer_is": control_a_click_lands_where_the_pointer_is,
        "toolbar_every_menu_lists_its_entries": toolbar_every_menu_lists_its_entries,
        "toolbar_view_style_changes_the_scale": toolbar_view_style_changes_the_scale,
        "toolbar_quality_monitor_shows_figures": toolbar_quality_monitor_shows_figures,
        "toolbar_pin_keeps_it_and_collapse_hides_it": toolbar_pin_keeps_it_and_collapse_hides_it,
    }))
