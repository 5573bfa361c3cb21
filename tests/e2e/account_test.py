#!/usr/bin/python3
"""The account as a person uses it, against a loopback account server: a wrong password, the
right one, a login with a code sent by e-mail, the address books, the groups and their
devices, and the logout."""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_for  # noqa: E402
from settings_test import field_of, open_settings, open_tab, start  # noqa: E402

PASSWORD = "demo-password"


def account_server(d: Desktop) -> str:
    """Starts the loopback account server for this scenario and gives its address."""
    program = os.environ["AMBERLYN_E2E_ACCOUNT_SERVER"]
    server = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    d.helpers.append(server)
    first = server.stdout.readline().split()
    assert first[:3] == ["account", "server", "at"], f"the account server's first line: {first}"
    return first[3]


def use_api_server(d: Desktop, app, address: str) -> None:
    open_settings(d, app)
    open_tab(d, app, "Network")
    d.click(d.wait_node(app, "the row \"ID/Relay Server\"", name="ID/Relay Server", role="label"))
    field = field_of(d, app, "API Server")
    d.click(field)
    d.type_text(address)
    wait_for("the address in the API server field", lambda: d.text_of(field) == address)
    d.click(d.wait_node(app, "the dialog's OK", name="OK", role="push button"))
    wait_for("the server dialog closed", lambda: d.find(app, name="API Server", role="label") is None)


def field_under(d: Desktop, app, label: str):
    """The text field nearest under a label of that name: with a dialog over another, the
    fields of the one behind are still in the tree, further down."""
    def nearest():
        labels = [d.extents(n) for n in d.nodes(app) if n.name == label and n.getRoleName() == "label" and d.showing(n)]
        fields = [n for n in d.nodes(app) if n.getRoleName() in ("text", "password text") and d.showing(n)]
        best = None
        for x, y, w, h in labels:
            for field in fields:
                gap = d.extents(field)[1] - (y + h)
                if 0 <= gap <= 40 and (best is None or gap < best[0]):
                    best = (gap, field)
        return best[1] if best else None
    return wait_for(f"the text field under {label!r}", nearest)


def login_dialog(d: Desktop, app):
    """Opens the login dialog from the Account tab; gives the user name and password fields."""
    open_tab(d, app, "Account")
    d.click(d.wait_node(app, "the Account tab's \"Login\"", name="Login", role="push button"))
    password = d.wait_node(app, "the login dialog's password field", description="Enter your password")
    user = field_under(d, app, "Username")
    return user, password


def dialog_login_button(d: Desktop, app):
    """The dialog's "Login", the lowest of the two buttons of that name."""
    def lowest():
        shown = [n for n in d.nodes(app) if n.name == "Login" and n.getRoleName() == "push button" and d.showing(n)]
        return max(shown, key=lambda n: d.extents(n)[1]) if len(shown) == 2 else None
    return wait_for("the login dialog's \"Login\" button", lowest)


def type_into(d: Desktop, field, text: str) -> None:
    d.click(field)
    d.key("ctrl+a")
    d.type_text(text)


def logout_button(d: Desktop, app, shown_name: str):
    name = f"Logout ({shown_name})"
    return d.wait_node(app, f"the Account tab's {name!r}", name=name, role="push button")


def log_out(d: Desktop, app, shown_name: str) -> None:
    d.click(logout_button(d, app, shown_name))
    d.wait_node(app, "the logout question", name="Do you want to log out?", role="label")
    d.click(d.wait_node(app, "the question's OK", name="OK", role="push button"))
    d.wait_node(app, "the Account tab's \"Login\" once logged out", name="Login", role="push button")


def peer_tab(d: Desktop, app, tab: str) -> None:
    d.click(d.wait_node(app, f"the peer tab {tab!r}", name=tab, role="filler"))


def card(d: Desktop, app, title: str):
    return d.wait_node(app, f"the card {title!r}", name=title, role="filler")


def no_secret_on_disk(d: Desktop) -> None:
    for path in d.home.rglob("*"):
        if path.is_file() and path.stat().st_size < 8 << 20:
            assert PASSWORD.encode() not in path.read_bytes(), f"the password is stored in the clear in {path}"


def wrong_password_then_right_shows_books_and_groups(d: Desktop):
    address = account_server(d)
    app = start(d)
    use_api_server(d, app, address)
    user, password = login_dialog(d, app)
    type_into(d, user, "demo")
    type_into(d, password, "not-the-password")
    d.click(dialog_login_button(d, app))
    d.wait_node(app, "the wrong password's error", name="Wrong credentials", role="label")
    assert d.find(app, name="Logout (Demo User (@demo))") is None, "a wrong password logs nobody in"

    type_into(d, password, PASSWORD)
    d.click(dialog_login_button(d, app))
    logout_button(d, app, "Demo User (@demo)")
    d.wait_node(app, "the account's user name", name="@demo", role="label")
    no_secret_on_disk(d)

    d.click(d.wait_node(app, "the main window's \"Home\" tab", name="Home", role="filler"))
    peer_tab(d, app, "Address book")
    d.wait_node(app, "the personal book's name", description="My address book")
    card(d, app, "office")
    card(d, app, "987 654 321")
    d.wait_node(app, "the book's tag \"work\"", description="work")

    peer_tab(d, app, "Accessible devices")
    d.wait_node(app, "the device group \"Default\"", name="Default", role="label")
    d.wait_node(app, "the user \"Demo User\" among the users", name="Demo User", role="label")
    d.wait_node(app, "the mark of the logged-in user", name="Me", role="label")
    card(d, app, "555 000 111")

    d.click(d.wait_node(app, "the \"Settings\" tab", name="Settings", role="filler"))
    log_out(d, app, "Demo User (@demo)")
    d.click(d.wait_node(app, "the main window's \"Home\" tab", name="Home", role="filler"))
    peer_tab(d, app, "Address book")
    wait_for("the address book's cards gone once logged out",
             lambda: d.find(app, name="office", role="filler") is None
             and d.find(app, name="987 654 321", role="filler") is None)
    assert app.running()


def a_code_sent_by_email_completes_the_login(d: Desktop):
    address = account_server(d)
    app = start(d)
    use_api_server(d, app, address)
    user, password = login_dialog(d, app)
    type_into(d, user, "demo-2fa")
    type_into(d, password, PASSWORD)
    d.click(dialog_login_button(d, app))
    d.wait_node(app, "the verification code's note",
                name="A verification code has been sent to your email address. Enter it to sign in.", role="label")
    verify = d.wait_node(app, "the dialog's \"Verify\"", name="Verify", role="push button")
    code = field_under(d, app, "Verification code")
    type_into(d, code, "654321")
    d.click(verify)
    d.wait_node(app, "the wrong code's error", name="Wrong verification code", role="label")
    type_into(d, code, "123456")
    d.click(verify)
    logout_button(d, app, "Demo Two-Factor (@demo-2fa)")
    assert d.find(app, name="Verify", role="push button") is None, "the code dialog closed with the login"
    no_secret_on_disk(d)
    log_out(d, app, "Demo Two-Factor (@demo-2fa)")
    assert app.running()


if __name__ == "__main__":
    sys.exit(run({
        "account_wrong_password_then_right_shows_books_and_groups": wrong_password_then_right_shows_books_and_groups,
        "account_code_sent_by_email_completes_the_login": a_code_sent_by_email_completes_the_login,
    }))
