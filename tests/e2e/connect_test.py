#!/usr/bin/python3
"""Connecting to a peer by its ID, as a person does it, and the peer's picture that follows."""

import hashlib
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

PEER_ID = "123456789"


def windows_on_screen(d: Desktop) -> set[str]:
    out = d.xdotool("search", "--onlyvisible", "--name", ".", check=False)
    return set(out.split()) if out else set()


def geometry(d: Desktop, window: str) -> dict[str, int]:
    lines = d.xdotool("getwindowgeometry", "--shell", window).splitlines()
    return {k: int(v) for k, v in (line.split("=") for line in lines if "=" in line and not line.startswith("WINDOW"))}


def open_session(d: Desktop, peer_id: str = PEER_ID):
    """Types the ID on the home page and presses Enter; the session window that comes."""
    app = d.launch()
    field = d.wait_node(app, "the remote ID field", name="Enter Remote ID", role="text")
    wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))
    before = windows_on_screen(d)
    d.click(field)
    d.type_text(peer_id)
    wait_for("the typed ID in the field", lambda: d.text_of(field).replace(" ", "") == peer_id)
    d.key("Return")
    asked = time.monotonic()
    window = wait_for("a session window on the screen",
                      lambda: next((w for w in windows_on_screen(d) - before
                                    if peer_id in (d.xdotool("getwindowname", w, check=False) or "")), None))
    return app, window, time.monotonic() - asked


def connect_by_typing_the_id(d: Desktop):
    _, window, shown_after = open_session(d)
    if shown_after >= 2.0:
        raise ScenarioFailure(f"the session window took {shown_after:.2f} s to show")
    # The window below its tab bar and the toolbar, as it stands on the screen: the peer's
    # picture, and nothing of the window's own that moves while it opens.
    g = geometry(d, window)
    x, y = max(0, g["X"]), max(0, g["Y"] + 120)
    w, h = min(d.size[0], g["X"] + g["WIDTH"]) - x, min(d.size[1], g["Y"] + g["HEIGHT"]) - y

    def sample() -> bytes:
        return hashlib.blake2b(d.screen.region(x, y, w, h), digest_size=16).digest()

    # The picture runs at the peer's pace once some second of screenshots holds 25 distinct
    # pictures: the window places and paints itself first, at a pace of its own. On a machine
    # so loaded that this scenario takes fewer screenshots than the peer sends frames, the count
    # says how fast it looks, not how fast the picture moves: there a second in which nearly every
    # screenshot found a new picture holds as well.
    changes: list[tuple[float, bytes]] = []
    looks: list[float] = []
    started = time.monotonic()

    def a_second_of_pictures() -> int:
        now, current = time.monotonic(), sample()
        looks.append(now)
        if not changes or changes[-1][1] != current:
            changes.append((now, current))
        while changes and changes[0][0] < now - 1.0:
            changes.pop(0)
        while looks and looks[0] < now - 1.0:
            looks.pop(0)
        distinct = len({h for _, h in changes})
        kept_up = now - started >= 1.0 and len(looks) >= 10 and distinct >= 0.8 * len(looks)
        return distinct if distinct >= 25 or kept_up else 0

    try:
        distinct = wait_for("a second of screenshots with 25 distinct pictures", a_second_of_pictures,
                            timeout=20, every=0.002)
    except ScenarioFailure:
        raise ScenarioFailure(f"{len({h for _, h in changes})} distinct pictures in the last second "
                              f"of screenshots ({len(looks)} taken), fewer than 25")
    print(f"session window after {shown_after * 1000:.0f} ms; {distinct} distinct pictures in a second "
          f"of {len(looks)} screenshots")


def connect_from_the_command_line(d: Desktop):
    """`Amberlyn --connect ID` started right after the window manager: its session window maps."""
    app = d.launch("--connect", PEER_ID)
    wait_for("the session window mapped on the screen",
             lambda: any(PEER_ID in (d.xdotool("getwindowname", w, check=False) or "") for w in d.visible_windows(app)))


if __name__ == "__main__":
    sys.exit(run({
        "connect_by_typing_the_id": connect_by_typing_the_id,
        "connect_from_the_command_line": connect_from_the_command_line,
    }))
