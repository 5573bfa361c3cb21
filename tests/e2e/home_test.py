#!/usr/bin/python3
"""The home page's peer lists as a person uses them: recent sessions, favourites, the card's
menu, the choice of view and a peer's alias."""

import subprocess
import sys
import tomllib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from connect_test import windows_on_screen  # noqa: E402
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

PEER_ID = "123456789"
CARD_TITLE = "123 456 789"  # the card shows the ID as the home page formats it
LOCAL_OPTIONS = Path("Library/Preferences/com.tallowmere.Amberlyn/Amberlyn_local.toml")


def paste(d: Desktop, text: str, arrived=None, what="the pasted text in the field") -> None:
    """Puts `text` on the clipboard from another program and pastes it with Ctrl+V, as a
    person brings in text the keyboard cannot type. The program asks the clipboard's owner for
    the text after the key press, so the owner stays until `arrived()` holds."""
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=d.env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for("the text on the clipboard", lambda: subprocess.run(
            ["xclip", "-o", "-selection", "clipboard"], env=d.env, capture_output=True,
            timeout=30).stdout.decode(errors="replace") == text)
        d.key("ctrl+v")
        if arrived is not None:
            wait_for(what, arrived)
    finally:
        owner.kill()
        owner.wait(10)


def type_into(d: Desktop, field, text: str, shown=lambda t: t) -> None:
    """Types `text` into a focused field and waits until the field shows it (`shown` turns the
    field's text into the form compared, e.g. without the ID's grouping spaces). Characters
    outside the keyboard's map are pasted: typed through XTest they make xdotool remap a key,
    and X now and then drops the key press that follows."""
    typed = shown(d.text_of(field))
    run_text, run_ascii = "", True

    def flush():
        nonlocal typed, run_text
        if not run_text:
            return
        typed += run_text
        arrived = lambda: shown(d.text_of(field)) == shown(typed)  # noqa: E731
        if run_ascii:
            d.type_text(run_text)
            wait_for(f"{run_text!r} in the field", arrived)
        else:
            paste(d, run_text, arrived, f"{run_text!r} in the field")
        run_text = ""

    for ch in text:
        if run_text and ch.isascii() != run_ascii:
            flush()
        run_ascii = ch.isascii()
        run_text += ch
    flush()


def start(d: Desktop):
    app = d.launch()
    d.wait_node(app, "the home page's \"Your Desktop\"", name="Your Desktop", role="label")
    wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))
    return app


def connect_once(d: Desktop, app, peer_id: str = PEER_ID) -> None:
    """Types the ID, connects, and closes the session window once it shows."""
    field = d.wait_node(app, "the remote ID field", name="Enter Remote ID", role="text")
    before = windows_on_screen(d)
    d.click(field)
    d.type_text(peer_id)
    wait_for("the typed ID in the field", lambda: d.text_of(field).replace(" ", "") == peer_id)
    d.key("Return")
    window = wait_for("a session window on the screen",
                      lambda: next((w for w in windows_on_screen(d) - before
                                    if peer_id in (d.xdotool("getwindowname", w, check=False) or "")), None))
    frame = d.wait_node(app, "the session window in the accessibility tree",
                        name=f"{peer_id} - Remote Desktop - Amberlyn")
    d.click(d.wait_node(app, "the toolbar's Close button", name="Close", within=frame))
    wait_for("the session window gone from the screen", lambda: window not in windows_on_screen(d))


def open_tab(d: Desktop, app, tab: str) -> None:
    d.click(d.wait_node(app, f"the peer tab {tab!r}", name=tab))


def card(d: Desktop, app, title: str, what: str):
    return d.wait_node(app, f"the card {title!r} {what}", name=title, role="filler")


def card_menu_entry(d: Desktop, app, title: str, entry: str):
    """Opens the card's menu with its more button and clicks one of its entries."""
    the_card = card(d, app, title, "on the page")
    d.click(d.wait_node(app, f"the more button of the card {title!r}", name="More", within=the_card))
    d.click(d.wait_node(app, f"the menu entry {entry!r}", name=entry, role="label"))


def a_peer_connected_once_shows_in_recent_sessions(d: Desktop):
    app = start(d)
    open_tab(d, app, "Recent sessions")
    d.wait_node(app, "the empty list's note", name="No recent sessions yet. Connect to a peer and it will show here.")
    connect_once(d, app)
    card(d, app, CARD_TITLE, "in Recent sessions after its window closed")
    assert app.running()


