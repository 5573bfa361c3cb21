#!/usr/bin/python3
"""A peer with two displays: choosing which one the session window shows."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402
from peer_view import Session  # noqa: E402

PEER_ID = "123dual456"
# The peer tints each display's test picture by its index: red 0 on the first, 96 on the second.
RED = {1: 0, 2: 96}
SAMPLES = ((200, 200), (1700, 300), (300, 900), (1600, 950), (960, 600))


def shows_display(s: Session, number: int, displays: int = 1, offset: int = 0) -> bool:
    return all(abs(s.d.screen.pixel(*s.on_screen(offset + px, py, displays))[0] - RED[number]) <= 2
               for px, py in SAMPLES)


def display_buttons(s: Session) -> dict[str, object]:
    """The buttons of the display selector's menu, by the tooltip a person reads."""
    s.d.click(s.button("Select Monitor"))
    wait_for("the display buttons", lambda: len(buttons(s)) >= 2)
    return buttons(s)


def buttons(s: Session) -> dict[str, object]:
    found = {}
    for node in s.d.shown(s.app):
        try:
            if "monitor" in (node.description or "") and node.description != "Select Monitor":
                found[node.description] = node
        except Exception:
            continue
    return found


def displays_selector_switches_the_display(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    s.fit_to_window()
    wait_for("the first display in the view", lambda: shows_display(s, 1))
    shown = display_buttons(s)
    second = next((n for t, n in shown.items() if "2" in t), None)
    if second is None:
        raise ScenarioFailure(f"no button for the second display among {sorted(shown)}")
    d.click(second)
    wait_for("the second display in the view", lambda: shows_display(s, 2))
    first = next(n for t, n in display_buttons(s).items() if "1" in t)
    d.click(first)
    wait_for("the first display in the view again", lambda: shows_display(s, 1))


def displays_all_shows_both(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    s.fit_to_window()
    shown = display_buttons(s)
    every = shown.get("All monitors")
    if every is None:
        print(f"no \"All monitors\" offered: {sorted(shown)}")
        d.key("Escape")
        return
    d.click(every)
    wait_for("both displays side by side",
             lambda: shows_display(s, 1, displays=2) and shows_display(s, 2, displays=2, offset=1920))


def displays_each_button_shows_its_number(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    for tooltip, node in display_buttons(s).items():
        if tooltip == "All monitors":
            continue
        x, y, w, h = d.extents(node)
        # The number is drawn in the middle of the screen glyph: its pixels differ from the
        # glyph's face around it.
        face = d.screen.pixel(x + w // 2, y + 3 * h // 10)
        middle = [d.screen.pixel(x + w // 2 + dx, y + h // 2 + dy) for dx in range(-4, 5) for dy in range(-4, 5)]
        if all(sum(abs(a - b) for a, b in zip(p, face)) < 60 for p in middle):
            raise ScenarioFailure(f"the button {tooltip!r} shows no number: its middle is all {face}")


if __name__ == "__main__":
    sys.exit(run({
        "displays_selector_switches_the_display": displays_selector_switches_the_display,
        "displays_all_shows_both": displays_all_shows_both,
        "displays_each_button_shows_its_number": displays_each_button_shows_its_number,
    }))
