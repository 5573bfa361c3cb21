#!/usr/bin/python3
"""The connection-manager window that a connection to this machine brings up: a person must see
it, whole, to accept or refuse."""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_for  # noqa: E402


def start_cm(d: Desktop, *records: dict):
    return d.launch("--cm", env={"AMBERLYN_INCOMING_CONNECTIONS": json.dumps(list(records))})


def the_windows(d: Desktop, app) -> list[str]:
    out = d.xdotool("search", "--all", "--pid", str(app.pid), check=False)
    return out.split() if out else []


def wholly_on_the_screen(d: Desktop, app):
    """The program's window that the window manager shows restored, its frame (title bar
    included) inside the screen; None while there is none."""
    for window in the_windows(d, app):
        view = d.window_manager_view(window)
        x, y, w, h = view["frame"]
        if (view["mapped"] and view["state"] == "Normal" and "_NET_WM_STATE_HIDDEN" not in view["atoms"]
                and x >= 0 and y >= 0 and x + w <= d.size[0] and y + h <= d.size[1]):
            return window, view
    return None


def describe(d: Desktop, app) -> str:
    return "; ".join(f"{w}: {d.window_manager_view(w)}" for w in the_windows(d, app)) or "no window"


def await_on_screen(d: Desktop, app):
    try:
        return wait_for("the connection-manager window restored and wholly on the screen",
                        lambda: wholly_on_the_screen(d, app))
    except AssertionError as error:
        raise AssertionError(f"{error}; the window manager shows {describe(d, app)}") from None


def the_window_opens_at_the_top_right_with_its_title_bar(d: Desktop):
    app = start_cm(d, {"name": "Ann"})
    d.wait_node(app, "Ann's request in the window", name="Ann")
    window, view = await_on_screen(d, app)
    x, y, w, _ = view["frame"]
    assert x + w == d.size[0] and y == 0, f"the frame sits at the top-right corner, not at {view['frame']}"


def a_later_connection_brings_the_hidden_window_back(d: Desktop):
    # Nobody is connected at first: the window goes away, as it does when the last one leaves
    # (and the process ends after 6.5 s of nobody: Bob comes well before).
    app = start_cm(d, {"name": "Bob", "arrives_after_ms": 3000})
    wait_for("the window made and then hidden while nobody is connected",
             lambda: the_windows(d, app) and not any(d.window_manager_view(w)["mapped"] for w in the_windows(d, app)))
    d.wait_node(app, "Bob's request in the window", name="Bob")
    await_on_screen(d, app)


if __name__ == "__main__":
    sys.exit(run({
        "cm_window_opens_on_the_screen": the_window_opens_at_the_top_right_with_its_title_bar,
        "cm_window_comes_back_for_a_later_connection": a_later_connection_brings_the_hidden_window_back,
    }))
