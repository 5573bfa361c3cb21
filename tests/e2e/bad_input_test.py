#!/usr/bin/python3
"""What a person may get wrong on the home page: each mistake gives a clear message on the
screen, the program keeps running, and what was typed stays where it makes sense."""

import json
import socket
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from connect_test import windows_on_screen  # noqa: E402
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402
from home_test import paste, start  # noqa: E402
from settings_test import below, field_of, open_settings, open_tab  # noqa: E402


def without_spaces(text: str) -> str:
    return text.replace(" ", "")


def remote_id_field(d: Desktop, app):
    return d.wait_node(app, "the remote ID field", name="Enter Remote ID", role="text")


def session_window(d: Desktop, app, before: set[str], peer_id: str) -> str:
    return wait_for(f"a session window for {peer_id!r} on the screen",
                    lambda: next((w for w in windows_on_screen(d) - before
                                  if d.xdotool("getwindowname", w, check=False)
                                  == f"{peer_id} - Remote Desktop - Amberlyn"), None))


def still_running_with_the_main_window(d: Desktop, app) -> None:
    assert app.running(), "the program keeps running"
    wait_for("the main window on the screen", lambda: d.visible_windows(app))


def an_empty_id_asks_for_one(d: Desktop):
    app = start(d)
    field = remote_id_field(d, app)
    before = windows_on_screen(d)
    d.click(d.wait_node(app, "the Connect button", name="Connect", role="push button"))
    d.wait_node(app, "the message that an ID is needed", name="Enter the ID of the device to connect to")
    if windows_on_screen(d) - before:
        raise ScenarioFailure("a window opened for an empty ID")
    # The message takes the person to the field: what is typed now lands there.
    d.type_text("123456789")
    wait_for("the ID typed after the message in the field", lambda: without_spaces(d.text_of(field)) == "123456789")
    still_running_with_the_main_window(d, app)


def connect_by_entering(d: Desktop, enter, expected: str):
    """Starts the program, enters an ID into its field with `enter(field)` and presses Enter:
    the program, its field and the session window that opens for `expected`."""
    app = start(d)
    field = remote_id_field(d, app)
    before = windows_on_screen(d)
    d.click(field)
    enter(field)
    wait_for("the ID in the field", lambda: without_spaces(d.text_of(field)) == expected)
    d.key("Return")
    session_window(d, app, before, expected)
    return app, field


def a_300_character_id(d: Desktop):
    long_id = "1234567890" * 30
    app, field = connect_by_entering(d, lambda field: d.type_text(long_id), long_id)
    # The tab cuts the ID short to fit and tells the whole of it in its tooltip.
    d.wait_node(app, "the session tab with the whole ID in its tooltip", description=long_id, role="label")
    still_running_with_the_main_window(d, app)
    assert without_spaces(d.text_of(field)) == long_id, "the field keeps the whole ID"


def an_id_with_spaces_and_unicode(d: Desktop):
    typed = "12 34 ünïcödé 漢字"
    # Spaces only group an ID's digits; every other character is kept as typed.
    peer = without_spaces(typed)
    # Pasted, as a person brings in text the keyboard cannot type.
    app, field = connect_by_entering(
        d, lambda field: paste(d, typed, lambda: without_spaces(d.text_of(field)) == peer), peer)
    d.wait_node(app, "the session tab showing the ID", name=peer, role="label")
    still_running_with_the_main_window(d, app)
    assert without_spaces(d.text_of(field)) == peer, "the field keeps what was typed"


def password_prompt(d: Desktop, peer: str, env: dict[str, str] | None = None):
    """Connects from the ID field to a peer that asks for a password; gives the program and the
    session window's node once its prompt shows."""
    if env is None:
        app = start(d)
    else:
        app = d.launch(env=env)
        d.wait_node(app, "the home page's \"Your Desktop\"", name="Your Desktop", role="label")
        wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))
    field = remote_id_field(d, app)
    before = windows_on_screen(d)
    d.click(field)
    d.type_text(peer)
    wait_for("the ID in the field", lambda: without_spaces(d.text_of(field)) == peer)
    d.key("Return")
    session_window(d, app, before, peer)
    frame = d.wait_node(app, "the session window in the accessibility tree",
                        name=f"{peer} - Remote Desktop - Amberlyn")
    d.wait_node(app, "the \"Password Required\" box", name="Password Required", within=frame)
    return app, frame


