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


def card_label(d: Desktop, app, text: str, what: str):
    return d.wait_node(app, what, name=text, role="label")


def status_starting(d: Desktop, app, start: str, what: str):
    """The card's status line, which carries the connection's time after its word."""
    return wait_for(what, lambda: next((n for n in d.shown(app) if n.getRoleName() == "label" and
                                        (n.name or "").startswith(start)), None))


def button(d: Desktop, app, text: str):
    return d.wait_node(app, f"the {text} button", name=text, role="push button")


def accept_makes_the_request_a_connection(d: Desktop):
    app = start_cm(d, {"name": "Ann"})
    card_label(d, app, "Request access to your device...", "Ann's request")
    await_on_screen(d, app)
    d.click(button(d, app, "Accept"))
    status_starting(d, app, "Connected", "Ann's card showing her as connected")
    button(d, app, "Disconnect")
    assert d.find(app, name="Accept", role="push button") is None, "an accepted connection offers no Accept"
    assert d.find(app, name="Request access to your device...") is None, "the request text is gone"


def cancel_refuses_the_request_for_good(d: Desktop):
    # Bob stays connected, so the window stays with Ann's refused card in it.
    app = start_cm(d, {"name": "Ann"}, {"name": "Bob", "authorized": True})
    d.click(d.wait_node(app, "Ann's tab", name="Ann", role="label"))
    card_label(d, app, "Request access to your device...", "Ann's request")
    d.click(button(d, app, "Cancel"))
    status_starting(d, app, "Disconnected", "Ann's card showing the request ended")
    button(d, app, "Close")
    assert d.find(app, name="Accept", role="push button") is None, "a refused request offers no Accept"


def toggling_a_permission_changes_it(d: Desktop):
    app = start_cm(d, {"name": "Bob", "authorized": True})
    await_on_screen(d, app)
    for before, after in (("ON", "OFF"), ("OFF", "ON")):
        tile = d.wait_node(app, f"the keyboard permission {before}", name=f"Enable keyboard/mouse: {before}")
        d.click(tile)
        d.wait_node(app, f"the keyboard permission {after}", name=f"Enable keyboard/mouse: {after}")
    assert d.find(app, name="Enable clipboard: ON"), "the other permissions keep their state"


def disconnect_then_close_ends_the_process(d: Desktop):
    app = start_cm(d, {"name": "Bob", "authorized": True})
    await_on_screen(d, app)
    d.click(button(d, app, "Disconnect"))
    status_starting(d, app, "Disconnected", "Bob's card showing the connection ended")
    assert d.find(app, name="Disconnect", role="push button") is None, "an ended connection offers no Disconnect"
    assert app.running(), "the process waits while the ended card is shown"
    d.click(button(d, app, "Close"))
    app.wait_exit("the process to end with its last connection")


if __name__ == "__main__":
    sys.exit(run({
        "cm_window_opens_on_the_screen": the_window_opens_at_the_top_right_with_its_title_bar,
        "cm_window_comes_back_for_a_later_connection": a_later_connection_brings_the_hidden_window_back,
        "cm_accept_makes_the_request_a_connection": accept_makes_the_request_a_connection,
        "cm_cancel_refuses_the_request_for_good": cancel_refuses_the_request_for_good,
        "cm_permission_toggle_changes_it": toggling_a_permission_changes_it,
        "cm_disconnect_then_close_ends_the_process": disconnect_then_close_ends_the_process,
    }))
