#!/usr/bin/python3
"""Text chat as a person holds it: in a session with the peer, and in the connection manager
with someone connected to this machine. The simulated people on the other side answer each
message with the same words."""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cm_test import await_on_screen, start_cm  # noqa: E402
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402
from peer_view import Session  # noqa: E402

PEER_ID = "123456789"


def shown_with_text(d: Desktop, app, text: str) -> list:
    return [n for n in d.shown(app) if n.getRoleName() == "label" and n.name == text]


def send_and_see_the_answer(d: Desktop, app, within, message: str) -> None:
    """Types a message in the chat's field and sends it with Enter; the message shows, and
    then the other side's answer with the same words beside it."""
    field = d.wait_node(app, "the chat's message field", role="text", within=within)
    d.click(field)
    wait_for("the keyboard focus in the message field", lambda: field.getState().contains(d._atspi.STATE_FOCUSED))
    d.type_text(message)
    wait_for("the typed message in the field", lambda: d.text_of(field) == message)
    assert not shown_with_text(d, app, message), "nothing is shown before the message is sent"
    d.key("Return")
    try:
        wait_for("the message and its answer in the chat", lambda: len(shown_with_text(d, app, message)) >= 2)
    except ScenarioFailure as error:
        raise ScenarioFailure(f"{error}; shown: {len(shown_with_text(d, app, message))} time(s)") from None
    wait_for("the field empty after sending", lambda: d.text_of(field) == "")


def session_chat_message_comes_back(d: Desktop):
    s = Session(d, PEER_ID)
    s.show_toolbar()
    d.click(s.button("Chat"))
    d.click(d.wait_node(s.app, "the Text chat entry of its menu", name="Text chat"))
    send_and_see_the_answer(d, s.app, s.frame, "Hello over there, 17 apples")


def cm_chat_message_comes_back(d: Desktop):
    app = start_cm(d, {"name": "Bob", "authorized": True})
    await_on_screen(d, app)
    d.click(d.wait_node(app, "the card's Chat button", name="Chat", role="push button"))
    send_and_see_the_answer(d, app, None, "Hello Bob, 23 pears")


if __name__ == "__main__":
    sys.exit(run({
        "session_chat_message_comes_back": session_chat_message_comes_back,
        "cm_chat_message_comes_back": cm_chat_message_comes_back,
    }))