def an_empty_password_in_the_prompt(d: Desktop):
    peer = "123password"
    app, frame = password_prompt(d, peer)
    d.click(d.wait_node(app, "the prompt's OK", name="OK", role="push button", within=frame))
    d.wait_node(app, "the message that the password is empty", name="Empty Password", within=frame)
    d.wait_node(app, "the prompt still asking", name="Password Required", within=frame)
    password = d.wait_node(app, "the prompt's password field", description="Enter your password",
                           role="password text", within=frame)
    d.click(password)
    d.type_text("s3cret pass")
    wait_for("the password typed", lambda: password.queryText().characterCount == len("s3cret pass"))
    d.click(d.wait_node(app, "the prompt's OK", name="OK", role="push button", within=frame))
    wait_for("the prompt gone once a password was given",
             lambda: d.find(app, name="Password Required", within=frame) is None)
    d.wait_node(app, "the toolbar of the connected session", name="Close", within=frame)
    still_running_with_the_main_window(d, app)


def a_wrong_password_then_the_right_one(d: Desktop):
    # A peer with a password of its own, which it checks; one character more is not it.
    peer = "246813579"
    right = "ta1k-to-me"
    wrong = right + "!"
    app, frame = password_prompt(d, peer, env={"AMBERLYN_PEER_PASSWORDS": json.dumps({peer: right})})
    password = d.wait_node(app, "the prompt's password field", description="Enter your password",
                           role="password text", within=frame)
    d.click(password)
    d.type_text(wrong)
    wait_for("the password typed", lambda: password.queryText().characterCount == len(wrong))
    d.click(d.wait_node(app, "the prompt's OK", name="OK", role="push button", within=frame))
    d.wait_node(app, "the peer's refusal", name="Wrong Password", within=frame)
    assert d.find(app, name="Close", within=frame) is None, "no session toolbar without a login"
    d.click(d.wait_node(app, "the refusal's \"Retry\"", name="Retry", role="push button", within=frame))
    d.wait_node(app, "the prompt asking again", name="Password Required", within=frame)
    password = d.wait_node(app, "the prompt's password field asking again", description="Enter your password",
                           role="password text", within=frame)
    d.click(password)
    d.key("ctrl+a")
    d.type_text(right)
    wait_for("the password typed", lambda: password.queryText().characterCount == len(right))
    d.click(d.wait_node(app, "the prompt's OK", name="OK", role="push button", within=frame))
    d.wait_node(app, "the toolbar of the connected session", name="Close", within=frame)
    still_running_with_the_main_window(d, app)


def refusing_port() -> socket.socket:
    """A loopback port that refuses every connection: bound and never listening, and held for
    the scenario so that no other program of a busy machine takes it meanwhile."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def an_unreachable_api_server(d: Desktop):
    refusing = refusing_port()
    server = f"http://127.0.0.1:{refusing.getsockname()[1]}"
    user = "ada"
    app = start(d)
    open_settings(d, app)
    open_tab(d, app, "Network")
    d.click(d.wait_node(app, "the ID/Relay Server row", name="ID/Relay Server", role="label"))
    api = field_of(d, app, "API Server")
    d.click(api)
    d.type_text(server)
    wait_for("the API server in the field", lambda: d.text_of(api) == server)
    d.click(d.wait_node(app, "the dialog's OK", name="OK", role="push button"))
    wait_for("the server dialog closed", lambda: d.find(app, name="API Server", role="label") is None)
    open_tab(d, app, "Account")
    d.click(d.wait_node(app, "the Login button", name="Login", role="push button"))
    username = wait_for("the login dialog's user name field", lambda: below(d, app, "Username"))
    refused = f"The HTTP request failed: connection refused ({server})"
    d.wait_node(app, "the message that the server cannot be reached", name=refused)
    d.click(username)
    d.type_text(user)
    wait_for("the user name typed", lambda: d.text_of(username) == user)
    password = below(d, app, "Password")
    d.click(password)
    d.type_text("not-sent-anywhere")
    top = d.extents(password)[1]
    login = wait_for("the dialog's Login button",
                     lambda: next((n for n in d.shown(app) if n.name == "Login" and n.getRoleName() == "push button"
                                   and d.extents(n)[1] > top), None))
    d.click(login)
    # Not an answer of the server's: the login tells it as an error of its own.
    d.wait_node(app, "the refusal shown under the password after the login was tried",
                name=f"Unknown Error: {refused}", role="label")
    still_running_with_the_main_window(d, app)
    assert d.text_of(username) == user, "the user name stays in the field"
    d.wait_node(app, "the dialog's Retry", name="Retry", role="push button")
    refusing.close()


if __name__ == "__main__":
    sys.exit(run({
        "bad_input_empty_id_asks_for_one": an_empty_id_asks_for_one,
        "bad_input_300_character_id": a_300_character_id,
        "bad_input_id_with_spaces_and_unicode": an_id_with_spaces_and_unicode,
        "bad_input_empty_password_in_the_prompt": an_empty_password_in_the_prompt,
        "bad_input_wrong_password_then_the_right_one": a_wrong_password_then_the_right_one,
        "bad_input_unreachable_api_server": an_unreachable_api_server,
    }))
