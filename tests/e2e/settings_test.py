#!/usr/bin/python3
"""The settings page as a person uses it: every tab, a change in each that outlives a restart,
the permanent password, the proxy's check, and the dark theme on every tab."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

# Each tab and a text that only that tab shows.
TABS = {"General": "Theme", "Security": "Permissions", "Network": "ID/Relay Server",
        "Display": "Default View Style", "Account": "Login", "About": "About Amberlyn"}


def start(d: Desktop):
    app = d.launch()
    d.wait_node(app, "the home page's \"Your Desktop\"", name="Your Desktop", role="label")
    wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))
    return app


def restart(d: Desktop, app):
    d.activate(app, d.visible_windows(app)[0])
    d.key("ctrl+q")
    app.wait_exit("the program to end on Ctrl+Q")
    return start(d)


def open_settings(d: Desktop, app) -> None:
    d.click(d.wait_node(app, "the Settings button", description="Settings", role="push button"))
    d.wait_node(app, "the settings' tab list", name="General", role="label")


def open_tab(d: Desktop, app, tab: str) -> None:
    d.click(d.wait_node(app, f"the settings tab {tab!r}", name=tab, role="label"))
    d.wait_node(app, f"{TABS[tab]!r} on the {tab} tab", name=TABS[tab])


def same_row(a: tuple[int, int, int, int], b: tuple[int, int, int, int]) -> bool:
    return a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def control_beside(d: Desktop, app, label: str, roles: tuple[str, ...], left: bool | None):
    """The control on the row of a label nearest to it, as a person reads the row: a check box
    or radio left of its text or a switch at the row's end (`left` None: either side), a text
    field right of its label."""
    node = d.wait_node(app, f"the label {label!r}", name=label, role="label")
    where = d.extents(node)

    def found():
        best = None
        for n in d.shown(app):
            if n.getRoleName() not in roles:
                continue
            box = d.extents(n)
            if not same_row(box, where) or (left is not None and (box[0] < where[0]) != left):
                continue
            if best is None or abs(box[0] - where[0]) < abs(d.extents(best)[0] - where[0]):
                best = n
        return best
    return wait_for(f"the control beside {label!r}", found)


def box_of(d: Desktop, app, label: str):
    return control_beside(d, app, label, ("check box", "radio button"), left=None)


def field_of(d: Desktop, app, label: str):
    return control_beside(d, app, label, ("text", "password text"), left=False)


def checked(d: Desktop, node) -> bool:
    return node.getState().contains(d._atspi.STATE_CHECKED)


def every_tab_opens(d: Desktop):
    app = start(d)
    open_settings(d, app)
    for tab in TABS:
        open_tab(d, app, tab)
    open_tab(d, app, "General")
    assert app.running()


# One change on each tab that has settings: (tab, the row's text, the row whose choice it
# replaces for a radio, or None for a check box that flips).
CHANGES = [("General", "Automatically record outgoing sessions", None),
           ("General", "Dark", "Follow System"),
           ("Security", "Enable audio", None),
           ("Network", "Use WebSocket", None),
           ("Display", "Scale adaptive", "Scale original")]


def a_change_on_each_tab_is_kept_after_a_restart(d: Desktop):
    app = start(d)
    open_settings(d, app)
    wanted = {}
    for tab, row, replaced in CHANGES:
        open_tab(d, app, tab)
        box = box_of(d, app, row)
        if replaced is not None:
            wait_for(f"{replaced!r} chosen at first", lambda: checked(d, box_of(d, app, replaced)))
            assert not checked(d, box), f"{row!r} is not chosen at first"
        before = checked(d, box)
        d.click(box)
        wait_for(f"{row!r} changed", lambda: checked(d, box_of(d, app, row)) != before)
        if replaced is not None:
            wait_for(f"{replaced!r} no longer chosen", lambda: not checked(d, box_of(d, app, replaced)))
        wanted[(tab, row)] = not before
    app = restart(d, app)
    open_settings(d, app)
    for tab, row, replaced in CHANGES:
        open_tab(d, app, tab)
        wait_for(f"{row!r} on the {tab} tab as it was set before the restart",
                 lambda: checked(d, box_of(d, app, row)) == wanted[(tab, row)])
        if replaced is not None:
            assert not checked(d, box_of(d, app, replaced)), f"{replaced!r} chosen again after the restart"


PERMANENT_PASSWORD = "Tr0ub4dor&3x"


def the_permanent_password_is_kept_and_never_stored_in_the_clear(d: Desktop):
    app = start(d)
    open_settings(d, app)
    open_tab(d, app, "Security")
    d.click(d.wait_node(app, "the \"Set permanent password\" button", name="Set permanent password"))
    d.wait_node(app, "the \"Set Password\" dialog", name="Set Password", role="label")
    for label in ("Password", "Confirmation"):
        field = wait_for(f"the {label} field", lambda: below(d, app, label))
        d.click(field)
        d.type_text(PERMANENT_PASSWORD)
        # A password field tells how many characters it holds, never which.
        wait_for(f"the password typed in {label}",
                 lambda: field.queryText().characterCount == len(PERMANENT_PASSWORD))
    d.click(d.wait_node(app, "the dialog's OK", name="OK", role="push button"))
    wait_for("the dialog closed", lambda: d.find(app, name="Set Password", role="label") is None)
    app = restart(d, app)
    open_settings(d, app)
    open_tab(d, app, "Security")
    d.click(d.wait_node(app, "the \"Set permanent password\" button", name="Set permanent password"))
    d.wait_node(app, "the note that a permanent password is set",
                name="A permanent password is set and hidden.")
    d.wait_node(app, "the dialog's Remove button", name="Remove", role="push button")
    for path in d.home.rglob("*"):
        if path.is_file() and PERMANENT_PASSWORD.encode() in path.read_bytes():
            raise ScenarioFailure(f"the permanent password is stored in the clear in {path}")


def below(d: Desktop, app, label: str):
    """The text field right under a label of that name (a dialog's, not a card's heading)."""
    labels = [n for n in d.shown(app) if n.name == label and n.getRoleName() == "label"]
    fields = [n for n in d.shown(app) if n.getRoleName() in ("text", "password text")]
    for node in labels:
        x, y, w, h = d.extents(node)
        for field in fields:
            if y + h <= d.extents(field)[1] <= y + h + 40:
                return field
    return None


def an_invalid_proxy_gives_its_error(d: Desktop):
    typed = "socks5://bad host:99999"
    app = start(d)
    open_settings(d, app)
    open_tab(d, app, "Network")
    d.click(d.wait_node(app, "the proxy row", name="Socks5/Http(s) Proxy", role="label"))
    d.wait_node(app, "the proxy dialog's \"Server\"", name="Server", role="label")
    field = field_of(d, app, "Server")
    d.click(field)
    d.type_text(typed)
    wait_for("the proxy in the field", lambda: d.text_of(field) == typed)
    d.click(d.wait_node(app, "the dialog's OK", name="OK", role="push button"))
    d.wait_node(app, "the proxy's error", name="Invalid server", role="label")
    assert d.text_of(field) == typed, "the field keeps what was typed"
    d.click(d.wait_node(app, "the dialog's Cancel", name="Cancel", role="push button"))
    wait_for("the proxy dialog closed", lambda: d.find(app, name="Invalid server", role="label") is None)
    d.click(d.wait_node(app, "the proxy row", name="Socks5/Http(s) Proxy", role="label"))
    field = field_of(d, app, "Server")
    assert d.text_of(field) == "", "the refused proxy was not stored"
    assert app.running()


# --- The dark theme: no large area of the light theme's white inside the window.

BLOCK = 32
NEAR_WHITE = 235


def white_blocks(d: Desktop, box: tuple[int, int, int, int]) -> list[tuple[int, int]]:
    """The screen's BLOCK x BLOCK squares inside `box` whose every fourth pixel is white or
    near white: any white area of twice the block's side holds one whole square."""
    x0, y0, w, h = box
    found = []
    for by in range(y0, y0 + h - BLOCK + 1, BLOCK):
        for bx in range(x0, x0 + w - BLOCK + 1, BLOCK):
            pixels = d.screen.region(bx, by, BLOCK, BLOCK)
            if len(pixels) < BLOCK * BLOCK * 4:
                continue
            if all(min(pixels[i], pixels[i + 1], pixels[i + 2]) >= NEAR_WHITE
                   for i in range(0, len(pixels), 4 * 4)):
                found.append((bx, by))
    return found


