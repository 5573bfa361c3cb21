#!/usr/bin/python3
"""Ending a remote-desktop session the ways a person ends one."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from connect_test import open_session, windows_on_screen  # noqa: E402
from harness import Desktop, run, wait_for  # noqa: E402


def session_window_node(d: Desktop, app, peer_id: str):
    title = f"{peer_id} - Remote Desktop - Amberlyn"
    return d.wait_node(app, f"the session window {title!r} in the accessibility tree", name=title)


def gone_from_the_screen(d: Desktop, app, window: str):
    wait_for("the session window gone from the screen", lambda: window not in windows_on_screen(d))
    wait_for("the main window still on the screen", lambda: d.visible_windows(app))
    assert app.running(), "the program keeps running with its main window"


def press_on_the_toolbar(d: Desktop, app, frame, name: str):
    """Presses a toolbar button as a person does: the toolbar folds itself away after a while
    without the pointer, so the pointer rests on it first (a folded one is shown again), and
    the press goes to the button as it stands under the pointer."""
    def button_under_the_pointer():
        shown = d.find(app, name="Show Toolbar", within=frame)
        if shown is not None:
            d.click(shown)
            return None
        button = d.find(app, name=name, within=frame)
        if button is None:
            return None
        x, y = d.centre(button)
        d.xdotool("mousemove", "--sync", str(x), str(y))
        again = d.find(app, name=name, within=frame)
        return again if again is not None and d.centre(again) == (x, y) else None
    button = wait_for(f"the toolbar's {name} button under the pointer", button_under_the_pointer)
    d.click(button)


def the_toolbars_close_button_closes_the_window(d: Desktop):
    app, window, _ = open_session(d)
    frame = session_window_node(d, app, "123456789")
    press_on_the_toolbar(d, app, frame, "Close")
    gone_from_the_screen(d, app, window)


def cancel_in_the_password_prompt_closes_the_window(d: Desktop):
    peer = "123password"
    app, window, _ = open_session(d, peer)
    frame = session_window_node(d, app, peer)
    d.wait_node(app, "the \"Password Required\" box", name="Password Required", within=frame)
    d.click(d.wait_node(app, "its Cancel button", name="Cancel", role="push button", within=frame))
    gone_from_the_screen(d, app, window)


def cancel_in_the_password_prompt_of(kind: str, title: str):
    """A window of `kind` started from the command line for a peer that asks for a password:
    Cancel in the prompt closes the window, and its process ends with it."""
    def scenario(d: Desktop):
        peer = "123password"
        app = d.launch(f"--{kind}", peer)
        name = f"{peer} - {title} - Amberlyn"
        frame = d.wait_node(app, f"the window {name!r}", name=name)
        d.wait_node(app, "the \"Password Required\" box", name="Password Required", within=frame)
        d.click(d.wait_node(app, "its Cancel button", name="Cancel", role="push button", within=frame))
        wait_for("the window gone from the screen", lambda: not d.visible_windows(app) or not app.running())
        app.wait_exit("the process to end with its window")
    return scenario


if __name__ == "__main__":
    sys.exit(run({
        "session_toolbar_close_closes_the_window": the_toolbars_close_button_closes_the_window,
        "session_password_cancel_closes_the_window": cancel_in_the_password_prompt_closes_the_window,
        "file_transfer_password_cancel_closes_the_window": cancel_in_the_password_prompt_of("file-transfer", "File Transfer"),
        "port_forward_password_cancel_closes_the_window": cancel_in_the_password_prompt_of("port-forward", "Port Forward"),
    }))
