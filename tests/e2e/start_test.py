#!/usr/bin/python3
"""Starting and ending the window host, as a person does it."""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

ID_TEXT = re.compile(r"\d{3}( ?\d{3})+")


def home_page(d: Desktop, app):
    d.wait_node(app, "the home page's \"Your Desktop\"", name="Your Desktop", role="label")
    wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))


def field_after(d: Desktop, app, label: str):
    """The text field that follows a label, as a person reads the page."""
    node = d.wait_node(app, f"the label {label!r}", name=label, role="label")
    fields = [n for n in d.siblings_after(node) if n.getRoleName() == "text"]
    if not fields:
        raise ScenarioFailure(f"no text field follows the label {label!r}")
    return fields[0]


def shows_id_and_a_fresh_password(d: Desktop):
    app = d.launch()
    home_page(d, app)
    id_field = field_after(d, app, "ID")
    shown_id = wait_for("an ID of digits", lambda: ID_TEXT.fullmatch(d.text_of(id_field)) and d.text_of(id_field))
    password_field = field_after(d, app, "One-time Password")
    first = wait_for("a one-time password", lambda: d.text_of(password_field).strip())
    d.click(d.wait_node(app, "the password's refresh button", name="Refresh Password"))
    second = wait_for("a new one-time password after \u21bb",
                      lambda: (lambda t: t if t.strip() and t != first else None)(d.text_of(password_field)))
    assert len(second) == len(first), (first, second)
    assert d.text_of(id_field) == shown_id, "the ID stays as it was"


def a_second_start_raises_the_first_and_exits(d: Desktop):
    app = d.launch()
    home_page(d, app)
    second = d.launch()
    second.wait_exit("the second start to hand over and exit")
    assert app.running(), "the first process keeps running"
    window = d.visible_windows(app)[0]
    # Minimised, the running window comes back when the program is started again.
    d.xdotool("windowminimize", "--sync", window)
    wait_for("the main window minimised", lambda: not d.visible_windows(app))
    third = d.launch()
    third.wait_exit("the third start to hand over and exit")
    wait_for("the minimised main window shown again", lambda: d.visible_windows(app))
    assert app.running()


def ends_on_keys(d: Desktop, keys: str, what: str):
    """Starts the program, presses `keys` in its main window and waits for it to end."""
    app = d.launch()
    home_page(d, app)
    d.activate(app, d.visible_windows(app)[0])
    d.key(keys)
    app.wait_exit(f"the program to end {what}")


def closing_the_main_window_ends_the_program(d: Desktop):
    # The window manager's close, by its title bar's button.
    app = d.launch()
    home_page(d, app)
    d.close_by_title_bar(d.visible_windows(app)[0])
    app.wait_exit("the program to end when its main window is closed")


def ctrl_q_ends_the_program(d: Desktop):
    ends_on_keys(d, "ctrl+q", "on Ctrl+Q")


if __name__ == "__main__":
    sys.exit(run({
        "start_shows_id_and_password": shows_id_and_a_fresh_password,
        "start_second_start_raises_the_first": a_second_start_raises_the_first_and_exits,
        "start_closing_the_main_window_ends_it": closing_the_main_window_ends_the_program,
        "start_ctrl_q_ends_it": ctrl_q_ends_the_program,
    }))
