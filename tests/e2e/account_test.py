#!/usr/bin/python3
"""The account as a person uses it, against a loopback account server: a wrong password, the
right one, a login with a code sent by e-mail or asked by an authenticator, the address books
personal and shared, the groups and their devices, and the logout, which a restart keeps."""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_for  # noqa: E402
from settings_test import field_of, open_settings, open_tab, restart, start  # noqa: E402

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
    """The text field named as the label above it reads, the one nearest under that label:
    with a dialog over another, the fields of the one behind are still in the tree."""
    def nearest():
        labels = [d.extents(n) for n in d.shown(app) if n.name == label and n.getRoleName() == "label"]
        fields = [n for n in d.shown(app)
                  if n.getRoleName() in ("text", "password text") and n.name == label]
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
        shown = [n for n in d.shown(app) if n.name == "Login" and n.getRoleName() == "push button"]
        return max(shown, key=lambda n: d.extents(n)[1]) if len(shown) == 2 else None
    return wait_for("the login dialog's \"Login\" button", lowest)


def type_into(d: Desktop, field, text: str) -> None:
    d.click(field)
    d.key("ctrl+a")
    d.type_text(text)


def started_login(d: Desktop, user: str, password: str):
    """A fresh start pointed at the loopback account server, the login dialog filled in and
    its "Login" pressed; gives the program and the password field."""
    address = account_server(d)
    app = start(d)
    use_api_server(d, app, address)
    user_field, password_field = login_dialog(d, app)
    type_into(d, user_field, user)
    type_into(d, password_field, password)
    d.click(dialog_login_button(d, app))
    return app, password_field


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


def choose_book(d: Desktop, app, shown: str, book: str) -> None:
    """Picks a book in the drop-down that shows `shown`. Its list is a popup of its own, which
    the accessibility client is not told of: it is seen as a new window on the screen, its
    search keeps the one book, and the book's row, first under the search field, is clicked."""
    before = set(d.visible_windows(app))
    d.click(d.wait_node(app, f"the book drop-down showing {shown!r}", description=shown))
    popup = wait_for("the list of books on the screen", lambda: next(iter(set(d.visible_windows(app)) - before), None))
    d.type_text(book)
    x, y, w, _ = d.window_manager_view(popup)["frame"]
    # Under the search field's margin and height, well inside the first row (36 high).
    d.click_at(x + w // 2, y + 56)
    wait_for("the list of books closed", lambda: popup not in d.visible_windows(app))
    d.wait_node(app, f"the drop-down showing {book!r}", description=book)


def no_secret_on_disk(d: Desktop) -> None:
    for path in d.home.rglob("*"):
        if path.is_file() and path.stat().st_size < 8 << 20:
            assert PASSWORD.encode() not in path.read_bytes(), f"the password is stored in the clear in {path}"


def wrong_password_then_right_shows_books_and_groups(d: Desktop):
    app, password = started_login(d, "demo", "not-the-password")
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
    d.wait_node(app, "the personal book's mark", description="Personal")

    choose_book(d, app, "My address book", "Team")
    card(d, app, "build-box")
    d.wait_node(app, "the shared book's access", description="Read/Write")
    d.wait_node(app, "the shared book's owner", description="Owner: demo")
    wait_for("the personal book's cards gone from the shared book",
             lambda: d.find(app, name="office", role="filler") is None)

    peer_tab(d, app, "Accessible devices")
    d.wait_node(app, "the device group \"Default\"", name="Default", role="label")
    d.wait_node(app, "the user \"Demo User\" among the users", name="Demo User", role="label")
    d.wait_node(app, "the mark of the logged-in user", name="Me", role="label")
    card(d, app, "555 000 111")

    d.click(d.wait_node(app, "the \"Settings\" tab", name="Settings", role="filler"))
    log_out(d, app, "Demo User (@demo)")
    d.click(d.wait_node(app, "the main window's \"Home\" tab", name="Home", role="filler"))
    peer_tab(d, app, "Address book")
    d.wait_node(app, "the address book's \"Login\" once logged out", name="Login", role="push button")
    for title in ("office", "987 654 321", "build-box"):
        assert d.find(app, name=title, role="filler") is None, f"the card {title!r} gone once logged out"
    peer_tab(d, app, "Accessible devices")
    d.wait_node(app, "the accessible devices' \"Login\" once logged out", name="Login", role="push button")
    assert d.find(app, name="555 000 111", role="filler") is None, "the group's device gone once logged out"
    assert d.find(app, name="Default", role="label") is None, "the device group gone once logged out"
    assert app.running()


def a_code_sent_by_email_completes_the_login(d: Desktop):
    app, _ = started_login(d, "demo-2fa", PASSWORD)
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


def an_authenticator_code_completes_the_login(d: Desktop):
    app, _ = started_login(d, "demo-tfa", PASSWORD)
    d.wait_node(app, "the verification dialog", name="Verification code", role="label")
    code = field_under(d, app, "2FA code")
    # The sixth digit sends the code.
    type_into(d, code, "135790")
    d.wait_node(app, "the wrong code's error", name="Wrong 2FA code", role="label")
    assert d.find(app, name="Logout (Demo Authenticator (@demo-tfa))") is None, "a wrong code logs nobody in"
    type_into(d, code, "246810")
    logout_button(d, app, "Demo Authenticator (@demo-tfa)")
    assert d.find(app, name="Verify", role="push button") is None, "the code dialog closed with the login"
    no_secret_on_disk(d)
    assert app.running()


def account_tab_logged_out(d: Desktop, app) -> None:
    d.wait_node(app, "the Account tab's \"Login\"", name="Login", role="push button")
    assert d.find(app, name="Logout (Demo User (@demo))") is None, "nobody logged in"


def the_logout_is_kept_after_a_restart(d: Desktop):
    app, _ = started_login(d, "demo", PASSWORD)
    logout_button(d, app, "Demo User (@demo)")

    # A login outlives the program.
    app = restart(d, app)
    open_settings(d, app)
    d.click(d.wait_node(app, "the settings tab \"Account\"", name="Account", role="label"))
    log_out(d, app, "Demo User (@demo)")

    # And so does the logout.
    app = restart(d, app)
    open_settings(d, app)
    open_tab(d, app, "Account")
    account_tab_logged_out(d, app)
    d.click(d.wait_node(app, "the main window's \"Home\" tab", name="Home", role="filler"))
    peer_tab(d, app, "Address book")
    d.wait_node(app, "the address book's \"Login\"", name="Login", role="push button")
    assert d.find(app, name="office", role="filler") is None, "no card of the account's book once logged out"
    assert d.find(app, description="My address book") is None, "no book of the account once logged out"
    assert app.running()


if __name__ == "__main__":
    sys.exit(run({
        "account_wrong_password_then_right_shows_books_and_groups": wrong_password_then_right_shows_books_and_groups,
        "account_code_sent_by_email_completes_the_login": a_code_sent_by_email_completes_the_login,
        "account_authenticator_code_completes_the_login": an_authenticator_code_completes_the_login,
        "account_logout_is_kept_after_a_restart": the_logout_is_kept_after_a_restart,
    }))