def favourites_follow_the_cards_menu(d: Desktop):
    app = start(d)
    connect_once(d, app)
    open_tab(d, app, "Recent sessions")
    card_menu_entry(d, app, CARD_TITLE, "Add to Favorites")
    d.wait_node(app, "the toast that the peer was added", name="Successful")
    open_tab(d, app, "Favorites")
    card(d, app, CARD_TITLE, "in Favorites")
    card_menu_entry(d, app, CARD_TITLE, "Remove from Favorites")
    d.wait_node(app, "the empty Favorites list's note",
                name="No favourite peers yet? Find a peer and add it to your favourites.")
    assert d.find(app, name=CARD_TITLE, role="filler") is None, "the card is gone from Favorites"
    open_tab(d, app, "Recent sessions")
    card(d, app, CARD_TITLE, "still in Recent sessions")


# The card's box in each view: (width, height), a list row as wide as the list; and the number
# the local options keep for the view.
VIEWS = {"Big tiles": lambda w, h: (w, h) == (220, 140),
         "Small tiles": lambda w, h: (w, h) == (220, 42),
         "List": lambda w, h: h == 45 and w > 220}
STORED_VIEW = {"Big tiles": "0", "Small tiles": "1", "List": "2"}


def shown_view(d: Desktop, app) -> str | None:
    node = d.find(app, name=CARD_TITLE, role="filler")
    if node is None:
        return None
    _, _, w, h = d.extents(node)
    return next((view for view, fits in VIEWS.items() if fits(w, h)), None)


def stored_view(d: Desktop) -> str | None:
    path = d.home / LOCAL_OPTIONS
    if not path.exists():
        return None
    return tomllib.loads(path.read_text()).get("ui_options", {}).get("peer-card-ui-type")


def choose_view(d: Desktop, app, view: str) -> None:
    d.click(d.wait_node(app, "the \"Change view\" button", description="Change view"))
    d.click(d.wait_node(app, f"the view {view!r} in the menu", description=view))
    wait_for(f"the cards shown as {view}", lambda: shown_view(d, app) == view)
    wait_for(f"{view} written to the local options", lambda: stored_view(d) == STORED_VIEW[view])


def the_chosen_view_is_kept_after_a_restart(d: Desktop):
    app = start(d)
    connect_once(d, app)
    wait_for("the card in its first view, big tiles", lambda: shown_view(d, app) == "Big tiles")
    for view in ("Small tiles", "List", "Big tiles", "List"):
        choose_view(d, app, view)
    d.activate(app, d.visible_windows(app)[0])
    d.key("ctrl+q")
    app.wait_exit("the program to end on Ctrl+Q")
    again = start(d)
    wait_for("the cards shown as a list after the restart", lambda: shown_view(d, again) == "List")
    choose_view(d, again, "Small tiles")


def a_renamed_peer_shows_its_alias(d: Desktop):
    alias = "Büro PC 2"
    app = start(d)
    connect_once(d, app)
    open_tab(d, app, "Recent sessions")
    card_menu_entry(d, app, CARD_TITLE, "Rename")
    field = wait_for("the rename dialog's field",
                     lambda: next((n for n in d.shown(app) if n.getRoleName() == "text"
                                   and n.description != "Enter Remote ID" and d.text_of(n) == ""), None))
    d.click(field)
    type_into(d, field, alias)
    d.click(d.wait_node(app, "the dialog's OK", name="OK", role="push button"))
    card(d, app, alias, "with the alias")
    if d.find(app, name=CARD_TITLE, role="filler") is not None:
        raise ScenarioFailure("the card still shows the bare ID after the rename")
    open_tab(d, app, "Favorites")
    open_tab(d, app, "Recent sessions")
    card(d, app, alias, "with the alias after the list is shown again")


if __name__ == "__main__":
    sys.exit(run({
        "home_recent_shows_a_peer_connected_once": a_peer_connected_once_shows_in_recent_sessions,
        "home_favorites_add_and_remove_from_the_cards_menu": favourites_follow_the_cards_menu,
        "home_change_view_is_kept_after_a_restart": the_chosen_view_is_kept_after_a_restart,
        "home_rename_shows_the_alias_on_the_card": a_renamed_peer_shows_its_alias,
    }))