def window_box(d: Desktop, app) -> tuple[int, int, int, int]:
    root = d.application(app)
    for i in range(root.childCount):
        node = root.getChildAtIndex(i)
        if node is not None and node.name == "Amberlyn":
            return d.extents(node)
    raise ScenarioFailure("no main window in the accessibility tree")


def both_themes_show_every_tab(d: Desktop):
    app = start(d)
    open_settings(d, app)
    box = window_box(d, app)
    # The light theme's background is what the check looks for: it must find it there.
    wait_for("white areas in the light theme", lambda: white_blocks(d, box))
    open_tab(d, app, "General")
    d.click(box_of(d, app, "Dark"))
    wait_for("the dark theme chosen", lambda: checked(d, box_of(d, app, "Dark")))
    d.artifacts.mkdir(parents=True, exist_ok=True)
    for tab in TABS:
        open_tab(d, app, tab)
        try:
            wait_for(f"the {tab} tab without a white area", lambda: not white_blocks(d, box))
        except ScenarioFailure:
            raise ScenarioFailure(f"the {tab} tab in the dark theme has white areas at "
                                  f"{white_blocks(d, box)[:8]} (squares of {BLOCK} pixels)")
        finally:
            d.screen.save_png(d.artifacts / f"dark-{tab}.png")


if __name__ == "__main__":
    sys.exit(run({
        "settings_every_tab_opens": every_tab_opens,
        "settings_a_change_on_each_tab_is_kept_after_a_restart": a_change_on_each_tab_is_kept_after_a_restart,
        "settings_permanent_password_is_kept_after_a_restart": the_permanent_password_is_kept_and_never_stored_in_the_clear,
        "settings_invalid_proxy_gives_its_error": an_invalid_proxy_gives_its_error,
        "settings_dark_theme_shows_every_tab": both_themes_show_every_tab,
    }))
